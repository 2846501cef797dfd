#pragma once
// Whether the machine has a GPU the webview can draw with: a DRM render node
// it may open. Without one, WebKit's GPU paths run on a software GL driver.
#include <filesystem>

namespace vno::platform {

// A render node (renderD*) under `dri` that this process can open for reading and writing.
bool has_render_node(const std::filesystem::path& dri = "/dev/dri");

// For a machine without a render node, before the web engine loads: WebKit
// reads these at start-up and otherwise sets up EGL on the software GL driver
// in the program and again in its web process, only to probe GPU paths the
// webview never takes there, and to look for a render node in the program.
// A value the user set already stays.
void prefer_cpu_rendering();

// Whether the webview composites its layers, which is what draws CSS blur:
// not without a GPU, where the window turns hardware acceleration off, nor
// when WEBKIT_DISABLE_COMPOSITING_MODE holds anything but "0" (WebKit's own
// reading of it). The page draws solid surfaces where this is false.
bool webview_composites(bool gpu);

}  // namespace vno::platform
