#include "platform/sandbox.hpp"

#include <glib.h>

#include <system_error>

#include "platform/env.hpp"

#include "platform/file_io.hpp"
#include "platform/process.hpp"

namespace vno::platform {

std::expected<void, std::string> web_sandbox_usable(const std::filesystem::path& bwrap,
                                                    const std::filesystem::path& dbus_proxy) {
  if (!is_file(bwrap)) return std::unexpected("bubblewrap is not installed (" + bwrap.string() + ")");
  if (!is_file(dbus_proxy)) return std::unexpected("xdg-dbus-proxy is not installed (" + dbus_proxy.string() + ")");
  // The namespaces the engine asks for; bubblewrap runs itself inside, so
  // the trial needs no other program.
  auto trial = run_process(bwrap, {"--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "--unshare-all",
                                   "--die-with-parent", bwrap.string(), "--version"});
  if (!trial) return std::unexpected("bubblewrap couldn't start: " + trial.error());
  if (trial->exit_code != 0) {
    const std::string why = trial->err.substr(0, trial->err.find('\n'));
    return std::unexpected("bubblewrap can't make its namespaces here" + (why.empty() ? "" : ": " + why));
  }
  return {};
}

std::filesystem::path web_cache_dir(const std::optional<std::filesystem::path>& webview_data,
                                    std::string_view identifier) {
  if (webview_data) return *webview_data / "Cache";
  return std::filesystem::path(g_get_user_cache_dir()) / identifier;
}

void keep_media_registry_in(const std::filesystem::path& cache_dir) {
  if (env("GST_REGISTRY")) return;
  const std::filesystem::path folder = cache_dir / "gstreamer-1.0";
  // A folder that can't be made is bound nowhere: the registry is then only
  // rebuilt in memory, and the sandbox still gets no cache of anyone else.
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  set_env_default("GST_REGISTRY", (folder / "registry.bin").c_str());
}

}  // namespace vno::platform
