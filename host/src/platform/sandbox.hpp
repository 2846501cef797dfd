#pragma once
// Whether the web engine's sandbox can start on this machine. The engine
// starts its web process through bubblewrap (with xdg-dbus-proxy for the
// buses), from the fixed paths it was built with, and ends the whole program
// when that fails; so it is asked for only when a trial run of bubblewrap
// makes its namespaces.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vno::platform {

// Where this system's web engine runs them from.
inline const std::filesystem::path system_bwrap = "/usr/bin/bwrap";
inline const std::filesystem::path system_dbus_proxy = "/usr/bin/xdg-dbus-proxy";

// Both programs present, and bubblewrap able to run itself with every
// namespace unshared. Error: why not, for the log.
std::expected<void, std::string> web_sandbox_usable(const std::filesystem::path& bwrap = system_bwrap,
                                                    const std::filesystem::path& dbus_proxy = system_dbus_proxy);

// The web engine's cache folder: `Cache` in the webview's own data folder
// when it has one (a portable copy), else ours in the user's cache folder.
std::filesystem::path web_cache_dir(const std::optional<std::filesystem::path>& webview_data,
                                    std::string_view identifier);

// The sandbox lets the web process write where the media framework keeps its
// plug-in registry: the folder of GST_REGISTRY, or else the user's whole
// cache folder, every other program's caches with it. The registry goes into
// `cache_dir` (the folder made for it) unless the user set one. Before any
// thread starts: it sets the environment.
void keep_media_registry_in(const std::filesystem::path& cache_dir);

}  // namespace vno::platform
