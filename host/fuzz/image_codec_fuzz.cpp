// The image decoders on outside bytes, and the encoders and conversions on
// whatever they decode.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "image_codec.hpp"

namespace {
void exercise(const vno::image::Image& img) {
  (void)vno::image::encode_png(img);
  (void)vno::image::encode_jpeg(img, 60);
  auto gray = vno::image::to_gray8(img);
  auto rgb = vno::image::to_rgb8(img);
  (void)vno::image::encode_png(gray);
  (void)vno::image::resize_triangle(rgb, img.width / 2 + 1, img.height / 3 + 1);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      (void)vno::image::jpeg_size(bytes);
      if (auto img = vno::image::decode_jpeg(bytes); img && img->width * img->height <= (1u << 20)) exercise(*img);
      break;
    case 1:
      if (auto img = vno::image::decode_png(bytes); img && img->width * img->height <= (1u << 20)) exercise(*img);
      break;
    default: {
      // Raw samples as a page hands them over: a small size from two bytes.
      if (bytes.size() < 3) return 0;
      const std::uint32_t w = static_cast<std::uint8_t>(bytes[0]) + 1, h = static_cast<std::uint8_t>(bytes[1]) + 1;
      const auto format = static_cast<vno::image::PixelFormat>(static_cast<std::uint8_t>(bytes[2]) % 4);
      if (auto img = vno::image::from_samples(w, h, format, bytes.substr(3))) exercise(*img);
    }
  }
  return 0;
}
