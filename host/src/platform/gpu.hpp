#pragma once
// Whether the machine has a GPU the webview can draw with: a DRM render node
// it may open. Without one, WebKit's GPU paths run on a software GL driver.
#include <filesystem>

namespace vno::platform {

// A render node (renderD*) under `dri` that this process can open for reading and writing.
bool has_render_node(const std::filesystem::path& dri = "/dev/dri");

}  // namespace vno::platform
