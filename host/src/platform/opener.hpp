#pragma once
// Hands a link or a folder to the desktop's default handler (browser, mail
// program, file manager) through GIO, which also goes through the desktop
// portal inside a sandbox. Nothing runs through a shell.
#include <gio/gio.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace vno::platform {

// Launches the default handler for `uri` without waiting for it; the error
// is the system's reason.
using UriOpener = std::function<std::expected<void, std::string>(const std::string& uri)>;

std::expected<void, std::string> open_uri_with_default_app(const std::string& uri);

struct LaunchContextUnref {
  void operator()(GAppLaunchContext* c) const { g_object_unref(c); }
};
using LaunchContextPtr = std::unique_ptr<GAppLaunchContext, LaunchContextUnref>;

// What a program the desktop starts for us runs with: the environment the
// user gave us, without what we set for ourselves (our web engine's
// settings), which a browser started for a link must not take on.
LaunchContextPtr launch_context_for_others();

// The file: URI of a local path (made absolute against the current folder).
std::expected<std::string, std::string> file_uri_for(const std::string& path);

}  // namespace vno::platform
