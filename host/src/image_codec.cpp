/*
 * Converts between compressed JPEG or PNG bytes and plain 8-bit pixel buffers, and resizes or
 * recolours those buffers. Decoders and `from_samples` produce an `Image` whose rows are packed
 * without padding; the resize and colour steps take one and return a new one, and the encoders
 * turn it back into a byte string. Pixel size comes from `channels_of`, and `max_pixel_bytes` is
 * checked before a decoded or copied buffer is allocated. Failures inside libjpeg and libpng's row
 * writer arrive by `longjmp`, so each such call sequence runs in a small function whose lasting
 * state belongs to its caller. Those functions report a bool, which the public functions turn into
 * an error text.
 */
#include "image_codec.hpp"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace vno::image {

namespace {

// Widening `w` first makes the whole product 64-bit. An RGB image of 70000 x 70000 gives
// 14,700,000,000, which 32-bit arithmetic would wrap to a small number that passes a size limit.
std::uint64_t byte_count(std::uint32_t w, std::uint32_t h, PixelFormat f) {
  return std::uint64_t{w} * h * static_cast<std::uint64_t>(channels_of(f));
}

// libjpeg reports fatal errors through error_exit, which must not return.
// We jump back to the setjmp in the calling function; the frames between
// are libjpeg's C code, and the caller's frame holds no objects whose
// destructors the jump would skip.
struct JpegError {
  // Must stay the first member: libjpeg only holds a pointer to `mgr`, and `jpeg_error_exit` casts
  // that pointer back to the whole `JpegError`.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Formats the text before jumping, while the error codes in `cinfo` are still those of this
// failure. The jump makes the pending `setjmp` return 1, which leads into the cleanup branch of
// the calling function.
void jpeg_error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Warnings (corrupt data the decoder can step over) stay silent: the host
// writes nothing to the console.
void jpeg_silent_output(j_common_ptr) {}

// libjpeg's error manager, made to jump back and to print nothing.
jpeg_error_mgr* quiet_errors(JpegError& err) {
  // Fills in the complete handler table, so the two replacements below have to come after it.
  jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_error_exit;
  err.mgr.output_message = jpeg_silent_output;
  // An empty message lets the callers tell that libjpeg gave no text and use their own fallback.
  err.message[0] = '\0';
  return &err.mgr;
}

// Lives on the heap, owned by the public function. Locals changed after `setjmp` have
// indeterminate values once `longjmp` returns there, while this state keeps its contents, and its
// destructor still runs normally.
struct JpegDecodeState {
  jpeg_decompress_struct cinfo;
  JpegError err;
  Image out;
  bool too_large = false;
};

// Returns false with err.message set on a libjpeg error. Kept free of C++
// objects with destructors in its own frame because of the longjmp.
bool jpeg_decode_into(JpegDecodeState& s, const unsigned char* data, unsigned long size) {
  // The error manager and the jump target must both be in place before `jpeg_create_decompress`,
  // because creation itself can already fail.
  s.cinfo.err = quiet_errors(s.err);
  if (setjmp(s.err.jump)) {
    // Also reached when creation failed early: `make_unique` zeroed the state, so without a memory
    // manager there is nothing for libjpeg to release.
    jpeg_destroy_decompress(&s.cinfo);
    return false;
  }
  jpeg_create_decompress(&s.cinfo);
  // A progressive JPEG keeps every coefficient of the image while it
  // decodes; past this the decoder fails instead of growing.
  s.cinfo.mem->max_memory_to_use = static_cast<long>(max_pixel_bytes);
  // libjpeg reads straight from `data` without copying it, so the caller's bytes have to outlive
  // the decode.
  jpeg_mem_src(&s.cinfo, data, size);
  // TRUE demands an actual image: a stream that holds only tables ends in `error_exit` rather than
  // a return code to check.
  jpeg_read_header(&s.cinfo, TRUE);
  // The output space is chosen from the stored one. libjpeg turns YCCK into CMYK but neither of
  // them into RGB, so four-channel files stay CMYK and `to_rgb8` or `to_gray8` converts them
  // later.
  switch (s.cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
      s.cinfo.out_color_space = JCS_GRAYSCALE;
      s.out.format = PixelFormat::gray8;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      s.cinfo.out_color_space = JCS_CMYK;
      s.out.format = PixelFormat::cmyk8;
      break;
    default:
      s.cinfo.out_color_space = JCS_RGB;
      s.out.format = PixelFormat::rgb8;
      break;
  }
  // Computes the output size from the settings above without starting the decoder, so the limit is
  // tested before the decoder's working memory and the pixel buffer are allocated.
  jpeg_calc_output_dimensions(&s.cinfo);
  if (s.cinfo.output_width == 0 || s.cinfo.output_height == 0 ||
      byte_count(s.cinfo.output_width, s.cinfo.output_height, s.out.format) > max_pixel_bytes) {
    // libjpeg reported nothing here and the message is empty, so this flag is what lets
    // `decode_jpeg` name the real reason.
    s.too_large = true;
    jpeg_destroy_decompress(&s.cinfo);
    return false;
  }
  jpeg_start_decompress(&s.cinfo);
  s.out.width = s.cinfo.output_width;
  s.out.height = s.cinfo.output_height;
  // `output_components` follows the chosen output space: 1, 3 or 4. A 100 pixel wide RGB image has
  // rows of 300 bytes.
  const std::size_t stride = std::size_t{s.out.width} * static_cast<std::size_t>(s.cinfo.output_components);
  s.out.pixels.resize(stride * s.out.height);
  // `jpeg_read_scanlines` advances `output_scanline` itself, so the row pointer is worked out anew
  // on each turn and the loop needs no counter.
  while (s.cinfo.output_scanline < s.cinfo.output_height) {
    JSAMPROW row = s.out.pixels.data() + stride * s.cinfo.output_scanline;
    jpeg_read_scanlines(&s.cinfo, &row, 1);
  }
  jpeg_finish_decompress(&s.cinfo);
  jpeg_destroy_decompress(&s.cinfo);
  return true;
}

struct JpegHeaderState {
  jpeg_decompress_struct cinfo;
  JpegError err;
  Size size;
};

// Stops after the header, so no pixels are decoded and no size limit applies: a size reported here
// may still be refused by `decode_jpeg`.
bool jpeg_header_into(JpegHeaderState& s, const unsigned char* data, unsigned long size) {
  s.cinfo.err = quiet_errors(s.err);
  if (setjmp(s.err.jump)) {
    jpeg_destroy_decompress(&s.cinfo);
    return false;
  }
  jpeg_create_decompress(&s.cinfo);
  jpeg_mem_src(&s.cinfo, data, size);
  jpeg_read_header(&s.cinfo, TRUE);
  s.size = {s.cinfo.image_width, s.cinfo.image_height};
  jpeg_destroy_decompress(&s.cinfo);
  return true;
}

struct JpegEncodeState {
  jpeg_compress_struct cinfo;
  JpegError err;
  // Allocated by libjpeg with `malloc` because it starts out null; `jpeg_destroy_compress` does
  // not free it, so that is left to `encode_jpeg`.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
};

bool jpeg_encode_into(JpegEncodeState& s, const Image& image, int quality) {
  s.cinfo.err = quiet_errors(s.err);
  if (setjmp(s.err.jump)) {
    jpeg_destroy_compress(&s.cinfo);
    return false;
  }
  jpeg_create_compress(&s.cinfo);
  jpeg_mem_dest(&s.cinfo, &s.buffer, &s.size);
  s.cinfo.image_width = image.width;
  s.cinfo.image_height = image.height;
  // `encode_jpeg` has already refused other formats, so whatever is not gray is RGB with three
  // bytes a pixel.
  const bool gray = image.format == PixelFormat::gray8;
  s.cinfo.input_components = gray ? 1 : 3;
  s.cinfo.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
  // Derives its defaults from `in_color_space`, so that must be set first. It also resets the
  // quantisation tables, so the quality has to come after it.
  jpeg_set_defaults(&s.cinfo);
  // TRUE limits the table entries to 8 bits, which keeps the output baseline JPEG even at the
  // lowest qualities.
  jpeg_set_quality(&s.cinfo, quality, TRUE);
  jpeg_start_compress(&s.cinfo, TRUE);
  const std::size_t stride = std::size_t{image.width} * static_cast<std::size_t>(s.cinfo.input_components);
  while (s.cinfo.next_scanline < s.cinfo.image_height) {
    // libjpeg takes non-const rows but only reads them.
    JSAMPROW row = const_cast<JSAMPLE*>(image.pixels.data() + stride * s.cinfo.next_scanline);
    jpeg_write_scanlines(&s.cinfo, &row, 1);
  }
  // Flushes the remaining data and stores the final pointer and length in `s.buffer` and `s.size`;
  // they are not to be read before this.
  jpeg_finish_compress(&s.cinfo);
  jpeg_destroy_compress(&s.cinfo);
  return true;
}

// One output sample's source window and normalised weights.
struct Taps {
  // Weight `k` belongs to source sample `first + k`.
  std::uint32_t first = 0;
  std::vector<float> weights;
};

// Builds, for each output sample, the source samples under a triangle centred on it. Shrinking 4
// to 2 gives ratio 2: sample 0 has its centre at 1.0 and covers sources 0 to 2 with raw weights
// 0.75, 0.75 and 0.25, which become 3/7, 3/7 and 1/7. `src` must be at least 1, or the clamps
// below get crossed bounds.
std::vector<Taps> triangle_taps(std::uint32_t src, std::uint32_t dst) {
  std::vector<Taps> taps(dst);
  const float ratio = static_cast<float>(src) / static_cast<float>(dst);
  const float scale = std::max(ratio, 1.0f);  // widen the kernel when shrinking
  const float support = scale;
  for (std::uint32_t i = 0; i < dst; ++i) {
    // Pixel centres lie at half positions. Without the 0.5 the result would shift towards one
    // edge.
    const float center = (static_cast<float>(i) + 0.5f) * ratio;
    auto left = static_cast<std::int64_t>(std::floor(center - support));
    auto right = static_cast<std::int64_t>(std::ceil(center + support));
    left = std::clamp<std::int64_t>(left, 0, std::int64_t{src} - 1);
    // Keeps at least one sample in the window, which the fallback's `weights[0]` relies on.
    right = std::clamp<std::int64_t>(right, left + 1, std::int64_t{src});
    Taps& t = taps[i];
    t.first = static_cast<std::uint32_t>(left);
    float sum = 0;
    for (std::int64_t j = left; j < right; ++j) {
      const float x = (static_cast<float>(j) + 0.5f - center) / scale;
      const float w = std::max(0.0f, 1.0f - std::fabs(x));
      t.weights.push_back(w);
      sum += w;
    }
    // Dividing by the sum keeps brightness constant where the window is cut at an image edge.
    // Enlarging 2 to 4, sample 0 has raw weights 0.75 and 0, which become 1 and 0.
    if (sum > 0) {
      for (float& w : t.weights) w /= sum;
    } else {
      // Only reachable for a window that misses every kernel tap; fall
      // back to the nearest sample.
      std::fill(t.weights.begin(), t.weights.end(), 0.0f);
      t.weights[0] = 1.0f;
    }
  }
  return taps;
}

// Rounds to nearest, then clamps before narrowing, since a float sum slightly off the range would
// otherwise wrap around.
std::uint8_t clamp_byte(float v) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// Treats 0 as no ink and 255 as full ink. For C, M, Y, K of 0, 128, 255, 51 the factor `k` is 204,
// which gives RGB 204, 101, 0; the division truncates.
void cmyk_to_rgb(const std::uint8_t* p, std::uint8_t* out) {
  const unsigned k = 255u - p[3];
  for (int i = 0; i < 3; ++i) out[i] = static_cast<std::uint8_t>((255u - p[i]) * k / 255u);
}

// The weights add up to 10000, so white stays 255 and equal channels keep their value. Pure red
// gives 542130 / 10000, cut to 54. The weights apply to the stored bytes directly, with no gamma
// step.
std::uint8_t luma(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return static_cast<std::uint8_t>((2126u * r + 7152u * g + 722u * b) / 10000u);
}

}  // namespace

// Each channel takes one byte, so this is also the number of bytes per pixel used for strides
// throughout.
int channels_of(PixelFormat format) {
  switch (format) {
    case PixelFormat::gray8: return 1;
    case PixelFormat::gray_alpha8: return 2;
    case PixelFormat::rgb8: return 3;
    case PixelFormat::rgba8:
    case PixelFormat::cmyk8: return 4;
  }
  return 1;
}

std::expected<Image, std::string> decode_jpeg(std::string_view bytes) {
  if (bytes.empty()) return std::unexpected("empty JPEG data");
  auto state = std::make_unique<JpegDecodeState>();
  if (!jpeg_decode_into(*state, reinterpret_cast<const unsigned char*>(bytes.data()),
                        static_cast<unsigned long>(bytes.size()))) {
    if (state->too_large) return std::unexpected("JPEG image too large");
    return std::unexpected(std::string(state->err.message[0] ? state->err.message : "bad JPEG data"));
  }
  // Moves the pixels out of the heap state instead of copying them.
  return std::move(state->out);
}

std::expected<Size, std::string> jpeg_size(std::string_view bytes) {
  if (bytes.empty()) return std::unexpected("empty JPEG data");
  auto state = std::make_unique<JpegHeaderState>();
  if (!jpeg_header_into(*state, reinterpret_cast<const unsigned char*>(bytes.data()),
                        static_cast<unsigned long>(bytes.size())))
    return std::unexpected(std::string(state->err.message[0] ? state->err.message : "bad JPEG data"));
  return state->size;
}

// Uses libpng's simplified reader in two stages: the first reads the header, the second delivers
// pixels in whatever format was requested in between.
std::expected<Image, std::string> decode_png(std::string_view bytes) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
    std::string msg = png.message;
    png_image_free(&png);
    return std::unexpected(msg.empty() ? std::string("bad PNG data") : msg);
  }
  // Both flags describe the file and must be read before `png.format` is overwritten with the
  // request. The requested formats carry neither the palette nor the 16-bit flag, so libpng
  // expands palettes and reduces deep samples to 8 bits.
  const bool alpha = png.format & PNG_FORMAT_FLAG_ALPHA;
  const bool colour = png.format & PNG_FORMAT_FLAG_COLOR;
  Image out;
  out.format = colour ? (alpha ? PixelFormat::rgba8 : PixelFormat::rgb8)
                      : (alpha ? PixelFormat::gray_alpha8 : PixelFormat::gray8);
  png.format = colour ? (alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB) : (alpha ? PNG_FORMAT_GA : PNG_FORMAT_GRAY);
  out.width = png.width;
  out.height = png.height;
  if (byte_count(out.width, out.height, out.format) > max_pixel_bytes) {
    png_image_free(&png);
    return std::unexpected("PNG image too large");
  }
  out.pixels.resize(PNG_IMAGE_SIZE(png));
  // A stride of 0 means tightly packed rows. No background colour is needed because alpha is kept
  // where present, and no colour map because the requested format has none.
  if (!png_image_finish_read(&png, nullptr, out.pixels.data(), 0, nullptr)) {
    std::string msg = png.message;
    png_image_free(&png);
    return std::unexpected(msg.empty() ? std::string("bad PNG data") : msg);
  }
  png_image_free(&png);
  return out;
}

// Takes raw packed samples. Bytes beyond the needed length are ignored, while too few are an
// error.
std::expected<Image, std::string> from_samples(std::uint32_t width, std::uint32_t height,
                                               PixelFormat format, std::string_view samples) {
  if (width == 0 || height == 0) return std::unexpected("empty image");
  const std::uint64_t need = byte_count(width, height, format);
  if (need > max_pixel_bytes) return std::unexpected("image too large");
  if (samples.size() < need) return std::unexpected("not enough image data");
  Image out{width, height, format, {}};
  out.pixels.assign(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(need));
  return out;
}

// Filters vertically into `line`, then horizontally into the output. A requested side of 0 becomes
// 1, and an empty source gives a zero-filled image. A non-empty source must hold all its rows, as
// only emptiness is tested. Alpha is filtered like any other channel, independently of the
// colours.
Image resize_triangle(const Image& source, std::uint32_t width, std::uint32_t height) {
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  const int ch = channels_of(source.format);
  Image out{width, height, source.format, {}};
  out.pixels.resize(std::size_t{width} * height * static_cast<std::size_t>(ch));
  if (source.width == 0 || source.height == 0 || source.pixels.empty()) return out;

  // The weights depend only on the position along one axis, so they are computed once and reused
  // for all rows and columns.
  const auto rows = triangle_taps(source.height, height);
  const auto cols = triangle_taps(source.width, width);
  const std::size_t src_stride = std::size_t{source.width} * static_cast<std::size_t>(ch);
  const std::size_t dst_stride = std::size_t{width} * static_cast<std::size_t>(ch);
  // One row of vertically filtered samples at a time keeps the extra memory
  // to a single source-width row whatever the image size.
  std::vector<float> line(src_stride);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::fill(line.begin(), line.end(), 0.0f);
    const Taps& ty = rows[y];
    for (std::size_t k = 0; k < ty.weights.size(); ++k) {
      const float w = ty.weights[k];
      // Windows often include border samples of weight zero, as when enlarging 2 to 4; skipping
      // them saves a pass over a full source row.
      if (w == 0.0f) continue;
      const std::uint8_t* src = source.pixels.data() + src_stride * (ty.first + k);
      for (std::size_t i = 0; i < src_stride; ++i) line[i] += w * static_cast<float>(src[i]);
    }
    std::uint8_t* dst = out.pixels.data() + dst_stride * y;
    for (std::uint32_t x = 0; x < width; ++x) {
      const Taps& tx = cols[x];
      for (int c = 0; c < ch; ++c) {
        float acc = 0;
        for (std::size_t k = 0; k < tx.weights.size(); ++k)
          acc += tx.weights[k] * line[(tx.first + k) * static_cast<std::size_t>(ch) + static_cast<std::size_t>(c)];
        // The only rounding step: `line` stays in float, so the vertical pass adds no rounding to
        // bytes of its own.
        dst[std::size_t{x} * static_cast<std::size_t>(ch) + static_cast<std::size_t>(c)] = clamp_byte(acc);
      }
    }
  }
  return out;
}

// Alpha is dropped, not blended with a background, so a fully transparent pixel keeps the gray of
// its hidden colour.
Image to_gray8(const Image& source) {
  if (source.format == PixelFormat::gray8) return source;
  Image out{source.width, source.height, PixelFormat::gray8, {}};
  const std::size_t n = std::size_t{source.width} * source.height;
  out.pixels.resize(n);
  const int ch = channels_of(source.format);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = source.pixels.data() + i * static_cast<std::size_t>(ch);
    switch (source.format) {
      case PixelFormat::gray_alpha8: out.pixels[i] = p[0]; break;
      case PixelFormat::rgb8:
      case PixelFormat::rgba8: out.pixels[i] = luma(p[0], p[1], p[2]); break;
      // Goes through RGB so that CMYK gets the same gray here as it would after `to_rgb8`.
      case PixelFormat::cmyk8: {
        std::uint8_t rgb[3];
        cmyk_to_rgb(p, rgb);
        out.pixels[i] = luma(rgb[0], rgb[1], rgb[2]);
        break;
      }
      case PixelFormat::gray8: break;
    }
  }
  return out;
}

// Gray is repeated in the three channels and alpha is dropped without blending.
Image to_rgb8(const Image& source) {
  if (source.format == PixelFormat::rgb8) return source;
  Image out{source.width, source.height, PixelFormat::rgb8, {}};
  const std::size_t n = std::size_t{source.width} * source.height;
  out.pixels.resize(n * 3);
  const int ch = channels_of(source.format);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = source.pixels.data() + i * static_cast<std::size_t>(ch);
    std::uint8_t* o = out.pixels.data() + i * 3;
    switch (source.format) {
      case PixelFormat::gray8:
      case PixelFormat::gray_alpha8: o[0] = o[1] = o[2] = p[0]; break;
      case PixelFormat::rgba8: std::memcpy(o, p, 3); break;
      case PixelFormat::cmyk8: cmyk_to_rgb(p, o); break;
      case PixelFormat::rgb8: break;
    }
  }
  return out;
}

std::expected<std::string, std::string> encode_jpeg(const Image& image, int quality) {
  if (image.format != PixelFormat::gray8 && image.format != PixelFormat::rgb8)
    return std::unexpected("JPEG encoding needs a gray or RGB image");
  if (image.width == 0 || image.height == 0 || image.width > JPEG_MAX_DIMENSION ||
      image.height > JPEG_MAX_DIMENSION)
    return std::unexpected("image size not supported by JPEG");
  // `jpeg_encode_into` forms row pointers from width and height alone, so the buffer length has to
  // be settled here.
  if (image.pixels.size() < byte_count(image.width, image.height, image.format))
    return std::unexpected("not enough image data");
  auto state = std::make_unique<JpegEncodeState>();
  const bool ok = jpeg_encode_into(*state, image, std::clamp(quality, 1, 100));
  // The deleter has to be `std::free` to match libjpeg's `malloc`. The returned string copies the
  // bytes before `owned` releases them.
  std::unique_ptr<unsigned char, decltype(&std::free)> owned(state->buffer, &std::free);
  if (!ok) return std::unexpected(std::string(state->err.message[0] ? state->err.message : "JPEG encoding failed"));
  return std::string(reinterpret_cast<const char*>(state->buffer), state->size);
}

// Passes a view of the pixels on, without copying, to the overload that takes raw samples.
std::expected<std::string, std::string> encode_png(const Image& image) {
  std::string_view samples(reinterpret_cast<const char*>(image.pixels.data()), image.pixels.size());
  return encode_png(image.width, image.height, image.format, samples);
}

namespace {

// The encoder's state as libpng's callbacks see it. libpng reports a fatal
// error by jumping back to the setjmp in encode_png_rows; everything that
// must outlive the jump lives here, outside that frame.
struct PngWriter {
  std::string out;
  std::string message;
  // One scratch row, sized by the encoders before `write_png` runs and refilled for each line.
  std::vector<std::uint8_t> row;
  png_structp png = nullptr;
  png_infop info = nullptr;
  // Accepts null pointers, so it also serves the early returns where creation failed. It runs in
  // the encoder's frame after `write_png` has returned, so a jump doesn't skip it.
  ~PngWriter() { png_destroy_write_struct(&png, &info); }
};

void png_append(png_structp png, png_bytep data, png_size_t length) {
  static_cast<PngWriter*>(png_get_io_ptr(png))->out.append(reinterpret_cast<const char*>(data), length);
}

// The output goes to a string in memory, so there is nothing to flush.
void png_no_flush(png_structp) {}

// libpng requires that its error handler doesn't return. The text is copied first because the
// encoder reads it only after the jump.
[[noreturn]] void png_fail(png_structp png, png_const_charp message) {
  static_cast<PngWriter*>(png_get_error_ptr(png))->message = message ? message : "";
  png_longjmp(png, 1);
}

void png_quiet(png_structp, png_const_charp) {}

// Returns -1 for CMYK, which has no PNG colour type; `encode_png_rows` checks for it before
// creating any libpng state.
int png_color_type(PixelFormat format) {
  switch (format) {
    case PixelFormat::gray8: return PNG_COLOR_TYPE_GRAY;
    case PixelFormat::gray_alpha8: return PNG_COLOR_TYPE_GRAY_ALPHA;
    case PixelFormat::rgb8: return PNG_COLOR_TYPE_RGB;
    case PixelFormat::rgba8: return PNG_COLOR_TYPE_RGBA;
    case PixelFormat::cmyk8: break;
  }
  return -1;
}

// Its frame holds no objects with destructors, so the jump from `png_fail` skips none. `fill_row`
// must write the complete row: the buffer is reused, and bytes left alone would repeat the
// previous line.
bool write_png(PngWriter& w, std::uint32_t width, std::uint32_t height, int color_type,
               const std::function<void(std::uint32_t, std::uint8_t*)>& fill_row, int bit_depth = 8) {
  if (setjmp(png_jmpbuf(w.png))) return false;
  png_set_write_fn(w.png, &w, png_append, png_no_flush);
  png_set_IHDR(w.png, w.info, width, height, bit_depth, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Samples are sRGB, as the simplified writer marked them.
  png_set_sRGB(w.png, w.info, PNG_sRGB_INTENT_PERCEPTUAL);
  // Writes the header chunks, so the image header and the sRGB mark have to be set before it.
  png_write_info(w.png, w.info);
  for (std::uint32_t y = 0; y < height; ++y) {
    fill_row(y, w.row.data());
    png_write_row(w.png, w.row.data());
  }
  png_write_end(w.png, w.info);
  return true;
}

}  // namespace

// Asks for one row at a time, so a caller can produce pixels on the fly without holding the
// converted image in memory.
std::expected<std::string, std::string> encode_png_rows(
    std::uint32_t width, std::uint32_t height, PixelFormat format,
    const std::function<void(std::uint32_t y, std::uint8_t* row)>& fill_row) {
  const int color_type = png_color_type(format);
  if (color_type < 0) return std::unexpected("PNG can't hold CMYK");
  if (width == 0 || height == 0) return std::unexpected("empty image");
  PngWriter w;
  // Registers the address of `w` as the error pointer, and `write_png` registers it for output
  // too, so `w` must stay in place until it is destroyed.
  w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w, png_fail, png_quiet);
  if (!w.png) return std::unexpected("PNG encoding failed");
  w.info = png_create_info_struct(w.png);
  if (!w.info) return std::unexpected("PNG encoding failed");
  w.row.resize(std::size_t{width} * static_cast<std::size_t>(channels_of(format)));
  if (!write_png(w, width, height, color_type, fill_row))
    return std::unexpected(w.message.empty() ? std::string("PNG encoding failed") : w.message);
  return std::move(w.out);
}

// Writes 1-bit gray from rows packed eight pixels to a byte, each row starting on a new byte. In
// PNG a 0 bit is black and a 1 bit white; `invert` serves data with the opposite meaning.
std::expected<std::string, std::string> encode_png_bilevel(std::uint32_t width, std::uint32_t height,
                                                           std::string_view packed, bool invert) {
  if (width == 0 || height == 0) return std::unexpected("empty image");
  // Rounds up to whole bytes: a width of 10 needs 2.
  const std::size_t stride = (std::size_t{width} + 7) / 8;
  PngWriter w;
  w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w, png_fail, png_quiet);
  if (!w.png) return std::unexpected("PNG encoding failed");
  w.info = png_create_info_struct(w.png);
  if (!w.info) return std::unexpected("PNG encoding failed");
  w.row.resize(stride);
  const auto fill = [&](std::uint32_t y, std::uint8_t* row) {
    const std::size_t at = std::size_t{y} * stride;
    // Rows past the data are zero, as the 8-bit path pads them.
    const std::size_t have = at < packed.size() ? std::min(stride, packed.size() - at) : 0;
    if (have > 0) std::memcpy(row, packed.data() + at, have);
    std::memset(row + have, 0, stride - have);
    // Runs after the padding, so missing rows come out white when inverted and black otherwise.
    if (invert)
      for (std::size_t i = 0; i < stride; ++i) row[i] = static_cast<std::uint8_t>(~row[i]);
  };
  if (!write_png(w, width, height, PNG_COLOR_TYPE_GRAY, fill, 1))
    return std::unexpected(w.message.empty() ? std::string("PNG encoding failed") : w.message);
  return std::move(w.out);
}

std::expected<std::string, std::string> encode_png(std::uint32_t width, std::uint32_t height,
                                                   PixelFormat pixel_format, std::string_view samples) {
  // CMYK and zero sizes skip this check so that `encode_png_rows` can report them with its more
  // exact messages.
  if (pixel_format != PixelFormat::cmyk8 && width != 0 && height != 0 &&
      samples.size() < byte_count(width, height, pixel_format))
    return std::unexpected("not enough image data");
  const std::size_t stride = std::size_t{width} * static_cast<std::size_t>(channels_of(pixel_format));
  // Capturing by reference works because the callback is used only during this call, while
  // `samples` and `stride` still exist.
  return encode_png_rows(width, height, pixel_format, [&](std::uint32_t y, std::uint8_t* row) {
    std::memcpy(row, samples.data() + std::size_t{y} * stride, stride);
  });
}

}  // namespace vno::image
