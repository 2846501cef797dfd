#include "platform/sandbox.hpp"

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

}  // namespace vno::platform
