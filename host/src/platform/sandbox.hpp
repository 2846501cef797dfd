#pragma once
// Whether the web engine's sandbox can start on this machine. The engine
// starts its web process through bubblewrap (with xdg-dbus-proxy for the
// buses), from the fixed paths it was built with, and ends the whole program
// when that fails; so it is asked for only when a trial run of bubblewrap
// makes its namespaces.
#include <expected>
#include <filesystem>
#include <string>

namespace vno::platform {

// Where this system's web engine runs them from.
inline const std::filesystem::path system_bwrap = "/usr/bin/bwrap";
inline const std::filesystem::path system_dbus_proxy = "/usr/bin/xdg-dbus-proxy";

// Both programs present, and bubblewrap able to run itself with every
// namespace unshared. Error: why not, for the log.
std::expected<void, std::string> web_sandbox_usable(const std::filesystem::path& bwrap = system_bwrap,
                                                    const std::filesystem::path& dbus_proxy = system_dbus_proxy);

}  // namespace vno::platform
