#pragma once
// Image extraction: every image the pages of a PDF use, written once into a
// folder, JPEG and JPEG 2000 as their own bytes, everything else as PNG.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "dispatch.hpp"

namespace vno {

struct ExtractResult {
  std::uint64_t saved = 0;
  std::uint64_t skipped = 0;
  std::vector<std::string> files;  // in writing order
};

nlohmann::ordered_json to_json(const ExtractResult& result);

// Command `extract_images`: raw PDF body; headers x-out-dir, x-stem.
Reply cmd_extract_images(const Call& call);

// The extraction itself; runs on the blocking pool.
std::expected<ExtractResult, std::string> extract_images_to_folder(std::string_view pdf,
                                                                   const std::string& folder,
                                                                   const std::string& stem);

// The stem used in file names: never holds a path separator, a control
// character or a character that file systems refuse; never empty.
std::string sanitize_stem(std::string_view stem);

namespace extract {

// One byte per sample from packed rows of `bits` bits (1, 2, 4, 8 or 16);
// `scale` spreads values under 8 bits over 0..255. Short data (at least
// half the expected size) is padded with zeros.
std::optional<std::string> unpack_samples(std::string_view data, std::uint32_t width,
                                          std::uint32_t height, unsigned samples_per_pixel,
                                          long long bits, bool scale);
// The same taking the decoded data: 8-bit samples are the data itself, so
// they are kept rather than copied (a large image is then held once).
std::optional<std::string> unpack_samples(std::string&& data, std::uint32_t width, std::uint32_t height,
                                          unsigned samples_per_pixel, long long bits, bool scale);

std::string invert_bytes(std::string_view bytes);
std::string cmyk_to_rgb(std::string_view cmyk);

}  // namespace extract
}  // namespace vno
