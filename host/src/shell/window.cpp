// The main window: frameless and transparent, with resize edges of its own
// (a window without a frame has none), the close request and file drops.
#include <string>
#include <vector>

#include "assets.hpp"
#include "gtk_app.hpp"
#include "platform/gpu.hpp"
#include "platform/trace.hpp"
#include "window_rules.hpp"

namespace vno::shell {

namespace {

struct WindowState {
  GtkApp* app = nullptr;
  GtkWindow* window = nullptr;
  bool resizable = true;
  bool on_edge = false;
  // A file drag over the webview: its paths come with the data we ask for.
  bool file_drag = false;
  bool dropping = false;
  guint pending_leave = 0;
  int width = 0, height = 0;  // the last size the page was told of
};

bool maximized_or_fullscreen(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk) return false;
  auto state = gdk_window_get_state(gdk);
  return (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                   GDK_WINDOW_STATE_TILED)) != 0;
}

std::optional<GdkWindowEdge> edge_at(WindowState* s, GtkWidget* widget, double x, double y) {
  if (!s->resizable || maximized_or_fullscreen(s->window)) return std::nullopt;
  switch (shell::edge_at(gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget), x, y)) {
    case Edge::north_west: return GDK_WINDOW_EDGE_NORTH_WEST;
    case Edge::north_east: return GDK_WINDOW_EDGE_NORTH_EAST;
    case Edge::south_west: return GDK_WINDOW_EDGE_SOUTH_WEST;
    case Edge::south_east: return GDK_WINDOW_EDGE_SOUTH_EAST;
    case Edge::north: return GDK_WINDOW_EDGE_NORTH;
    case Edge::south: return GDK_WINDOW_EDGE_SOUTH;
    case Edge::west: return GDK_WINDOW_EDGE_WEST;
    case Edge::east: return GDK_WINDOW_EDGE_EAST;
    case Edge::none: break;
  }
  return std::nullopt;
}

const char* cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
    case GDK_WINDOW_EDGE_NORTH: return "n-resize";
    case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
    case GDK_WINDOW_EDGE_WEST: return "w-resize";
    case GDK_WINDOW_EDGE_EAST: return "e-resize";
  }
  return "default";
}

gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, WindowState* s) {
  auto edge = edge_at(s, widget, event->x, event->y);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (edge) {
    GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(widget), cursor_name(*edge));
    gdk_window_set_cursor(gdk, cursor);
    if (cursor) g_object_unref(cursor);
    s->on_edge = true;
    return TRUE;  // the page sees no hover while the pointer is on the frame
  }
  if (s->on_edge) {
    gdk_window_set_cursor(gdk, nullptr);
    s->on_edge = false;
  }
  return FALSE;
}

gboolean on_press(GtkWidget* widget, GdkEventButton* event, WindowState* s) {
  if (event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS) return FALSE;
  auto edge = edge_at(s, widget, event->x, event->y);
  if (!edge) return FALSE;
  gtk_window_begin_resize_drag(s->window, *edge, static_cast<gint>(event->button),
                               static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                               event->time);
  return TRUE;
}

// --- file drops -------------------------------------------------------------------

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// Files dragged in from outside: a drag that starts inside the page (a
// thumbnail, an image, a link) is WebKit's own and stays a page drag.
bool offers_files(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context)) return false;
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  return false;
}

json drop_point(int x, int y) { return {{"x", x}, {"y", y}}; }

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                        WindowState* s) {
  if (!offers_files(context)) return FALSE;  // text and links inside the page stay WebKit's
  if (s->pending_leave) {
    g_source_remove(s->pending_leave);
    s->pending_leave = 0;
  }
  if (!s->file_drag) {
    s->file_drag = true;
    s->dropping = false;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);  // answered by drag-data-received
  } else {
    s->app->emit("vno://drag-over", {{"position", drop_point(x, y)}});
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, WindowState* s) {
  if (!s->file_drag) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK sends a leave right before a drop; only a leave with no drop after
  // it is a real one.
  if (s->pending_leave) g_source_remove(s->pending_leave);
  s->pending_leave = g_timeout_add(
      60,
      +[](gpointer data) -> gboolean {
        auto* s = static_cast<WindowState*>(data);
        s->pending_leave = 0;
        if (s->file_drag && !s->dropping) {
          s->file_drag = false;
          s->app->emit("vno://drag-leave", nullptr);
        }
        return G_SOURCE_REMOVE;
      },
      s);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                      WindowState* s) {
  if (!offers_files(context)) return FALSE;
  if (s->pending_leave) {
    g_source_remove(s->pending_leave);
    s->pending_leave = 0;
  }
  s->file_drag = true;
  s->dropping = true;
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

std::vector<std::string> local_paths(GtkSelectionData* data) {
  std::vector<std::string> uris;
  if (gchar** list = gtk_selection_data_get_uris(data)) {
    for (gchar** u = list; *u; ++u) uris.emplace_back(*u);
    g_strfreev(list);
  }
  return local_drop_paths(uris);
}

void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data,
                  guint, guint time, WindowState* s) {
  if (!s->file_drag || gtk_selection_data_get_target(data) != uri_list_atom()) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  json payload = {{"paths", local_paths(data)}, {"position", drop_point(x, y)}};
  if (s->dropping) {
    s->dropping = false;
    s->file_drag = false;
    gtk_drag_finish(context, TRUE, FALSE, time);
    s->app->emit("vno://drag-drop", payload);
  } else {
    s->app->emit("vno://drag-enter", payload);
  }
}

GdkPixbuf* icon_pixbuf(std::span<const std::uint8_t, 1024> rgba) {
  // The icon bytes are constant data of the executable; the pixbuf only
  // borrows them.
  return gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, 16, 16, 16 * 4, nullptr,
                                  nullptr);
}

std::string page_address(const WindowConfig& config) {
  std::string page = config.url;
  if (page == "index.html") page.clear();
  while (!page.empty() && page.front() == '/') page.erase(page.begin());
  return std::string(app_origin) + "/" + page;
}

}  // namespace

std::expected<MainWindow, std::string> create_main_window(GtkApp& app, const WindowConfig& config,
                                                          WebKitWebContext* context,
                                                          WebKitUserContentManager* content) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!widget) return std::unexpected(std::string("could not create the window"));
  GtkWindow* window = GTK_WINDOW(widget);

  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, static_cast<gint>(config.width), static_cast<gint>(config.height));
  GdkGeometry hints{};
  hints.min_width = static_cast<gint>(config.min_width);
  hints.min_height = static_cast<gint>(config.min_height);
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_decorated(window, config.decorations);
  if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);

  if (config.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(widget);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(widget, visual);
    gtk_widget_set_app_paintable(widget, TRUE);
  }

  if (GdkPixbuf* icon = icon_pixbuf(app.context().window_icon)) {
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }

  GtkWidget* view_widget = GTK_WIDGET(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
      "is-controlled-by-automation", app.automation() ? TRUE : FALSE, nullptr));
  if (!view_widget) {
    gtk_widget_destroy(widget);
    return std::unexpected(std::string("could not create the webview"));
  }
  WebKitWebView* view = WEBKIT_WEB_VIEW(view_widget);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  // Without a GPU, WebKit's accelerated compositing and canvas drawing run on
  // a software GL driver: the window stays black for a second at start and
  // every page bitmap goes through GL emulation. Its CPU paths are far faster
  // there. With a GPU the accelerated defaults stay.
  if (!app.start().gpu) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_2d_canvas_acceleration(settings, FALSE);
  }
  if (config.transparent && platform::webview_composites(app.start().gpu)) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  } else if (config.transparent) {
    // Without compositing, the engine paints each changed area over what its
    // backing store held before instead of replacing it, so wherever the page
    // is translucent a closed menu or a gone notice stays behind as a faded
    // copy. On an opaque base every repainted pixel is opaque and replaces
    // the old one. The frame's own darkest shade, so the page looks the same.
    GdkRGBA base{0.02, 0.02, 0.02, 1};
    webkit_web_view_set_background_color(view, &base);
  }
  gtk_container_add(GTK_CONTAINER(widget), view_widget);

  auto* state = new WindowState{&app, window, config.resizable};
  g_object_set_data_full(G_OBJECT(widget), "vno-window-state", state, +[](gpointer p) {
    auto* s = static_cast<WindowState*>(p);
    if (s->pending_leave) g_source_remove(s->pending_leave);
    delete s;
  });

  // The close button of the desktop asks the page first, like the page's own.
  g_signal_connect(widget, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer app) -> gboolean {
                     static_cast<GtkApp*>(app)->request_close();
                     return TRUE;
                   }),
                   &app);
  g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer app) {
                     static_cast<GtkApp*>(app)->on_window_destroyed();
                   }),
                   &app);
  // Moves come through here too; the page only cares about a new size.
  g_signal_connect(widget, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* e, gpointer data) -> gboolean {
                     auto* s = static_cast<WindowState*>(data);
                     if (e->width != s->width || e->height != s->height) {
                       s->width = e->width;
                       s->height = e->height;
                       s->app->emit("vno://resize", {{"width", e->width}, {"height", e->height}});
                     }
                     return FALSE;
                   }),
                   state);
  // window.close() in the page, or a driver closing its browsing context.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer app) {
                     static_cast<GtkApp*>(app)->destroy_window();
                   }),
                   &app);
  // One window only: pages opening others get nothing.
  g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  // Listeners belong to the page that registered them; a reload starts over,
  // or a close request would wait for a handler that no longer exists.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer app) {
                     platform::trace_mark(event == WEBKIT_LOAD_STARTED     ? "page load started"
                                          : event == WEBKIT_LOAD_COMMITTED ? "page load committed"
                                          : event == WEBKIT_LOAD_FINISHED  ? "page load finished"
                                                                           : "page load redirected");
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkApp*>(app)->listeners().clear();
                   }),
                   &app);
  // A crashed page comes back rather than leaving an empty window, and says
  // so: the page tells the user and offers the recovery snapshots.
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
                     const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory" : "crash";
                     webkit_web_view_load_uri(view, (std::string(app_origin) + "/?restarted=" + why).c_str());
                   }),
                   nullptr);
  // Only our own pages load here; a web or mail link that got past the page
  // is asked about by the page and then opened by the desktop's browser.
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer app) -> gboolean {
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                         type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
                       return FALSE;
                     auto* action = webkit_navigation_policy_decision_get_navigation_action(
                         WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     const std::string address = uri ? uri : "";
                     Navigation rule = navigation_for(address, app_origin);
                     // A new window never opens, even for our own pages: there is one window.
                     if (rule == Navigation::load && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                       webkit_policy_decision_use(decision);
                       return TRUE;
                     }
                     webkit_policy_decision_ignore(decision);
                     if (rule == Navigation::ask) static_cast<GtkApp*>(app)->emit("vno://open-link", {{"url", address}});
                     return TRUE;
                   }),
                   &app);

  gtk_widget_add_events(view_widget, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
  g_signal_connect(view_widget, "motion-notify-event", G_CALLBACK(on_motion), state);
  g_signal_connect(view_widget, "button-press-event", G_CALLBACK(on_press), state);
  g_signal_connect(view_widget, "drag-motion", G_CALLBACK(on_drag_motion), state);
  g_signal_connect(view_widget, "drag-leave", G_CALLBACK(on_drag_leave), state);
  g_signal_connect(view_widget, "drag-drop", G_CALLBACK(on_drag_drop), state);
  g_signal_connect(view_widget, "drag-data-received", G_CALLBACK(on_drag_data), state);

  if (config.fullscreen) gtk_window_fullscreen(window);
  platform::trace_mark("webview made");
  webkit_web_view_load_uri(view, page_address(config).c_str());
  platform::trace_mark("page load asked");
  gtk_widget_show_all(widget);
  platform::trace_mark("window shown");
  gtk_widget_grab_focus(view_widget);
  return MainWindow{window, view, config.label};
}

}  // namespace vno::shell
