#pragma once
// Which of the shell's built-in commands the page may call, and the check
// every call from the page passes before it runs.
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace vno {

// The granted built-in command keys ("plugin:window|minimize", ...), in
// ascending byte order.
std::span<const std::string_view> granted_command_keys();

// True when `origin` (the request's Origin header or the page URL) is the
// program's own: scheme `vno`, host `localhost`.
bool is_own_origin(std::string_view origin);

struct CallTarget {
  bool builtin = false;
  std::string plugin;   // built-in: the plug-in name (may be empty)
  std::string command;  // built-in: the command name; program: the full key
  int grants = 0;       // matching grants (a program command from our page: 0)
};

// The permission authority held by the application context.
class PermissionAuthority {
 public:
  // The gate, in order: origin, grant lookup for built-in commands, split.
  // Refusal: "Command {key} not allowed by ACL".
  std::expected<CallTarget, std::string> check(std::string_view key, std::string_view origin,
                                               std::string_view window_label) const;
  // How many grants the key holds for a local page in the given window.
  int grants_for(std::string_view key, std::string_view window_label) const;
};

// The refusal for a built-in command no plug-in answers:
// "Command {command} not found" (command name only).
std::string builtin_not_found_text(std::string_view command);

}  // namespace vno
