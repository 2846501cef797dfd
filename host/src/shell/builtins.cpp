// The shell's own commands, each reached only after the permission gate has
// let its key through: the window, events, file dialogs and app facts.
#include <filesystem>

#include "dialog_rules.hpp"
#include "gtk_app.hpp"
#include "permissions.hpp"

namespace vno::shell {

namespace {

using Finish = std::function<void(Reply)>;

std::string missing_key(std::string_view command, std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: command " + std::string(command) + " missing required key " + std::string(key);
}

std::string wrong_type(std::string_view command, std::string_view key, std::string_view expected) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: invalid type: expected " + std::string(expected);
}

const json* arg(const json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// --- window -----------------------------------------------------------------------

json size_of(GtkWindow* window) {
  int w = 0, h = 0;
  gtk_window_get_size(window, &w, &h);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  return {{"width", w * scale}, {"height", h * scale}};
}

json position_of(GtkWindow* window) {
  int x = 0, y = 0;
  gtk_window_get_position(window, &x, &y);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  return {{"x", x * scale}, {"y", y * scale}};
}

json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle area{}, work{};
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model ? json(model) : json(nullptr)},
          {"size", {{"width", area.width * scale}, {"height", area.height * scale}}},
          {"position", {{"x", area.x * scale}, {"y", area.y * scale}}},
          {"workArea",
           {{"size", {{"width", work.width * scale}, {"height", work.height * scale}}},
            {"position", {{"x", work.x * scale}, {"y", work.y * scale}}}}},
          {"scaleFactor", scale}};
}

GdkWindowState state_of(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

void toggle_maximize(GtkWindow* window) {
  if (gtk_window_is_maximized(window))
    gtk_window_unmaximize(window);
  else
    gtk_window_maximize(window);
}

// Moves the window with the pointer while the page's title strip is held.
void start_dragging(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!pointer || !gdk) return;
  GdkModifierType mask{};
  gdk_window_get_device_position(gdk, pointer, nullptr, nullptr, &mask);
  // The press may be over by the time the call arrives; a drag started then
  // would follow the pointer until the next click.
  if (!(mask & GDK_BUTTON1_MASK)) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
}

std::string theme_of(GtkWindow* window) {
  GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(window));
  gboolean dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &name, nullptr);
  std::string theme = name ? name : "";
  g_free(name);
  bool is_dark = dark || theme.ends_with("-dark") || theme.ends_with(":dark");
  return is_dark ? "dark" : "light";
}

std::optional<Reply> window_command(GtkApp& app, const std::string& command, const json& args) {
  const MainWindow& main = app.main();
  if (const json* label = arg(args, "label"); label && label->is_string() &&
                                               label->get<std::string>() != main.label)
    return Reply::error("window not found");
  GtkWindow* w = main.window;
  if (!w) return Reply::error("window not found");
  const auto state = state_of(w);

  if (command == "minimize") {
    gtk_window_iconify(w);
    return Reply::null();
  }
  if (command == "toggle_maximize") {
    toggle_maximize(w);
    return Reply::null();
  }
  if (command == "internal_toggle_maximize") {
    if (gtk_window_get_resizable(w)) toggle_maximize(w);
    return Reply::null();
  }
  if (command == "close") {
    app.request_close();
    return Reply::null();
  }
  if (command == "destroy") {
    // Answer first: the page goes with the window.
    GtkApp::on_main([&app] { app.destroy_window(); });
    return Reply::null();
  }
  if (command == "set_fullscreen") {
    const json* value = arg(args, "value");
    if (!value) return Reply::error(missing_key(command, "value"));
    if (!value->is_boolean()) return Reply::error(wrong_type(command, "value", "a boolean"));
    if (value->get<bool>())
      gtk_window_fullscreen(w);
    else
      gtk_window_unfullscreen(w);
    return Reply::null();
  }
  if (command == "start_dragging") {
    start_dragging(w);
    return Reply::null();
  }
  if (command == "is_maximized") return Reply::value(bool(gtk_window_is_maximized(w)));
  if (command == "is_fullscreen") return Reply::value(bool(state & GDK_WINDOW_STATE_FULLSCREEN));
  if (command == "is_minimized") return Reply::value(bool(state & GDK_WINDOW_STATE_ICONIFIED));
  if (command == "is_focused") return Reply::value(bool(gtk_window_is_active(w)));
  if (command == "is_decorated") return Reply::value(bool(gtk_window_get_decorated(w)));
  if (command == "is_resizable") return Reply::value(bool(gtk_window_get_resizable(w)));
  if (command == "is_maximizable") return Reply::value(bool(gtk_window_get_resizable(w)));
  if (command == "is_minimizable") return Reply::value(true);
  if (command == "is_closable") return Reply::value(bool(gtk_window_get_deletable(w)));
  if (command == "is_visible") return Reply::value(bool(gtk_widget_is_visible(GTK_WIDGET(w))));
  if (command == "is_enabled") return Reply::value(bool(gtk_widget_is_sensitive(GTK_WIDGET(w))));
  if (command == "is_always_on_top") return Reply::value(bool(state & GDK_WINDOW_STATE_ABOVE));
  if (command == "title") return Reply::value(std::string(gtk_window_get_title(w) ? gtk_window_get_title(w) : ""));
  if (command == "inner_size" || command == "outer_size") return Reply::value(size_of(w));
  if (command == "inner_position" || command == "outer_position") return Reply::value(position_of(w));
  if (command == "scale_factor") return Reply::value(double(gtk_widget_get_scale_factor(GTK_WIDGET(w))));
  if (command == "theme") return Reply::value(theme_of(w));
  if (command == "get_all_windows") return Reply::value(json::array({main.label}));

  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
  if (command == "current_monitor") {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    return Reply::value(gdk ? monitor_json(gdk_display_get_monitor_at_window(display, gdk)) : json(nullptr));
  }
  if (command == "primary_monitor") {
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    return Reply::value(monitor_json(m));
  }
  if (command == "available_monitors") {
    json all = json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      all.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    return Reply::value(all);
  }
  if (command == "monitor_from_point") {
    const json* x = arg(args, "x");
    const json* y = arg(args, "y");
    if (!x) return Reply::error(missing_key(command, "x"));
    if (!y) return Reply::error(missing_key(command, "y"));
    if (!x->is_number() || !y->is_number()) return Reply::error(wrong_type(command, "x", "a number"));
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    GdkMonitor* m = gdk_display_get_monitor_at_point(display, int(x->get<double>()) / scale,
                                                     int(y->get<double>()) / scale);
    return Reply::value(monitor_json(m));
  }
  if (command == "cursor_position") {
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    return Reply::value(json{{"x", x * scale}, {"y", y * scale}});
  }
  return std::nullopt;  // activity_name, scene_identifier: no desktop counterpart
}

// --- webview ------------------------------------------------------------------------

std::optional<Reply> webview_command(GtkApp& app, const std::string& command, const json&) {
  const MainWindow& main = app.main();
  if (command == "get_all_webviews") {
    json all = json::array();
    if (main.webview) all.push_back({{"label", main.label}, {"windowLabel", main.label}});
    return Reply::value(all);
  }
  if (!main.webview) return Reply::error("webview not found");
  GtkWidget* view = GTK_WIDGET(main.webview);
  int scale = gtk_widget_get_scale_factor(view);
  if (command == "webview_size")
    return Reply::value(json{{"width", gtk_widget_get_allocated_width(view) * scale},
                             {"height", gtk_widget_get_allocated_height(view) * scale}});
  if (command == "webview_position") return Reply::value(json{{"x", 0}, {"y", 0}});
  return std::nullopt;  // internal_toggle_devtools: the inspector stays off
}

// --- events -------------------------------------------------------------------------

bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  return true;
}

std::optional<Reply> event_command(GtkApp& app, const std::string& command, const json& args) {
  const json* event = arg(args, "event");
  if (!event) return Reply::error(missing_key(command, "event"));
  if (!event->is_string()) return Reply::error(wrong_type(command, "event", "a string"));
  const std::string name = event->get<std::string>();
  if (!valid_event_name(name))
    return Reply::error("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");

  if (command == "listen") return Reply::value(app.listeners().add(name));
  if (command == "unlisten") {
    const json* id = arg(args, "eventId");
    if (!id) return Reply::error(missing_key(command, "eventId"));
    if (!id->is_number_integer()) return Reply::error(wrong_type(command, "eventId", "an integer"));
    app.listeners().remove(name, id->get<int>());
    return Reply::null();
  }
  if (command == "emit" || command == "emit_to") {
    // One page: an event for any target reaches the page's own listeners.
    const json* payload = arg(args, "payload");
    app.emit(name, payload ? *payload : json(nullptr));
    return Reply::null();
  }
  return std::nullopt;
}

// --- app ------------------------------------------------------------------------------

std::optional<Reply> app_command(GtkApp& app, const std::string& command, const json&) {
  const auto& ctx = app.context();
  if (command == "version") return Reply::value(ctx.package.version_text);
  if (command == "name") return Reply::value(ctx.package.name);
  if (command == "identifier") return Reply::value(ctx.config.identifier);
  if (command == "shell_version") return Reply::value(ctx.package.version_text);
  if (command == "supports_multiple_windows") return Reply::value(false);
  if (command == "bundle_type") return Reply::null();  // not installed by a package
  return std::nullopt;  // register_listener, remove_listener: mobile only
}

// --- dialogs ----------------------------------------------------------------------------

std::string caseless_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      pattern += '?';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

struct DialogCall {
  Finish finish;
  bool multiple = false;
  GtkWindow* parent = nullptr;
};

// Tells the user which chosen names were left out; the window stays usable
// meanwhile and the message closes itself on any answer.
void show_left_out_notice(GtkWindow* parent, const std::vector<std::string>& left_out) {
  GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                          GTK_BUTTONS_OK, "%s", left_out_notice(left_out).c_str());
  gtk_window_set_title(GTK_WINDOW(box), "Vornelo PDF");
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(box);
}

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  std::vector<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT && call->multiple) {
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* n = names; n; n = n->next) {
      chosen.emplace_back(static_cast<char*>(n->data));
      g_free(n->data);
    }
    g_slist_free(names);
  } else if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
      chosen.emplace_back(name);
      g_free(name);
    }
  }
  g_object_unref(dialog);
  DialogAnswer answer = dialog_answer(chosen, call->multiple);
  call->finish(Reply::value(answer.value));
  if (!answer.left_out.empty()) show_left_out_notice(call->parent, answer.left_out);
}

void dialog_command(GtkApp& app, const std::string& command, const json& args, Finish finish) {
  const bool save = command == "save";
  json options = json::object();
  if (const json* o = arg(args, "options")) {
    if (o->is_object())
      options = *o;
    else if (!o->is_null())
      return finish(Reply::error(wrong_type(command, "options", "a map")));
  }
  auto flag = [&](const char* key) {
    auto it = options.find(key);
    return it != options.end() && it->is_boolean() && it->get<bool>();
  };
  auto text = [&](const char* key) -> std::string {
    auto it = options.find(key);
    return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const bool directory = !save && flag("directory");
  const bool multiple = !save && flag("multiple");
  std::string title = text("title");
  if (title.empty()) title = save ? "Save" : directory ? "Choose a folder" : "Open";

  GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(title.c_str(), app.main().window, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);

  if (auto it = options.find("filters"); it != options.end() && it->is_array()) {
    for (const auto& f : *it) {
      if (!f.is_object()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      if (auto n = f.find("name"); n != f.end() && n->is_string())
        gtk_file_filter_set_name(filter, n->get<std::string>().c_str());
      if (auto exts = f.find("extensions"); exts != f.end() && exts->is_array())
        for (const auto& e : *exts) {
          if (!e.is_string()) continue;
          std::string ext = e.get<std::string>();
          gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : caseless_pattern(ext).c_str());
        }
      gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
    }
  }

  if (std::string start = text("defaultPath"); !start.empty()) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path p(start);
    if (fs::is_directory(p, ec)) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else {
      fs::path parent = p.parent_path();
      if (!parent.empty() && fs::is_directory(parent, ec))
        gtk_file_chooser_set_current_folder(chooser, parent.c_str());
      if (save)
        gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
      else if (fs::is_regular_file(p, ec))
        gtk_file_chooser_set_filename(chooser, p.c_str());
    }
  }

  auto* call = new DialogCall{std::move(finish), multiple, app.main().window};
  g_signal_connect(native, "response", G_CALLBACK(on_dialog_response), call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace

void run_builtin(GtkApp& app, const std::string& plugin, const std::string& command,
                 const json& args, Finish finish) {
  if (plugin == "dialog" && (command == "open" || command == "save"))
    return dialog_command(app, command, args, std::move(finish));

  std::optional<Reply> reply;
  if (plugin == "window")
    reply = window_command(app, command, args);
  else if (plugin == "webview")
    reply = webview_command(app, command, args);
  else if (plugin == "event")
    reply = event_command(app, command, args);
  else if (plugin == "app")
    reply = app_command(app, command, args);
  // path, image, menu, tray, resources: granted, but nothing here answers them.
  finish(reply ? std::move(*reply) : Reply::error(builtin_not_found_text(command)));
}

}  // namespace vno::shell
