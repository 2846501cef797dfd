#include "build_info.hpp"

#include <nlohmann/json.hpp>

// The build system hands in the pkg-config and CMake versions of what it
// found; a build without them says nothing rather than guess.
#ifndef VNO_QPDF_VERSION
#define VNO_QPDF_VERSION ""
#endif
#ifndef VNO_JPEG_VERSION
#define VNO_JPEG_VERSION ""
#endif
#ifndef VNO_PNG_VERSION
#define VNO_PNG_VERSION ""
#endif
#ifndef VNO_GTK_VERSION
#define VNO_GTK_VERSION ""
#endif
#ifndef VNO_WEBKIT_VERSION
#define VNO_WEBKIT_VERSION ""
#endif

namespace vno {

std::vector<std::pair<std::string, std::string>> component_versions() {
  return {
      {"qpdf", VNO_QPDF_VERSION},
      {"libjpeg", VNO_JPEG_VERSION},
      {"libpng", VNO_PNG_VERSION},
      {"gtk", VNO_GTK_VERSION},
      {"webkitgtk", VNO_WEBKIT_VERSION},
  };
}

Reply cmd_component_versions(const Call&) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [name, version] : component_versions()) out[name] = version;
  return Reply{Reply::Kind::json, out.dump()};
}

}  // namespace vno
