#include "platform/opener.hpp"

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/env.hpp"

extern char** environ;

namespace vno::platform {

namespace {
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
}  // namespace

LaunchContextPtr launch_context_for_others() {
  LaunchContextPtr context(g_app_launch_context_new());
  const auto initial = initial_environment();
  if (!initial) return context;
  // "NAME=value" as its name and value; none for an entry without "=".
  const auto split = [](std::string_view entry) -> std::optional<std::pair<std::string, std::string>> {
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return std::pair{std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1))};
  };
  std::unordered_map<std::string, std::string> given;
  for (const auto& entry : *initial) {
    if (auto kv = split(entry)) given.insert(std::move(*kv));
  }
  // What we set or changed for ourselves goes back to what we were given.
  // What went since start (a start-up notice id GTK has taken) stays gone.
  for (char** at = environ; at && *at; ++at) {
    const auto kv = split(*at);
    if (!kv) continue;
    const auto was = given.find(kv->first);
    if (was == given.end())
      g_app_launch_context_unsetenv(context.get(), kv->first.c_str());
    else if (was->second != kv->second)
      g_app_launch_context_setenv(context.get(), kv->first.c_str(), was->second.c_str());
  }
  return context;
}

std::expected<void, std::string> open_uri_with_default_app(const std::string& uri) {
  GError* raw = nullptr;
  // A browser this starts is no part of our web engine: it gets the
  // environment the user gave us, without the engine's settings.
  auto context = launch_context_for_others();
  if (g_app_info_launch_default_for_uri(uri.c_str(), context.get(), &raw)) return {};
  ErrorPtr err(raw);
  return std::unexpected(err ? std::string(err->message) : std::string("the link could not be opened"));
}

std::expected<std::string, std::string> file_uri_for(const std::string& path) {
  gchar* absolute = g_canonicalize_filename(path.c_str(), nullptr);
  GError* raw = nullptr;
  gchar* uri = g_filename_to_uri(absolute, nullptr, &raw);
  g_free(absolute);
  if (!uri) {
    ErrorPtr err(raw);
    return std::unexpected(err ? std::string(err->message) : std::string("invalid path"));
  }
  std::string out(uri);
  g_free(uri);
  return out;
}

}  // namespace vno::platform
