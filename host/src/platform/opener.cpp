#include "platform/opener.hpp"

#include <gio/gio.h>

#include <memory>

namespace vno::platform {

namespace {
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
}  // namespace

std::expected<void, std::string> open_uri_with_default_app(const std::string& uri) {
  GError* raw = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) return {};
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
