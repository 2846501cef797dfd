/* The least WebKitGTK program: one GTK window, one webview, a page of one
 * line of text in the home screen's fonts. It tells when it got where, so the
 * launch of the real program can be set beside the floor of the engine it
 * stands on (bench/webkit-floor.mjs, bench/viewer.mjs).
 *
 * Each mark goes to the standard error stream as "floor <ms> <what>", <ms> on the
 * wall clock (milliseconds since 1970, the clock Date.now() reads; the
 * standard error stream because WebKitWebDriver passes only that on), so the
 * driver can count from the process's start in /proc the way it counts ours:
 *   main, gtk ready, web context made, webview made, load asked,
 *   load started / committed / finished (the webview's signals),
 *   page navigation start (the page's performance.timeOrigin),
 *   page first frame (a requestAnimationFrame after the page's load event),
 *   first frame heard (its report arriving here, through the title).
 * The program then stays up until SIGTERM or SIGINT, so that the driver can
 * read its processes' start times first.
 *
 * Every option adds one of the real program's start-up settings, so that each
 * can be timed against the bare window:
 *   --scheme           the page through a custom URI scheme, not load_html
 *   --data-manager     a website data manager with data and cache folders
 *   --memory-pressure  the program's memory-pressure settings
 *   --cache-model      the document-viewer cache model
 *   --content-manager  a user content manager with a document-start script
 *   --settings         the program's webview settings (console, clipboard,
 *                      and without a GPU no hardware acceleration or
 *                      accelerated 2D canvas)
 *   --transparent      an undecorated window with an RGBA visual and a
 *                      transparent webview background
 *   --sandbox          the web process's sandbox on (the program leaves
 *                      WebKit's default)
 *   --automation       automation allowed, for a run under WebKitWebDriver
 *   --ours             all of the above but --sandbox and --automation
 */
#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

static struct {
  gboolean scheme, data_manager, memory_pressure, cache_model, content_manager, settings, transparent,
      sandbox, automation;
} opt;

static gboolean gpu;
static WebKitWebView* view;
static gboolean heard;

static void mark(const char* what) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  fprintf(stderr, "floor %.3f %s\n", (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6, what);
}

static void mark_at(double ms, const char* what) {
  fprintf(stderr, "floor %.3f %s\n", ms, what);
}

/* One line of text, in the font stack and size of the program's home screen.
 * Its report goes through the title: no content manager is needed for it. */
static const char page[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>floor</title><style>"
    "body{font-family:\"Cantarell\",\"Noto Sans\",\"DejaVu Sans\",system-ui,sans-serif;"
    "font-size:13px;margin:24px}</style></head><body><p>A page of one line of text.</p><script>"
    "addEventListener(\"load\",function(){requestAnimationFrame(function(){"
    "document.title=\"floor-frame \"+performance.timeOrigin+\" \"+(performance.timeOrigin+performance.now());"
    "});});</script></body></html>";

/* About the size of the program's page shim, injected the same way. */
static const char user_script[] =
    "(function(){\"use strict\";if(window.top!==window||window.__FLOOR__)return;"
    "const handlers=new Map();function emit(e,p){for(const[id,h]of handlers)if(h.event===e)h.handler(p);}"
    "Object.defineProperty(window,\"__FLOOR__\",{value:Object.freeze({emit}),enumerable:false});"
    "window.addEventListener(\"mousedown\",function(e){if(e.button!==0)return;});})();";

static gboolean has_render_node(void) {
  GDir* dir = g_dir_open("/dev/dri", 0, NULL);
  if (!dir) return FALSE;
  gboolean found = FALSE;
  const char* name;
  while (!found && (name = g_dir_read_name(dir))) {
    if (!g_str_has_prefix(name, "renderD")) continue;
    char* path = g_build_filename("/dev/dri", name, NULL);
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      close(fd);
      found = TRUE;
    }
    g_free(path);
  }
  g_dir_close(dir);
  return found;
}

static void on_scheme_request(WebKitURISchemeRequest* request, gpointer unused) {
  (void)unused;
  GInputStream* stream = g_memory_input_stream_new_from_data(page, sizeof page - 1, NULL);
  webkit_uri_scheme_request_finish(request, stream, sizeof page - 1, "text/html");
  g_object_unref(stream);
}

static void on_title(GObject* object, GParamSpec* spec, gpointer unused) {
  (void)spec;
  (void)unused;
  const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(object));
  if (heard || !title || !g_str_has_prefix(title, "floor-frame ")) return;
  heard = TRUE;
  mark("first frame heard");
  double origin = 0, frame = 0;
  if (sscanf(title + strlen("floor-frame "), "%lf %lf", &origin, &frame) == 2) {
    mark_at(origin, "page navigation start");
    mark_at(frame, "page first frame");
  }
}

static void on_load(WebKitWebView* v, WebKitLoadEvent event, gpointer unused) {
  (void)v;
  (void)unused;
  mark(event == WEBKIT_LOAD_STARTED     ? "load started"
       : event == WEBKIT_LOAD_COMMITTED ? "load committed"
       : event == WEBKIT_LOAD_FINISHED  ? "load finished"
                                        : "load redirected");
}

static WebKitWebView* on_create_web_view(WebKitAutomationSession* session, gpointer unused) {
  (void)session;
  (void)unused;
  return view;
}

static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer unused) {
  (void)context;
  (void)unused;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "webkit-floor");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), NULL);
}

static gboolean on_quit_signal(gpointer unused) {
  (void)unused;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

static WebKitWebContext* make_context(void) {
  WebKitWebsiteDataManager* manager = NULL;
  if (opt.data_manager) {
    char* data = g_build_filename(g_get_user_data_dir(), "webkit-floor", "WebView", NULL);
    char* cache = g_build_filename(g_get_user_cache_dir(), "webkit-floor", NULL);
    manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                       data, "base-cache-directory", cache, NULL));
    g_free(data);
    g_free(cache);
  }
  WebKitMemoryPressureSettings* pressure = NULL;
  if (opt.memory_pressure) {
    /* The program's figures: 1 GB, conservative at 0.2, strict at 0.5, never killed, every 5 s. */
    pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, 1024);
    webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.2);
    webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.5);
    webkit_memory_pressure_settings_set_kill_threshold(pressure, 0);
    webkit_memory_pressure_settings_set_poll_interval(pressure, 5);
    webkit_website_data_manager_set_memory_pressure_settings(pressure);
  }
  WebKitWebContext* context;
  if (manager && pressure)
    context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                              "memory-pressure-settings", pressure, NULL));
  else if (manager)
    context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, NULL));
  else if (pressure)
    context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, NULL));
  else
    context = webkit_web_context_new();
  if (pressure) webkit_memory_pressure_settings_free(pressure);
  if (manager) g_object_unref(manager);

  if (opt.cache_model) webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (opt.scheme) {
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "floor");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "floor");
    webkit_web_context_register_uri_scheme(context, "floor", on_scheme_request, NULL, NULL);
  }
  if (opt.sandbox) webkit_web_context_set_sandbox_enabled(context, TRUE);
  if (opt.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), NULL);
  }
  return context;
}

int main(int argc, char** argv) {
  mark("main");
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    gboolean ours = strcmp(a, "--ours") == 0;
    if (ours || strcmp(a, "--scheme") == 0) opt.scheme = TRUE;
    if (ours || strcmp(a, "--data-manager") == 0) opt.data_manager = TRUE;
    if (ours || strcmp(a, "--memory-pressure") == 0) opt.memory_pressure = TRUE;
    if (ours || strcmp(a, "--cache-model") == 0) opt.cache_model = TRUE;
    if (ours || strcmp(a, "--content-manager") == 0) opt.content_manager = TRUE;
    if (ours || strcmp(a, "--settings") == 0) opt.settings = TRUE;
    if (ours || strcmp(a, "--transparent") == 0) opt.transparent = TRUE;
    if (strcmp(a, "--sandbox") == 0) opt.sandbox = TRUE;
    if (strcmp(a, "--automation") == 0) opt.automation = TRUE;
  }
  /* What the real program sets for a machine without a GPU, before GTK or
   * the engine start; a value already in the environment stays. */
  gpu = has_render_node();
  if (!gpu) {
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null", 0);
  }

  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "webkit-floor: no display\n");
    return 1;
  }
  mark("gtk ready");
  g_unix_signal_add(SIGTERM, on_quit_signal, NULL);
  g_unix_signal_add(SIGINT, on_quit_signal, NULL);

  WebKitWebContext* context = make_context();
  mark("web context made");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_window_set_title(GTK_WINDOW(window), "webkit-floor");
  if (opt.transparent) {
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window));
    if (visual) gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
  }
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  WebKitUserContentManager* content = NULL;
  if (opt.content_manager) {
    content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(user_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  if (content)
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                        "is-controlled-by-automation", opt.automation, NULL));
  else
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation",
                                        opt.automation, NULL));
  if (content) g_object_unref(content);
  if (opt.settings) {
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    if (!gpu) {
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
      webkit_settings_set_enable_2d_canvas_acceleration(settings, FALSE);
    }
  }
  if (opt.transparent) {
    GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), NULL);
  /* A driver ending its session closes the page; the window goes with it. */
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
  mark("webview made");

  if (opt.scheme)
    webkit_web_view_load_uri(view, "floor://localhost/");
  else
    webkit_web_view_load_html(view, page, "about:blank");
  mark("load asked");
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  mark("window shown");

  gtk_main();
  return 0;
}
