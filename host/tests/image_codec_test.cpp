/*
 * Checks the image codec by round trips and by exact bytes on tiny pictures. The helpers build
 * pictures from fixed formulas, so their input is the same on each run. PNG must return the very
 * same pixels, while JPEG is held only to a mean error per byte. Bad input has to come back as an
 * error value. The resize and conversion tests feed hand-made pixels straight in, with no codec
 * between.
 */
#include "image_codec.hpp"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

using vno::image::Image;
using vno::image::PixelFormat;
namespace img = vno::image;

namespace {

// A smooth image with a little structure, so lossy round trips can be
// judged by their average error.
Image gradient(std::uint32_t w, std::uint32_t h, PixelFormat f) {
  Image out{w, h, f, {}};
  const int ch = img::channels_of(f);
  out.pixels.resize(std::size_t{w} * h * static_cast<std::size_t>(ch));
  // Each row starts one value higher and each channel 60 higher, wrapping at 256, so swapped rows
  // or channels change the bytes. With w = 5, row 0 of channel 0 reads 0, 63, 127, 191, 255. The
  // max keeps a one-pixel width from dividing by zero.
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < ch; ++c)
        out.pixels[(std::size_t{y} * w + x) * static_cast<std::size_t>(ch) + static_cast<std::size_t>(c)] =
            static_cast<std::uint8_t>((x * 255 / std::max<std::uint32_t>(w - 1, 1) + c * 60 + y) % 256);
  return out;
}

// A size mismatch only records a failure and goes on, so the loop stops at the shorter buffer. An
// empty a would give 0/0, a NaN that no less-than check accepts.
double mean_abs_diff(const Image& a, const Image& b) {
  EXPECT_EQ(a.pixels.size(), b.pixels.size());
  double sum = 0;
  for (std::size_t i = 0; i < std::min(a.pixels.size(), b.pixels.size()); ++i)
    sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
  return sum / static_cast<double>(a.pixels.size());
}

Image noise(std::uint32_t w, std::uint32_t h) {
  Image out{w, h, PixelFormat::rgb8, {}};
  out.pixels.resize(std::size_t{w} * h * 3);
  std::uint32_t s = 12345;
  for (auto& p : out.pixels) {
    // Unsigned overflow wraps, which gives the generator its modulus of 2^32. The low bits of such
    // a generator repeat in short cycles, so the top byte is taken: the first state is 3554416254
    // and the first byte 211.
    s = s * 1103515245u + 12345u;
    p = static_cast<std::uint8_t>(s >> 24);
  }
  return out;
}

}  // namespace

TEST(ImageCodec, JpegRoundTripKeepsSizeFormatAndLooks) {
  for (auto f : {PixelFormat::gray8, PixelFormat::rgb8}) {
    SCOPED_TRACE(img::channels_of(f));
    const Image source = gradient(67, 41, f);  // odd sizes exercise partial MCUs
    auto jpeg = img::encode_jpeg(source, 90);
    ASSERT_TRUE(jpeg.has_value()) << jpeg.error();
    EXPECT_EQ(jpeg->substr(0, 3), "\xFF\xD8\xFF");
    auto back = img::decode_jpeg(*jpeg);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->width, 67u);
    EXPECT_EQ(back->height, 41u);
    EXPECT_EQ(back->format, f);
    EXPECT_LT(mean_abs_diff(source, *back), 6.0);
  }
}

TEST(ImageCodec, JpegQualityTradesSizeForFidelity) {
  const Image source = noise(64, 64);
  auto low = img::encode_jpeg(source, 20);
  auto high = img::encode_jpeg(source, 95);
  ASSERT_TRUE(low && high);
  EXPECT_LT(low->size(), high->size());
  // Out-of-range qualities are clamped rather than refused.
  EXPECT_TRUE(img::encode_jpeg(source, 0).has_value());
  EXPECT_TRUE(img::encode_jpeg(source, 500).has_value());
}

TEST(ImageCodec, JpegDecodeReportsCmykAndFailsOnJunk) {
  const std::string cmyk = vno::testing::read_bytes(std::filesystem::path(VNO_TEST_DATA) / "images" / "cmyk-48x32.jpg");
  auto decoded = img::decode_jpeg(cmyk);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->format, PixelFormat::cmyk8);
  EXPECT_EQ(decoded->width, 48u);
  EXPECT_EQ(decoded->pixels.size(), 48u * 32u * 4u);

  auto good = img::encode_jpeg(gradient(32, 32, PixelFormat::rgb8), 80);
  ASSERT_TRUE(good.has_value());
  // The third case opens like a real JPEG but stops after 20 bytes. The traced size tells the
  // cases apart: 0, 10, 20 and 4.
  const std::string junk_cases[] = {"", "not a jpeg", good->substr(0, 20), "\xFF\xD8\xFF\xE0"};
  for (const auto& junk : junk_cases) {
    SCOPED_TRACE(junk.size());
    auto r = img::decode_jpeg(junk);
    EXPECT_FALSE(r.has_value());
    if (!r) {
      EXPECT_FALSE(r.error().empty());
    }
  }
}

TEST(ImageCodec, PngFromRowsAsksForEachRowOnceInOrder) {
  const Image source = gradient(5, 9, PixelFormat::gray_alpha8);
  std::vector<std::uint32_t> asked;
  auto png = img::encode_png_rows(5, 9, PixelFormat::gray_alpha8, [&](std::uint32_t y, std::uint8_t* row) {
    asked.push_back(y);
    // A row is 5 pixels of 2 bytes, so row 8 covers bytes 80 to 89, the last of the 90.
    std::copy_n(source.pixels.begin() + y * 10, 10, row);
  });
  ASSERT_TRUE(png.has_value()) << png.error();
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  auto back = img::decode_png(*png);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->pixels, source.pixels);
  EXPECT_FALSE(img::encode_png_rows(0, 3, PixelFormat::rgb8, [](std::uint32_t, std::uint8_t*) {}).has_value());
}

TEST(ImageCodec, JpegEncodeRefusesWhatItCantHold) {
  EXPECT_FALSE(img::encode_jpeg(gradient(8, 8, PixelFormat::rgba8), 80).has_value());
  // Dropping one of the 8 x 8 x 3 = 192 bytes leaves a buffer that no longer matches the stated
  // size.
  Image short_data = gradient(8, 8, PixelFormat::rgb8);
  short_data.pixels.pop_back();
  EXPECT_FALSE(img::encode_jpeg(short_data, 80).has_value());
  EXPECT_FALSE(img::encode_jpeg(Image{}, 80).has_value());
}

TEST(ImageCodec, PngRoundTripIsExactForEveryFormat) {
  for (auto f : {PixelFormat::gray8, PixelFormat::gray_alpha8, PixelFormat::rgb8, PixelFormat::rgba8}) {
    SCOPED_TRACE(img::channels_of(f));
    const Image source = gradient(19, 7, f);
    auto png = img::encode_png(source);
    ASSERT_TRUE(png.has_value()) << png.error();
    EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1A\n");
    auto back = img::decode_png(*png);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->format, f);
    EXPECT_EQ(back->width, 19u);
    EXPECT_EQ(back->pixels, source.pixels);
  }
  // 64 bytes is the right amount for 4 x 4 pixels of 4 channels, so the refusal is down to the
  // format alone.
  EXPECT_FALSE(img::encode_png(Image{4, 4, PixelFormat::cmyk8, std::vector<std::uint8_t>(64)}).has_value());
  EXPECT_FALSE(img::decode_png("\x89PNG\r\n\x1A\n garbage").has_value());
}

TEST(ImageCodec, FromSamplesTakesTheLeadingBytes) {
  std::string samples = "abcdefghijklX";  // 2 x 2 RGB needs 12; the 13th is surplus
  auto ok = img::from_samples(2, 2, PixelFormat::rgb8, samples);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(std::string(ok->pixels.begin(), ok->pixels.end()), "abcdefghijkl");
  EXPECT_FALSE(img::from_samples(2, 2, PixelFormat::rgb8, samples.substr(0, 11)).has_value());
  EXPECT_FALSE(img::from_samples(0, 2, PixelFormat::gray8, samples).has_value());
  // A size whose samples could never fit in memory is refused before allocating.
  EXPECT_FALSE(img::from_samples(60000, 60000, PixelFormat::rgb8, samples).has_value());
}

TEST(ImageCodec, TriangleResize) {
  // A flat image stays flat at any size.
  Image flat{40, 30, PixelFormat::rgb8, std::vector<std::uint8_t>(40 * 30 * 3, 77)};
  // Shrinking, a single pixel, the same size and enlarging. Exactly 77 must come out everywhere,
  // so the filter weights have to add up to one even at the borders, where part of the kernel
  // falls outside.
  for (auto [w, h] : {std::pair{13u, 7u}, {1u, 1u}, {40u, 30u}, {97u, 61u}}) {
    SCOPED_TRACE(w);
    Image r = img::resize_triangle(flat, w, h);
    EXPECT_EQ(r.width, w);
    EXPECT_EQ(r.height, h);
    ASSERT_EQ(r.pixels.size(), std::size_t{w} * h * 3);
    for (auto p : r.pixels) ASSERT_EQ(p, 77);
  }

  // Halving averages neighbours with the widened kernel; it never picks
  // single samples, so a 0/255 checkerboard comes out mid-gray.
  Image checker{8, 8, PixelFormat::gray8, {}};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) checker.pixels.push_back((x + y) % 2 ? 255 : 0);
  Image half = img::resize_triangle(checker, 4, 4);
  // Only the four inner pixels are checked, as their kernel lies wholly inside the picture. A
  // triangle of twice the width weighs four neighbours 1, 3, 3, 1 out of 8, so alternating 0 and
  // 255 come to about 127.
  for (std::uint32_t y = 1; y < 3; ++y)
    for (std::uint32_t x = 1; x < 3; ++x) EXPECT_NEAR(half.pixels[y * 4 + x], 128, 20);

  // Enlarging a two-pixel ramp interpolates linearly between the ends.
  Image ramp{2, 1, PixelFormat::gray8, {0, 200}};
  // By linear interpolation, output 2 has its centre at 2.5 / 4 = 0.625, an eighth of the way
  // between the source centres 0.5 and 1.5, giving 25. The outermost outputs lie beyond those
  // centres and keep the end values.
  Image wide = img::resize_triangle(ramp, 8, 1);
  for (std::uint32_t x = 1; x < 8; ++x) EXPECT_GE(wide.pixels[x], wide.pixels[x - 1]);
  EXPECT_EQ(wide.pixels.front(), 0);
  EXPECT_EQ(wide.pixels.back(), 200);

  // Zero target sides are raised to one.
  Image tiny = img::resize_triangle(flat, 0, 0);
  EXPECT_EQ(tiny.width, 1u);
  EXPECT_EQ(tiny.height, 1u);
}

TEST(ImageCodec, Conversions) {
  Image rgb{3, 1, PixelFormat::rgb8, {255, 0, 0, 0, 255, 0, 10, 20, 30}};
  // The third pixel gives 2.126 + 14.304 + 2.166 = 18.596, so rounding to nearest would give 19
  // where 18 is wanted.
  Image gray = img::to_gray8(rgb);
  ASSERT_EQ(gray.format, PixelFormat::gray8);
  // sRGB luma weights 0.2126, 0.7152, 0.0722, rounded down.
  EXPECT_EQ(gray.pixels, (std::vector<std::uint8_t>{54, 182, 18}));

  // Alpha is dropped, not blended: the second pixel is fully transparent and still keeps its 200.
  Image ga{2, 1, PixelFormat::gray_alpha8, {10, 255, 200, 0}};
  EXPECT_EQ(img::to_gray8(ga).pixels, (std::vector<std::uint8_t>{10, 200}));
  EXPECT_EQ(img::to_rgb8(ga).pixels, (std::vector<std::uint8_t>{10, 10, 10, 200, 200, 200}));

  Image rgba{1, 1, PixelFormat::rgba8, {1, 2, 3, 4}};
  EXPECT_EQ(img::to_rgb8(rgba).pixels, (std::vector<std::uint8_t>{1, 2, 3}));

  // Zero means no ink, so the first pixel is white and the second, with full black ink alone, is
  // black.
  Image cmyk{2, 1, PixelFormat::cmyk8, {0, 0, 0, 0, 0, 0, 0, 255}};
  EXPECT_EQ(img::to_rgb8(cmyk).pixels, (std::vector<std::uint8_t>{255, 255, 255, 0, 0, 0}));
  EXPECT_EQ(img::to_gray8(cmyk).pixels, (std::vector<std::uint8_t>{255, 0}));
}
