#pragma once
// Hands a link or a folder to the desktop's default handler (browser, mail
// program, file manager) through GIO, which also goes through the desktop
// portal inside a sandbox. Nothing runs through a shell.
#include <expected>
#include <functional>
#include <string>

namespace vno::platform {

// Launches the default handler for `uri` without waiting for it; the error
// is the system's reason.
using UriOpener = std::function<std::expected<void, std::string>(const std::string& uri)>;

std::expected<void, std::string> open_uri_with_default_app(const std::string& uri);

// The file: URI of a local path (made absolute against the current folder).
std::expected<std::string, std::string> file_uri_for(const std::string& path);

}  // namespace vno::platform
