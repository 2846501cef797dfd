/*
 * Decides whether a call may run and splits its key into plug-in and command. The origin is tested
 * first, because a key from a foreign page is never looked up and keeps zero grants. For a local
 * page the whole key is searched in one sorted table fixed at compile time, and the window label
 * has to match as well. Program commands aren't in that table, so they pass on origin and window
 * alone. Nothing here holds changing state, so each answer depends only on the arguments.
 */
#include "permissions.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "text.hpp"

namespace vno {

namespace {

using namespace std::literals;

// The built-in commands the page may call: the core plug-ins' default sets,
// the two file dialogs, and the window buttons the title bar needs. Kept in
// ascending byte order for binary search.
constexpr std::array<std::string_view, 100> kGranted = {
    "plugin:app|bundle_type"sv,
    "plugin:app|identifier"sv,
    "plugin:app|name"sv,
    "plugin:app|register_listener"sv,
    "plugin:app|remove_listener"sv,
    "plugin:app|shell_version"sv,
    "plugin:app|supports_multiple_windows"sv,
    "plugin:app|version"sv,
    "plugin:dialog|open"sv,
    "plugin:dialog|save"sv,
    "plugin:event|emit"sv,
    "plugin:event|emit_to"sv,
    "plugin:event|listen"sv,
    "plugin:event|unlisten"sv,
    "plugin:image|from_bytes"sv,
    "plugin:image|from_path"sv,
    "plugin:image|new"sv,
    "plugin:image|rgba"sv,
    "plugin:image|size"sv,
    "plugin:menu|append"sv,
    "plugin:menu|create_default"sv,
    "plugin:menu|get"sv,
    "plugin:menu|insert"sv,
    "plugin:menu|is_checked"sv,
    "plugin:menu|is_enabled"sv,
    "plugin:menu|items"sv,
    "plugin:menu|new"sv,
    "plugin:menu|popup"sv,
    "plugin:menu|prepend"sv,
    "plugin:menu|remove"sv,
    "plugin:menu|remove_at"sv,
    "plugin:menu|set_accelerator"sv,
    "plugin:menu|set_as_app_menu"sv,
    "plugin:menu|set_as_help_menu_for_nsapp"sv,
    "plugin:menu|set_as_window_menu"sv,
    "plugin:menu|set_as_windows_menu_for_nsapp"sv,
    "plugin:menu|set_checked"sv,
    "plugin:menu|set_enabled"sv,
    "plugin:menu|set_icon"sv,
    "plugin:menu|set_text"sv,
    "plugin:menu|text"sv,
    "plugin:path|basename"sv,
    "plugin:path|dirname"sv,
    "plugin:path|extname"sv,
    "plugin:path|is_absolute"sv,
    "plugin:path|join"sv,
    "plugin:path|normalize"sv,
    "plugin:path|resolve"sv,
    "plugin:path|resolve_directory"sv,
    "plugin:resources|close"sv,
    "plugin:tray|get_by_id"sv,
    "plugin:tray|new"sv,
    "plugin:tray|remove_by_id"sv,
    "plugin:tray|set_icon"sv,
    "plugin:tray|set_icon_as_template"sv,
    "plugin:tray|set_icon_with_as_template"sv,
    "plugin:tray|set_menu"sv,
    "plugin:tray|set_show_menu_on_left_click"sv,
    "plugin:tray|set_temp_dir_path"sv,
    "plugin:tray|set_title"sv,
    "plugin:tray|set_tooltip"sv,
    "plugin:tray|set_visible"sv,
    "plugin:webview|get_all_webviews"sv,
    "plugin:webview|internal_toggle_devtools"sv,
    "plugin:webview|webview_position"sv,
    "plugin:webview|webview_size"sv,
    "plugin:window|activity_name"sv,
    "plugin:window|available_monitors"sv,
    "plugin:window|close"sv,
    "plugin:window|current_monitor"sv,
    "plugin:window|cursor_position"sv,
    "plugin:window|destroy"sv,
    "plugin:window|get_all_windows"sv,
    "plugin:window|inner_position"sv,
    "plugin:window|inner_size"sv,
    "plugin:window|internal_toggle_maximize"sv,
    "plugin:window|is_always_on_top"sv,
    "plugin:window|is_closable"sv,
    "plugin:window|is_decorated"sv,
    "plugin:window|is_enabled"sv,
    "plugin:window|is_focused"sv,
    "plugin:window|is_fullscreen"sv,
    "plugin:window|is_maximizable"sv,
    "plugin:window|is_maximized"sv,
    "plugin:window|is_minimizable"sv,
    "plugin:window|is_minimized"sv,
    "plugin:window|is_resizable"sv,
    "plugin:window|is_visible"sv,
    "plugin:window|minimize"sv,
    "plugin:window|monitor_from_point"sv,
    "plugin:window|outer_position"sv,
    "plugin:window|outer_size"sv,
    "plugin:window|primary_monitor"sv,
    "plugin:window|scale_factor"sv,
    "plugin:window|scene_identifier"sv,
    "plugin:window|set_fullscreen"sv,
    "plugin:window|start_dragging"sv,
    "plugin:window|theme"sv,
    "plugin:window|title"sv,
    "plugin:window|toggle_maximize"sv,
};

// Binary search gives wrong answers on an unsorted table, so a misplaced entry stops the build. It
// also catches an array size set too high: the unfilled slots would be empty views at the end,
// which sort before everything else.
static_assert(std::is_sorted(kGranted.begin(), kGranted.end()));

// Granted both by the window's default set and on its own.
constexpr std::string_view kTwiceGranted = "plugin:window|is_maximized";

// The label is compared byte for byte, so "Main" would get no grants.
constexpr std::string_view kOnlyWindow = "main";
constexpr std::string_view kBuiltinPrefix = "plugin:";

// Matches the whole key exactly: no wildcard, no prefix and no case folding.
// "plugin:window|minimize" is found, "plugin:window|Minimize" is not.
bool granted(std::string_view key) {
  return std::binary_search(kGranted.begin(), kGranted.end(), key);
}

// Quotes the full key, plug-in part included, while the not-found text carries just the command
// name.
std::string refusal(std::string_view key) {
  return "Command " + std::string(key) + " not allowed by ACL";
}

}  // namespace

// The span points at a constant with static storage, so callers may keep it.
std::span<const std::string_view> granted_command_keys() { return kGranted; }

bool is_own_origin(std::string_view origin) {
  constexpr std::string_view sep = "://";
  auto at = origin.find(sep);
  // Text without a separator, such as the "null" browsers send for an opaque origin, or an empty
  // string, is foreign.
  if (at == std::string_view::npos) return false;
  std::string_view scheme = origin.substr(0, at);
  std::string_view rest = origin.substr(at + sep.size());
  // With no path, query or fragment the search gives npos, and substr then takes the whole rest.
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  // Scheme and host are case-insensitive in URLs; a port or user part makes
  // it another origin.
  return text::ascii_iequal(scheme, "vno") && text::ascii_iequal(host, "localhost");
}

// Doesn't look at the origin itself; check calls it for local pages only, and any other caller has
// to test that first.
int PermissionAuthority::grants_for(std::string_view key, std::string_view window_label) const {
  if (window_label != kOnlyWindow || !granted(key)) return 0;
  // The table holds each key once, so the second grant is added here. The count matters to readers
  // of CallTarget::grants; check itself only tests for zero.
  return key == kTwiceGranted ? 2 : 1;
}

std::expected<CallTarget, std::string> PermissionAuthority::check(std::string_view key,
                                                                  std::string_view origin,
                                                                  std::string_view window_label) const {
  const bool local = is_own_origin(origin);
  // Zero for a foreign page, which is what makes the refusal below cover it for both kinds of
  // command.
  const int grants = local ? grants_for(key, window_label) : 0;

  CallTarget target;
  if (key.size() >= kBuiltinPrefix.size() && key.starts_with(kBuiltinPrefix)) {
    target.builtin = true;
    std::string_view rest = key.substr(kBuiltinPrefix.size());
    auto bar = rest.find('|');
    // "plugin:window|minimize" gives plug-in "window" and command "minimize". Without a bar, npos
    // makes the whole rest the plug-in and the command stays empty.
    target.plugin = std::string(rest.substr(0, bar));
    if (bar != std::string_view::npos) {
      std::string_view command = rest.substr(bar + 1);
      // A second bar ends the command name. The grant was looked up with the full key, so cutting
      // the name here can't turn an ungranted key into a granted one.
      target.command = std::string(command.substr(0, command.find('|')));
    }
  } else {
    target.command = std::string(key);
  }

  // Built-in commands always need a grant; the program's own commands only
  // from a page that isn't ours, where they can never have one.
  if ((target.builtin || !local) && grants == 0) return std::unexpected(refusal(key));
  // A program command from another window of our own pages: only "main"
  // exists, and nothing from elsewhere reaches the bridge.
  if (!target.builtin && window_label != kOnlyWindow) return std::unexpected(refusal(key));
  // Set only once both refusals are passed: at least 1 for a built-in command, 0 for a program
  // command.
  target.grants = grants;
  return target;
}

std::string builtin_not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

}  // namespace vno
