#pragma once
// Pixel images and the few codecs the PDF operations need: JPEG and PNG
// decoding, a triangle-filter resize, gray/RGB conversion, JPEG and PNG
// encoding. Encoded bytes travel as std::string, like request bodies.
#include <cstdint>
#include <functional>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vno::image {

// 8 bits per sample, rows top to bottom, samples interleaved.
enum class PixelFormat {
  gray8,        // 1 sample per pixel
  gray_alpha8,  // 2
  rgb8,         // 3
  rgba8,        // 4
  cmyk8,        // 4, as the JPEG decoder gives it (only decode_jpeg yields it)
};

int channels_of(PixelFormat format);

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelFormat format = PixelFormat::gray8;
  std::vector<std::uint8_t> pixels;  // width * height * channels_of(format) bytes
};

// Decodes JPEG bytes. Gray and colour JPEGs come back as gray8 / rgb8;
// CMYK and YCCK JPEGs come back as cmyk8 so the caller can tell and pass
// them over. The JPEG's own dimensions are kept. Error: the decoder's text.
std::expected<Image, std::string> decode_jpeg(std::string_view bytes);

// The width and height a JPEG's header declares, read without decoding.
struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
std::expected<Size, std::string> jpeg_size(std::string_view bytes);

// The most bytes a decoded image may take; a few bytes of JPEG or PNG header
// can claim 65535 x 65535, so larger ones are refused before allocation.
inline constexpr std::uint64_t max_pixel_bytes = 536'870'912;

// Decodes PNG bytes to gray8, gray_alpha8, rgb8 or rgba8 (palettes are
// expanded, 16-bit samples cut to 8, transparency chunks become alpha).
std::expected<Image, std::string> decode_png(std::string_view bytes);

// Builds an image from the first width * height * channels bytes of
// `samples`. Error when there are fewer, or a side is zero.
std::expected<Image, std::string> from_samples(std::uint32_t width, std::uint32_t height,
                                               PixelFormat format, std::string_view samples);

// Resamples to exactly width x height (each at least 1) with a triangle
// (linear) filter whose support widens when shrinking, so every source
// pixel contributes. Any format; alpha is filtered like any other sample.
Image resize_triangle(const Image& source, std::uint32_t width, std::uint32_t height);

// Luma with the sRGB weights 0.2126, 0.7152, 0.0722; alpha is dropped and
// CMYK is taken through a plain RGB conversion first. gray8 is copied.
Image to_gray8(const Image& source);
// Gray is spread over three samples, alpha dropped, CMYK converted plainly.
Image to_rgb8(const Image& source);

// Baseline JPEG at `quality` (1..100, clamped) from a gray8 or rgb8 image.
std::expected<std::string, std::string> encode_jpeg(const Image& image, int quality);

// PNG with default settings from gray8, gray_alpha8, rgb8 or rgba8.
std::expected<std::string, std::string> encode_png(const Image& image);
// The same over samples held elsewhere (width * height * channels bytes), so
// a large image needn't be copied into an Image first.
std::expected<std::string, std::string> encode_png(std::uint32_t width, std::uint32_t height,
                                                   PixelFormat format, std::string_view samples);
// The same with each row filled on demand (width * channels bytes), so an
// image made of several planes is never interleaved whole.
std::expected<std::string, std::string> encode_png_rows(
    std::uint32_t width, std::uint32_t height, PixelFormat format,
    const std::function<void(std::uint32_t y, std::uint8_t* row)>& fill_row);
// A 1-bit grey PNG straight from rows packed as PDF and PNG both pack them
// (most significant bit first, each row padded to a whole byte; 0 black),
// so a bilevel image is never spread to a byte a pixel. Short data reads
// as black, as in the 8-bit path.
std::expected<std::string, std::string> encode_png_bilevel(std::uint32_t width, std::uint32_t height,
                                                           std::string_view packed, bool invert);

}  // namespace vno::image
