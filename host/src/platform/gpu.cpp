#include "platform/gpu.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <system_error>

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
  // Compositing off matches the webview's policy without a GPU; the DMA-BUF
  // renderer is the path whose probe loads the GL driver.
  for (const char* name : {"WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_DISABLE_DMABUF_RENDERER"})
    ::setenv(name, "1", 0);
}

}  // namespace vno::platform
