// The shell's own commands, each reached only after the permission gate has
// let its key through: the window, events, file dialogs and app facts.
#include <algorithm>
#include <filesystem>

#include "dialog_rules.hpp"
#include "gtk_app.hpp"
#include "permissions.hpp"

namespace vno::shell {

namespace {

using Finish = std::function<void(Reply)>;

// The refusal for an absent argument. For command "set_fullscreen" and key "value" it reads:
// invalid args `value` for command `set_fullscreen`: command set_fullscreen missing required key
// value.
std::string missing_key(std::string_view command, std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: command " + std::string(command) + " missing required key " + std::string(key);
}

// The refusal for an argument that is present with the wrong JSON type. `expected` goes in as it
// stands, so callers pass it with its article, such as "a boolean"; the type that came in isn't
// reported.
std::string wrong_type(std::string_view command, std::string_view key, std::string_view expected) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: invalid type: expected " + std::string(expected);
}

// Null when `args` isn't an object or lacks the key; a key whose value is JSON null still gives a
// pointer, so callers must test for that themselves. The pointer reaches into `args` and is good
// only while that lives unchanged.
const json* arg(const json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// --- window -----------------------------------------------------------------------

json size_of(GtkWindow* window) {
  int w = 0, h = 0;
  gtk_window_get_size(window, &w, &h);
  // GTK measures in logical pixels, while the reply is in device pixels: a window of 1200 by 800
  // at scale 2 is reported as 2400 by 1600.
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  return {{"width", w * scale}, {"height", h * scale}};
}

json position_of(GtkWindow* window) {
  int x = 0, y = 0;
  gtk_window_get_position(window, &x, &y);
  // Scaled like the size, so that positions and sizes sent to the page share one unit.
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  return {{"x", x * scale}, {"y", y * scale}};
}

// Describes a monitor in device pixels, multiplied by the monitor's own scale rather than the
// window's. No monitor gives JSON null, which lets callers pass on whatever GDK returned without
// testing it.
json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle area{}, work{};
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  int scale = gdk_monitor_get_scale_factor(monitor);
  // GDK may know no model name; the name is then JSON null, since building a string from a null
  // pointer would be undefined.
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
  // A window that isn't realized has no GdkWindow; it reports no state bits, so each flag tested
  // against the result reads false.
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
  // Only the button mask is wanted here; the position this call could give is relative to the
  // window, and the drag below needs root coordinates.
  gdk_window_get_device_position(gdk, pointer, nullptr, nullptr, &mask);
  // The press may be over by the time the call arrives; a drag started then
  // would follow the pointer until the next click.
  if (!(mask & GDK_BUTTON1_MASK)) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // The call from the page carries no GDK event, so there is no event time to pass on and the
  // current time stands in.
  gtk_window_begin_move_drag(window, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
}

std::string theme_of(GtkWindow* window) {
  GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(window));
  gboolean dark = FALSE;
  gchar* name = nullptr;
  // g_object_get hands out a copy of the theme name, which is why it is freed below once it has
  // been moved into a std::string.
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &name, nullptr);
  std::string theme = name ? name : "";
  g_free(name);
  // Dark when the setting prefers it or when the theme name itself ends in a dark suffix:
  // "Adwaita-dark" counts even with the preference off.
  bool is_dark = dark || theme.ends_with("-dark") || theme.ends_with(":dark");
  return is_dark ? "dark" : "light";
}

// --- the table ---------------------------------------------------------------------

// What a built-in command acts on; checked, in this order, before its arguments.
enum class Target { none, window, webview };

// The JSON types an argument may be declared with. `number` takes whole and fractional values
// alike; `integer` refuses a value written with a fraction, even 3.0.
enum class ArgKind { flag, number, integer, text };

// One required argument of a command. Arguments that may be left out (`label`, `payload`,
// `options`) aren't declared this way; the code that uses them looks them up and handles their
// absence.
struct Param {
  std::string_view key;
  ArgKind kind;
  // Read when the value has the right type: the error text, or empty.
  std::string (*check)(const json& value) = nullptr;
};

// What a handler gets for one call. It holds references to the caller's command and arguments, so
// work that runs after the handler returns must copy what it needs, as `destroy` does by capturing
// the app and not this object.
struct Builtin {
  GtkApp& app;
  const std::string& command;
  const json& args;
  GtkWindow* window;  // the main window, for Target::window
  GtkWidget* view;    // the webview, for Target::webview

  // Throws when the key is missing, so it is for keys listed in the command's params, which
  // refusal() has found present and of the right type before the handler runs.
  const json& at(std::string_view key) const { return args.at(std::string(key)); }
  // This and display() go through `window`, which is checked for Target::window commands alone; a
  // handler with another target can't rely on them.
  int scale() const { return gtk_widget_get_scale_factor(GTK_WIDGET(window)); }
  GdkDisplay* display() const { return gtk_widget_get_display(GTK_WIDGET(window)); }
};

// A row of the command table. A row sets either `run` or `run_later`: run_builtin() tries
// `run_later` first and otherwise calls `run` without a null test, so a row with neither would
// crash.
struct BuiltinSpec {
  std::string_view plugin;
  std::string_view command;
  Target target;
  std::vector<Param> params;
  Reply (*run)(const Builtin&) = nullptr;
  // Commands that answer later (the file dialogs) take the finish callback.
  void (*run_later)(const Builtin&, Finish) = nullptr;
};

// The wording that wrong_type() puts after "expected". A new ArgKind needs a case both here and in
// has_kind(), or its arguments would all be refused with an empty type name.
std::string_view kind_text(ArgKind kind) {
  switch (kind) {
    case ArgKind::flag: return "a boolean";
    case ArgKind::number: return "a number";
    case ArgKind::integer: return "an integer";
    case ArgKind::text: return "a string";
  }
  return "";
}

bool has_kind(const json& value, ArgKind kind) {
  switch (kind) {
    case ArgKind::flag: return value.is_boolean();
    case ArgKind::number: return value.is_number();
    case ArgKind::integer: return value.is_number_integer();
    case ArgKind::text: return value.is_string();
  }
  return false;
}

bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  // The unsigned char matters: std::isalnum is undefined for negative values, which bytes above
  // 127 would be where char is signed.
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  return true;
}

// A Param check: empty text means accepted. It reads the value as a string without testing it,
// which holds because refusal() compares the kind before it calls a check.
std::string event_name_error(const json& value) {
  if (valid_event_name(value.get<std::string>())) return "";
  return "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
}

Reply done() { return Reply::null(); }

Reply monitor_at_point(const Builtin& b) {
  int scale = b.scale();
  // The point arrives in device pixels and GDK wants logical ones. The fraction is dropped before
  // the integer division: x = 2501.7 at scale 2 becomes 2501, then 1250.
  GdkMonitor* m = gdk_display_get_monitor_at_point(b.display(), int(b.at("x").get<double>()) / scale,
                                                   int(b.at("y").get<double>()) / scale);
  return Reply::value(monitor_json(m));
}

Reply current_monitor(const Builtin& b) {
  // An unrealized window is on no monitor yet, so the answer is null rather than a guess.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(b.window));
  return Reply::value(gdk ? monitor_json(gdk_display_get_monitor_at_window(b.display(), gdk)) : json(nullptr));
}

Reply primary_monitor(const Builtin& b) {
  GdkDisplay* display = b.display();
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  // Some display systems name no primary monitor; the first one then stands in, and the answer is
  // null only when there is no monitor to report.
  if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
  return Reply::value(monitor_json(m));
}

Reply available_monitors(const Builtin& b) {
  GdkDisplay* display = b.display();
  json all = json::array();
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
    all.push_back(monitor_json(gdk_display_get_monitor(display, i)));
  return Reply::value(all);
}

Reply cursor_position(const Builtin& b) {
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(b.display()));
  int x = 0, y = 0;
  // Without a pointer device the position stays at 0, 0.
  if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
  int scale = b.scale();
  return Reply::value(json{{"x", x * scale}, {"y", y * scale}});
}

Reply state_flag(const Builtin& b, GdkWindowState flag) { return Reply::value(bool(state_of(b.window) & flag)); }

Reply window_title(const Builtin& b) {
  const char* title = gtk_window_get_title(b.window);
  return Reply::value(std::string(title ? title : ""));
}

// Declared ahead because the table below names it, while its body needs helpers that come after
// the table.
void open_dialog(const Builtin& b, Finish finish);

// Every built-in command that answers; a granted one that isn't here
// (activity_name, internal_toggle_devtools, the mobile listeners, path,
// image, menu, tray, resources) has no desktop counterpart and answers
// "not found".
const std::vector<BuiltinSpec>& builtins() {
  using enum Target;
  using enum ArgKind;
  // Built on the first call and kept for the life of the program. The handlers are lambdas without
  // captures so that they convert to plain function pointers; what they act on comes in through
  // Builtin.
  static const std::vector<BuiltinSpec> table = {
      // window
      {"window", "minimize", window, {}, [](const Builtin& b) { gtk_window_iconify(b.window); return done(); }},
      {"window", "toggle_maximize", window, {}, [](const Builtin& b) { toggle_maximize(b.window); return done(); }},
      {"window", "internal_toggle_maximize", window, {},
       [](const Builtin& b) {
         // A window of fixed size is left as it is, and the call still answers null like a
         // successful one.
         if (gtk_window_get_resizable(b.window)) toggle_maximize(b.window);
         return done();
       }},
      {"window", "close", window, {}, [](const Builtin& b) { b.app.request_close(); return done(); }},
      {"window", "destroy", window, {},
       [](const Builtin& b) {
         // Answer first: the page goes with the window.
         GtkApp::on_main([&app = b.app] { app.destroy_window(); });
         return done();
       }},
      {"window", "set_fullscreen", window, {{"value", flag}},
       [](const Builtin& b) {
         if (b.at("value").get<bool>())
           gtk_window_fullscreen(b.window);
         else
           gtk_window_unfullscreen(b.window);
         return done();
       }},
      {"window", "start_dragging", window, {}, [](const Builtin& b) { start_dragging(b.window); return done(); }},
      {"window", "is_maximized", window, {},
       [](const Builtin& b) { return Reply::value(bool(gtk_window_is_maximized(b.window))); }},
      {"window", "is_fullscreen", window, {},
       [](const Builtin& b) { return state_flag(b, GDK_WINDOW_STATE_FULLSCREEN); }},
      {"window", "is_minimized", window, {}, [](const Builtin& b) { return state_flag(b, GDK_WINDOW_STATE_ICONIFIED); }},
      {"window", "is_focused", window, {},
       [](const Builtin& b) { return Reply::value(bool(gtk_window_is_active(b.window))); }},
      {"window", "is_decorated", window, {},
       [](const Builtin& b) { return Reply::value(bool(gtk_window_get_decorated(b.window))); }},
      {"window", "is_resizable", window, {},
       [](const Builtin& b) { return Reply::value(bool(gtk_window_get_resizable(b.window))); }},
      {"window", "is_maximizable", window, {},
       [](const Builtin& b) { return Reply::value(bool(gtk_window_get_resizable(b.window))); }},
      {"window", "is_minimizable", window, {}, [](const Builtin&) { return Reply::value(true); }},
      {"window", "is_closable", window, {},
       [](const Builtin& b) { return Reply::value(bool(gtk_window_get_deletable(b.window))); }},
      {"window", "is_visible", window, {},
       [](const Builtin& b) { return Reply::value(bool(gtk_widget_is_visible(GTK_WIDGET(b.window)))); }},
      {"window", "is_enabled", window, {},
       [](const Builtin& b) { return Reply::value(bool(gtk_widget_is_sensitive(GTK_WIDGET(b.window)))); }},
      {"window", "is_always_on_top", window, {}, [](const Builtin& b) { return state_flag(b, GDK_WINDOW_STATE_ABOVE); }},
      {"window", "title", window, {}, window_title},
      {"window", "inner_size", window, {}, [](const Builtin& b) { return Reply::value(size_of(b.window)); }},
      {"window", "outer_size", window, {}, [](const Builtin& b) { return Reply::value(size_of(b.window)); }},
      {"window", "inner_position", window, {}, [](const Builtin& b) { return Reply::value(position_of(b.window)); }},
      {"window", "outer_position", window, {}, [](const Builtin& b) { return Reply::value(position_of(b.window)); }},
      {"window", "scale_factor", window, {}, [](const Builtin& b) { return Reply::value(double(b.scale())); }},
      {"window", "theme", window, {}, [](const Builtin& b) { return Reply::value(theme_of(b.window)); }},
      {"window", "get_all_windows", window, {},
       [](const Builtin& b) { return Reply::value(json::array({b.app.main().label})); }},
      {"window", "current_monitor", window, {}, current_monitor},
      {"window", "primary_monitor", window, {}, primary_monitor},
      {"window", "available_monitors", window, {}, available_monitors},
      {"window", "monitor_from_point", window, {{"x", number}, {"y", number}}, monitor_at_point},
      {"window", "cursor_position", window, {}, cursor_position},
      // webview
      {"webview", "get_all_webviews", none, {},
       [](const Builtin& b) {
         const MainWindow& main = b.app.main();
         json all = json::array();
         // The single webview shares the window's label, so both fields get the same value. Until
         // it exists the list is empty, not an error.
         if (main.webview) all.push_back({{"label", main.label}, {"windowLabel", main.label}});
         return Reply::value(all);
       }},
      {"webview", "webview_size", webview, {},
       [](const Builtin& b) {
         const int scale = gtk_widget_get_scale_factor(b.view);
         return Reply::value(json{{"width", gtk_widget_get_allocated_width(b.view) * scale},
                                  {"height", gtk_widget_get_allocated_height(b.view) * scale}});
       }},
      {"webview", "webview_position", webview, {}, [](const Builtin&) { return Reply::value(json{{"x", 0}, {"y", 0}}); }},
      // events
      {"event", "listen", none, {{"event", text, event_name_error}},
       [](const Builtin& b) { return Reply::value(b.app.listeners().add(b.at("event").get<std::string>())); }},
      {"event", "unlisten", none, {{"event", text, event_name_error}, {"eventId", integer}},
       [](const Builtin& b) {
         // Both the name and the id go to the listener registry, so the page has to send the same
         // event name it listened with.
         b.app.listeners().remove(b.at("event").get<std::string>(), b.at("eventId").get<int>());
         return done();
       }},
      // One page: an event for any target reaches the page's own listeners.
      {"event", "emit", none, {{"event", text, event_name_error}},
       [](const Builtin& b) {
         // The payload may be left out and is then sent as null. Calling find() on the arguments
         // is sound because refusal() has already found `event` in them, so they are an object.
         auto payload = b.args.find("payload");
         b.app.emit(b.at("event").get<std::string>(), payload != b.args.end() ? *payload : json(nullptr));
         return done();
       }},
      {"event", "emit_to", none, {{"event", text, event_name_error}},
       [](const Builtin& b) {
         // Handled as `emit` is: a target among the arguments isn't read.
         auto payload = b.args.find("payload");
         b.app.emit(b.at("event").get<std::string>(), payload != b.args.end() ? *payload : json(nullptr));
         return done();
       }},
      // app
      {"app", "version", none, {}, [](const Builtin& b) { return Reply::value(b.app.context().package.version_text); }},
      {"app", "name", none, {}, [](const Builtin& b) { return Reply::value(b.app.context().package.name); }},
      {"app", "identifier", none, {}, [](const Builtin& b) { return Reply::value(b.app.context().config.identifier); }},
      {"app", "shell_version", none, {},
       [](const Builtin& b) { return Reply::value(b.app.context().package.version_text); }},
      {"app", "supports_multiple_windows", none, {}, [](const Builtin&) { return Reply::value(false); }},
      // Not installed by a package.
      {"app", "bundle_type", none, {}, [](const Builtin&) { return Reply::null(); }},
      // dialogs
      {"dialog", "open", none, {}, nullptr, open_dialog},
      {"dialog", "save", none, {}, nullptr, open_dialog},
  };
  return table;
}

// The first reason the call can't run: its target is gone, or an argument
// is missing, of the wrong type or refused by its check.
std::optional<Reply> refusal(const BuiltinSpec& spec, const Builtin& b) {
  if (spec.target == Target::window) {
    const MainWindow& main = b.app.main();
    // The label is optional. Absent or not a string, it means the main window; a string that
    // differs from the main window's label is refused, even though that window exists.
    if (const json* label = arg(b.args, "label");
        label && label->is_string() && label->get<std::string>() != main.label)
      return Reply::error("window not found");
    if (!b.window) return Reply::error("window not found");
  }
  if (spec.target == Target::webview && !b.view) return Reply::error("webview not found");
  // Checked in the order the table lists them, so a call with several bad arguments is told of the
  // first. Presence comes before kind and kind before the check, as each step relies on the one
  // before.
  for (const Param& p : spec.params) {
    const json* value = arg(b.args, p.key);
    if (!value) return Reply::error(missing_key(b.command, p.key));
    if (!has_kind(*value, p.kind)) return Reply::error(wrong_type(b.command, p.key, kind_text(p.kind)));
    if (p.check)
      if (std::string error = p.check(*value); !error.empty()) return Reply::error(std::move(error));
  }
  return std::nullopt;
}

// --- dialogs ----------------------------------------------------------------------------

std::string caseless_pattern(const std::string& extension) {
  // Builds a glob that matches the extension in either case, since these patterns are
  // case-sensitive: "pdf" becomes "*.[pP][dD][fF]" and "7z" becomes "*.7[zZ]".
  std::string pattern = "*.";
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // Characters with a meaning in globs become "?", which matches any one character, so an
      // extension can't open a bracket set or match a run of text.
      pattern += '?';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

// What has to outlast open_dialog() until the user answers. It is allocated there and owned by
// on_dialog_response(), which frees it.
struct DialogCall {
  Finish finish;
  bool multiple = false;
  GtkWindow* parent = nullptr;
};

// Tells the user which chosen names were left out; the window stays usable
// meanwhile and the message closes itself on any answer.
void show_left_out_notice(GtkWindow* parent, const std::vector<std::string>& left_out) {
  // The text goes through "%s" because it holds file names: a percent sign in one would otherwise
  // be read as a format directive.
  GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                          GTK_BUTTONS_OK, "%s", left_out_notice(left_out).c_str());
  gtk_window_set_title(GTK_WINDOW(box), "Vornelo PDF");
  // The handler's first argument is the box itself, so gtk_widget_destroy can be connected
  // directly.
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(box);
}

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes over the DialogCall from the signal's raw pointer, so it is freed on return. That makes
  // this a handler for one response per dialog.
  std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  std::vector<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT && call->multiple) {
    // The caller owns both the list and its strings, hence a g_free for each name and a
    // g_slist_free for the list.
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
  // Gives up the reference taken when the dialog was created. It must follow the reading of the
  // names, as `chooser` is the same object.
  g_object_unref(dialog);
  // A cancelled dialog arrives here with no names, and takes the same path to the page as a choice
  // does.
  DialogAnswer answer = dialog_answer(chosen, call->multiple);
  // The page gets its answer before the notice goes up, so it doesn't wait for the user to dismiss
  // the message.
  call->finish(Reply::value(answer.value));
  if (!answer.left_out.empty()) show_left_out_notice(call->parent, answer.left_out);
}

// Serves both `open` and `save`, told apart by the command name. `finish` is either called at once
// with a refusal or moved into the DialogCall; the page would wait forever if a path did neither.
void open_dialog(const Builtin& b, Finish finish) {
  GtkApp& app = b.app;
  const std::string& command = b.command;
  const json& args = b.args;
  const bool save = command == "save";
  // Missing or null options count as an empty map, which gives a plain dialog; a value of another
  // type, such as a string, is refused.
  json options = json::object();
  if (const json* o = arg(args, "options")) {
    if (o->is_object())
      options = *o;
    else if (!o->is_null())
      return finish(Reply::error(wrong_type(command, "options", "a map")));
  }
  // Reads an option leniently: missing or not a boolean means false. text() below likewise gives
  // an empty string, so a mistyped option falls back to its default instead of failing the call.
  auto flag = [&](const char* key) {
    auto it = options.find(key);
    return it != options.end() && it->is_boolean() && it->get<bool>();
  };
  auto text = [&](const char* key) -> std::string {
    auto it = options.find(key);
    return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // A save picks one file name, so both options are ignored for it.
  const bool directory = !save && flag("directory");
  const bool multiple = !save && flag("multiple");
  std::string title = text("title");
  if (title.empty()) title = save ? "Save" : directory ? "Choose a folder" : "Open";

  GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  // The command has no window target, so refusal() hasn't checked the parent. The null labels
  // leave the button texts to GTK. The reference returned here is released in
  // on_dialog_response().
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(title.c_str(), app.main().window, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  // The answer is read back as file names, which a remote location might not have.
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
          // A lone "*" must bypass caseless_pattern(), which would turn it into "*.?" and so show
          // just the files with a one-character extension.
          gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : caseless_pattern(ext).c_str());
        }
      gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
    }
  }

  if (std::string start = text("defaultPath"); !start.empty()) {
    namespace fs = std::filesystem;
    // With an error code, a path that can't be examined counts as not being a directory or file;
    // the throwing overloads would end the call without an answer.
    std::error_code ec;
    fs::path p(start);
    if (fs::is_directory(p, ec)) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else {
      // For a save to "/home/a/report.pdf" the dialog starts in "/home/a" with "report.pdf" filled
      // in. A bare "report.pdf" has no parent, so the folder is left to GTK.
      fs::path parent = p.parent_path();
      if (!parent.empty() && fs::is_directory(parent, ec))
        gtk_file_chooser_set_current_folder(chooser, parent.c_str());
      // A save may suggest a name that doesn't exist yet; an open preselects a file only if it is
      // there.
      if (save)
        gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
      else if (fs::is_regular_file(p, ec))
        gtk_file_chooser_set_filename(chooser, p.c_str());
    }
  }

  // Made after the last early return, so no refusal can leak it or find `finish` already moved
  // from.
  auto* call = new DialogCall{std::move(finish), multiple, app.main().window};
  g_signal_connect(native, "response", G_CALLBACK(on_dialog_response), call);
  // Returns without waiting for the user. The command and arguments behind `b` may be gone by the
  // time of the answer, which is why the handler works from the DialogCall alone.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace

// The entry to the table: finds the row, refuses what can't run, then runs it. `finish` gets the
// reply before this returns, except for the dialogs, which keep it until the user answers.
void run_builtin(GtkApp& app, const std::string& plugin, const std::string& command,
                 const json& args, Finish finish) {
  const auto& table = builtins();
  auto it = std::find_if(table.begin(), table.end(),
                         [&](const BuiltinSpec& s) { return s.plugin == plugin && s.command == command; });
  // Both plugin and command must match, so a known command name under another plugin ends here
  // too.
  if (it == table.end()) return finish(Reply::error(builtin_not_found_text(command)));
  const MainWindow& main = app.main();
  // Window and view are passed as they are, null or not; refusal() turns a null into an error for
  // the commands that target it, so their handlers needn't test.
  const Builtin call{app, command, args, main.window, main.webview ? GTK_WIDGET(main.webview) : nullptr};
  if (auto refused = refusal(*it, call)) return finish(std::move(*refused));
  if (it->run_later) return it->run_later(call, std::move(finish));
  finish(it->run(call));
}

}  // namespace vno::shell
