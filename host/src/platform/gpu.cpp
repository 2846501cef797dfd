#include "platform/gpu.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "platform/env.hpp"

namespace vno::platform {

bool has_render_node(const std::filesystem::path& dri) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with("renderD")) continue;
    int fd = ::open(it->path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;  // present but not ours to use (permissions)
    ::close(fd);
    return true;
  }
  return false;
}

void prefer_cpu_rendering() {
  struct Setting {
    const char* name;
    const char* value;
  };
  const Setting settings[] = {
      // Compositing off matches the webview's policy without a GPU; the
      // DMA-BUF renderer is the path whose probe loads the GL driver.
      {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
      {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
      // Without a device named here WebKit opens an EGL display in the
      // program itself, on the main thread just before the page's first load,
      // only to ask it for a render node there is none of: the software GL
      // driver and its compiler load for nothing (0.15-0.3 s). A file that is
      // no DRM device leaves the web process where the probe would have: no
      // device, drawing through its surfaceless display as before.
      {"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null"},
  };
  for (const auto& s : settings) set_env_default(s.name, s.value);
}

bool webview_composites(bool gpu) {
  if (!gpu) return false;
  const auto off = env("WEBKIT_DISABLE_COMPOSITING_MODE");
  return !off || *off == "0";
}

}  // namespace vno::platform
