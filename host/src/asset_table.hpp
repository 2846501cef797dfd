#pragma once
// The table the build packs into the executable: the front end's files
// (brotli-compressed), the stored configuration document and the window icon.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vno {

struct PackedAsset {
  std::string_view path;    // "/index.html", "/assets/app.js", ... sorted
  std::string_view brotli;  // the compressed bytes
  std::size_t size;         // the size once decompressed
};

// Sorted by path, so lookups can binary-search.
std::span<const PackedAsset> packed_assets();

// The stored configuration document (host/app.json) as text.
std::string_view stored_config_document();

// The 16 x 16 window icon, 8-bit RGBA, rows top to bottom.
std::span<const std::uint8_t, 1024> window_icon_rgba();

}  // namespace vno
