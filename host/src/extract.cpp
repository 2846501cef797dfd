// Image extraction into a folder. Images are listed page by page (forms
// followed), each written once; JPEG and JPEG 2000 keep their bytes, other
// images are decoded to 8-bit gray or RGB (with soft-mask alpha) and written
// as PNG. Fax and JBIG2 images are counted as skipped.
#include "extract.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#ifndef POINTERHOLDER_TRANSITION
// The qpdf headers read this macro as they are included, so it has to stand before them. The value
// 4 makes them do without the old PointerHolder class and use std::shared_ptr. A value set by the
// build takes precedence.
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include "image_codec.hpp"
#include "page_tree.hpp"
#include "pdf_util.hpp"
#include "platform/file_io.hpp"
#include "text.hpp"

namespace vno {

namespace fs = std::filesystem;

nlohmann::ordered_json to_json(const ExtractResult& result) {
  // The ordered type keeps the keys in the sequence they are assigned here.
  nlohmann::ordered_json out;
  out["saved"] = result.saved;
  out["skipped"] = result.skipped;
  out["files"] = result.files;
  return out;
}

namespace extract {

// Spreads packed samples into one byte each, row after row with no padding between rows. With
// scale the values are stretched to 0..255; without it they stay as stored, which palette indexes
// need.
std::optional<std::string> unpack_samples(std::string_view data, std::uint32_t width,
                                          std::uint32_t height, unsigned samples_per_pixel,
                                          long long bits, bool scale) {
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) return std::nullopt;
  const std::uint64_t b = static_cast<std::uint64_t>(bits);
  const std::uint64_t per_row = static_cast<std::uint64_t>(width) * samples_per_pixel;
  // Stored rows begin on a byte boundary, so the bits are rounded up: 10 one-bit samples take (10
  // + 7) / 8 = 2 bytes.
  const std::uint64_t row_bytes = (per_row * b + 7) / 8;
  const std::uint64_t needed = row_bytes * height;
  // Truncated data is accepted from half of the needed bytes on. With 100 needed, 50 bytes pass
  // and the rest reads as zero, while 49 are refused.
  if (2 * static_cast<std::uint64_t>(data.size()) < needed) return std::nullopt;
  // The padding to `needed` is virtual (byte_at), but the samples are real.
  auto size = pdf::checked_size({per_row, height});
  if (!size) return std::nullopt;

  std::string out;
  out.resize(*size);
  auto byte_at = [&](std::uint64_t i) -> unsigned {
    return i < data.size() ? static_cast<unsigned char>(data[i]) : 0u;  // zero padding
  };
  char* dst = out.data();
  for (std::uint64_t y = 0; y < height; ++y) {
    const std::uint64_t row = y * row_bytes;
    if (b == 8) {
      for (std::uint64_t j = 0; j < per_row; ++j) *dst++ = static_cast<char>(byte_at(row + j));
    } else if (b == 16) {
      // A 16-bit sample is stored high byte first and only that byte is kept, so 0xABCD becomes
      // 0xAB.
      for (std::uint64_t j = 0; j < per_row; ++j) *dst++ = static_cast<char>(byte_at(row + 2 * j));
    } else {
      const unsigned max = (1u << b) - 1;
      for (std::uint64_t j = 0; j < per_row; ++j) {
        const std::uint64_t bit = j * b;
        const unsigned byte = byte_at(row + bit / 8);
        // Samples fill a byte from its top bit down, and none crosses a byte because b divides 8.
        // For b = 2 and j = 5, bit is 10, so the sample lies in the row's second byte with a shift
        // of 8 - 2 - 2 = 4.
        const unsigned shift = static_cast<unsigned>(8 - b - bit % 8);
        unsigned v = (byte >> shift) & max;
        // Maps the largest value to 255: the 4-bit sample 7 becomes 7 * 255 / 15 = 119.
        if (scale) v = v * 255 / max;
        *dst++ = static_cast<char>(v);
      }
    }
  }
  return out;
}

// The overload for a caller that gives its buffer away. At 8 bits the result is the input itself,
// so a large image isn't held twice; other depths go to the copying overload, selected by the
// explicit string_view.
std::optional<std::string> unpack_samples(std::string&& data, std::uint32_t width, std::uint32_t height,
                                          unsigned samples_per_pixel, long long bits, bool scale) {
  if (bits != 8) return unpack_samples(std::string_view(data), width, height, samples_per_pixel, bits, scale);
  const std::uint64_t needed = static_cast<std::uint64_t>(width) * samples_per_pixel * height;
  auto size = pdf::checked_size({static_cast<std::uint64_t>(width) * samples_per_pixel, height});
  // The same half-of-the-data rule as in the copying overload, so both accept the same input.
  if (!size || 2 * static_cast<std::uint64_t>(data.size()) < needed) return std::nullopt;
  // Rows of 8-bit samples are the bytes as they stand; resizing pads with
  // the zeros the copying path would add.
  data.resize(*size);
  return std::move(data);
}

// Used for grey whose Decode array is reversed and for Separation tints, where 255 is full ink and
// has to come out dark.
std::string invert_bytes(std::string_view bytes) {
  std::string out(bytes);
  for (char& c : out) c = static_cast<char>(255 - static_cast<unsigned char>(c));
  return out;
}

std::string cmyk_to_rgb(std::string_view cmyk) {
  std::string out;
  out.reserve(cmyk.size() / 4 * 3);
  // Works on whole groups of four; one to three bytes left at the end are dropped.
  for (std::size_t i = 0; i + 3 < cmyk.size(); i += 4) {
    const unsigned k = static_cast<unsigned char>(cmyk[i + 3]);
    for (int ch = 0; ch < 3; ++ch) {
      const unsigned v = static_cast<unsigned char>(cmyk[i + ch]);
      // Ink is subtracted and black darkens what remains. With v = 128 and k = 51 the result is
      // 127 * 204 / 255 = 101, rounded down.
      out += static_cast<char>((255 - v) * (255 - k) / 255);
    }
  }
  return out;
}

}  // namespace extract

namespace {

// Images larger than this on a side are not decoded; with the decode cap
// this bounds the memory of one image.
constexpr long long kMaxSide = 30000;
// Forms inside forms are followed this deep (the page's resources are 0).
constexpr int kMaxFormDepth = 11;
// Colour spaces nested deeper than this are not supported.
constexpr int kMaxSpaceDepth = 4;

// The colour spaces an image can be reduced to. Whatever image_color_space can't map to one of
// these causes the image to be skipped.
enum class Space { Gray, Rgb, Cmyk, Separation, Indexed };

// The base, hival and palette are filled only for Indexed. The palette may be shorter than hival
// promises, so readers have to check its length.
struct ImageColorSpace {
  Space kind = Space::Gray;
  Space base = Space::Gray;  // for Indexed
  int hival = 0;
  std::string palette;
};

unsigned samples_per_pixel(Space s) {
  switch (s) {
    case Space::Rgb: return 3;
    case Space::Cmyk: return 4;
    // Grey, a Separation tint and a palette index are all a single sample.
    default: return 1;
  }
}

// An image to write: the page it was first met on, counted from 1, and its object id. The object
// itself is fetched again when its turn comes.
struct ImageRef {
  std::uint32_t page;
  QPDFObjGen id;
};

// Absent keys and non-integers, including reals such as 8.0, give nothing; the caller decides
// whether that means a default or a refusal.
std::optional<long long> dict_int(QPDFObjectHandle dict, const char* key) {
  if (!dict.isDictionary()) return std::nullopt;
  QPDFObjectHandle v = dict.getKey(key);
  if (!v.isInteger()) return std::nullopt;
  return v.getIntValue();
}

QPDFObjectHandle resources_dict(QPDFObjectHandle obj) {
  if (obj.isStream()) return obj.getDict();
  if (obj.isDictionary()) return obj;
  // The uninitialised handle stands for "no resources"; callers have to test isInitialized before
  // using it.
  return QPDFObjectHandle();
}

std::vector<std::string> image_filter_names(QPDFObjectHandle stream) {
  auto names = pdf::filter_names(stream);
  // A filter list that can't be read looks like an empty one here, so the caller goes on as if the
  // stream had no filters.
  return names ? *names : std::vector<std::string>{};
}

// The stream data an image of this size and depth reads: the rows it
// needs, no more (surplus is ignored, so decoding stops there), and nothing
// when those rows alone would pass the cap.
std::optional<std::string> image_data(QPDFObjectHandle stream, std::uint32_t width, std::uint32_t height,
                                      unsigned samples_per_pixel, long long bits) {
  // The range is checked before the cast to unsigned, where a negative depth would turn into a
  // huge number. Depths inside the range that don't exist, such as 3, are refused later by
  // unpack_samples.
  if (bits < 1 || bits > 16) return std::nullopt;
  // For width 10, 3 samples and 4 bits a row has 120 bits, so 15 bytes are asked for per row.
  const std::uint64_t row_bits = std::uint64_t{width} * samples_per_pixel * static_cast<std::uint64_t>(bits);
  auto needed = pdf::checked_size({(row_bits + 7) / 8, height});
  if (!needed) return std::nullopt;
  return pdf::decode_stream_prefix(stream, *needed, qpdf_dl_all);
}

// The stream's data with every filter but the last undone.
std::optional<std::string> undo_leading_filters(QPDFObjectHandle stream,
                                                const std::vector<std::string>& names) {
  // With one filter or none there is nothing to undo before the last, so the stored bytes are
  // already the answer.
  if (names.size() <= 1) return pdf::raw_stream_data(stream);
  try {
    // The filter list is changed on a copy, so the document's own stream keeps its filters. For
    // [/FlateDecode /DCTDecode] the copy is left with /FlateDecode, and decoding it yields the
    // JPEG file.
    QPDFObjectHandle copy = stream.copyStream();
    QPDFObjectHandle leading = QPDFObjectHandle::newArray();
    for (std::size_t i = 0; i + 1 < names.size(); ++i)
      leading.appendItem(QPDFObjectHandle::newName("/" + names[i]));
    copy.getDict().replaceKey("/Filter", leading);
    copy.getDict().removeKey("/DecodeParms");
    return pdf::decode_stream(copy, pdf::decode_cap, qpdf_dl_all);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Reduces a colour space to one of the kinds above, following alternate and base spaces by
// recursion. Nothing is returned for a space that is malformed or not supported.
std::optional<ImageColorSpace> image_color_space(QPDFObjectHandle space, int depth) {
  // The depth limit also ends the recursion when a space refers back to itself.
  if (depth > kMaxSpaceDepth || !space.isInitialized()) return std::nullopt;
  auto simple = [](Space s) { return ImageColorSpace{s, Space::Gray, 0, {}}; };
  if (auto device = pdf::device_family(space)) {
    switch (*device) {
      case pdf::DeviceFamily::gray: return simple(Space::Gray);
      case pdf::DeviceFamily::rgb: return simple(Space::Rgb);
      case pdf::DeviceFamily::cmyk: return simple(Space::Cmyk);
    }
  }
  if (!space.isArray() || space.getArrayNItems() < 1) return std::nullopt;
  QPDFObjectHandle head = space.getArrayItem(0);
  if (!head.isName()) return std::nullopt;
  const std::string family = head.getName();
  const int count = space.getArrayNItems();
  if (family == "/ICCBased") {
    // A profile of another component count stands for its alternate space.
    if (count < 2) return std::nullopt;
    QPDFObjectHandle profile = space.getArrayItem(1);
    if (!profile.isStream() || !profile.getDict().hasKey("/Alternate")) return std::nullopt;
    // The profile itself isn't read; the alternate space decides how the samples are interpreted.
    return image_color_space(profile.getDict().getKey("/Alternate"), depth + 1);
  }
  // The ink's name and tint function are not looked at. The tint is later written as grey,
  // inverted so that full ink is black.
  if (family == "/Separation") return simple(Space::Separation);
  if (family == "/Indexed" || family == "/I") {
    if (count < 2) return std::nullopt;
    auto base = image_color_space(space.getArrayItem(1), depth + 1);
    // A palette's entries can't themselves be palette indexes, so an Indexed base is refused.
    // indexed_to_rgb depends on this.
    if (!base || base->kind == Space::Indexed) return std::nullopt;
    if (count < 4) return std::nullopt;
    QPDFObjectHandle hival = space.getArrayItem(2);
    if (!hival.isInteger()) return std::nullopt;
    // Out-of-range values are pulled in instead of refused: 300 becomes 255 and -1 becomes 0. The
    // result is therefore always a valid index for a byte.
    const int hi = static_cast<int>(std::clamp<long long>(hival.getIntValue(), 0, 255));
    // Entries past hival are never looked up, so a palette stream that
    // inflates to gigabytes is read only as far as 256 entries reach.
    const std::size_t used = static_cast<std::size_t>(hi + 1) * samples_per_pixel(base->kind);
    // The table may be a stream or a string. A string is taken whole, since it is already in
    // memory.
    QPDFObjectHandle lookup = space.getArrayItem(3);
    std::string palette;
    if (lookup.isStream()) {
      auto data = pdf::decode_stream_prefix(lookup, used, qpdf_dl_all);
      if (!data) return std::nullopt;
      palette = std::move(*data);
    } else if (lookup.isString()) {
      palette = lookup.getStringValue();
    } else {
      return std::nullopt;
    }
    ImageColorSpace out;
    out.kind = Space::Indexed;
    out.base = base->kind;
    out.hival = hi;
    out.palette = std::move(palette);
    return out;
  }
  // A one-element array such as [/DeviceRGB] means the same as the bare name, so the name is tried
  // by itself.
  if (count == 1) return image_color_space(head, depth + 1);
  return std::nullopt;
}

// Replaces each index by three RGB bytes, whatever the base space is. The indexes must be the
// unscaled samples.
std::string indexed_to_rgb(std::string_view indices, const ImageColorSpace& space) {
  const unsigned spp = samples_per_pixel(space.base);
  const std::string& pal = space.palette;
  auto at = [&](std::size_t i, unsigned missing) -> unsigned {
    return i < pal.size() ? static_cast<unsigned char>(pal[i]) : missing;
  };
  std::string out;
  out.reserve(indices.size() * 3);
  for (char c : indices) {
    // An index past the end uses the last entry: with hival 3, index 7 reads entry 3.
    const unsigned i = std::min<unsigned>(static_cast<unsigned char>(c), static_cast<unsigned>(space.hival));
    const std::size_t o = static_cast<std::size_t>(i) * spp;
    switch (space.base) {
      case Space::Gray: {
        const char p = static_cast<char>(at(o, 0));
        out += p; out += p; out += p;
        break;
      }
      case Space::Rgb:
        for (int k = 0; k < 3; ++k) out += static_cast<char>(at(o + k, 0));
        break;
      case Space::Cmyk: {
        const char cmyk[4] = {static_cast<char>(at(o, 0)), static_cast<char>(at(o + 1, 0)),
                              static_cast<char>(at(o + 2, 0)), static_cast<char>(at(o + 3, 0))};
        // Palette entries go through the same conversion as whole CMYK images, so both give equal
        // colours. Missing bytes count as no ink.
        out += extract::cmyk_to_rgb(std::string_view(cmyk, 4));
        break;
      }
      case Space::Separation: {
        // A missing tint reads as 255, full ink, and so comes out black like a missing grey entry.
        const char t = static_cast<char>(255 - at(o, 255));
        out += t; out += t; out += t;
        break;
      }
      // image_color_space never returns such a base. The case still adds three bytes so that the
      // output length would stay right.
      case Space::Indexed:
        out += std::string(3, '\0');
        break;
    }
  }
  return out;
}

// Also guarantees that the later casts of width and height to 32 bits keep their value.
bool valid_side(std::optional<long long> v) { return v && *v >= 1 && *v <= kMaxSide; }

// The soft mask as an 8-bit plane of the image's size.
std::optional<image::Image> soft_mask_gray(QPDFObjectHandle mask, std::uint32_t width,
                                           std::uint32_t height) {
  QPDFObjectHandle dict = mask.getDict();
  auto mw = dict_int(dict, "/Width");
  auto mh = dict_int(dict, "/Height");
  // The mask has its own dimensions, which may differ from the image's, so they are checked
  // separately.
  if (!valid_side(mw) || !valid_side(mh)) return std::nullopt;
  // The plane at the mask's size and then at the image's.
  if (!pdf::checked_size({static_cast<std::uint64_t>(*mw), static_cast<std::uint64_t>(*mh)}) ||
      !pdf::checked_size({width, height}))
    return std::nullopt;
  image::Image plane;
  const auto names = image_filter_names(mask);
  if (!names.empty() && names.back() == "DCTDecode") {
    auto bytes = undo_leading_filters(mask, names);
    // The JPEG's size is compared with the dictionary before decoding, because the memory check
    // above was made with the dictionary's numbers.
    if (!bytes || !pdf::jpeg_fits_dictionary(*bytes, static_cast<std::uint32_t>(*mw),
                                             static_cast<std::uint32_t>(*mh)))
      return std::nullopt;
    auto jpeg = image::decode_jpeg(*bytes);
    if (!jpeg) return std::nullopt;
    plane = image::to_gray8(*jpeg);
  } else {
    const long long bits = dict_int(dict, "/BitsPerComponent").value_or(8);
    auto data = image_data(mask, static_cast<std::uint32_t>(*mw), static_cast<std::uint32_t>(*mh), 1, bits);
    if (!data) return std::nullopt;
    // Scaling is on, so a 1-bit mask gives 0 and 255, fully transparent and fully opaque, rather
    // than 0 and 1.
    auto samples = extract::unpack_samples(*data, static_cast<std::uint32_t>(*mw),
                                           static_cast<std::uint32_t>(*mh), 1, bits, true);
    if (!samples) return std::nullopt;
    auto img = image::from_samples(static_cast<std::uint32_t>(*mw), static_cast<std::uint32_t>(*mh),
                                   image::PixelFormat::gray8, *samples);
    if (!img) return std::nullopt;
    plane = std::move(*img);
  }
  // The caller reads alpha with the image's own pixel positions, so the plane has to match its
  // size exactly.
  if (plane.width != width || plane.height != height)
    plane = image::resize_triangle(plane, width, height);
  return plane;
}

// A finished output file. The extension has no dot and points to a string literal, so nothing has
// to free it.
struct FileBytes {
  std::string bytes;
  const char* extension;
};

// Turns one image object into the bytes of a file, or returns nothing, which the caller counts as
// skipped.
std::optional<FileBytes> image_file(QPDFObjectHandle stream) {
  const auto names = image_filter_names(stream);
  // The last filter decides, since it is the image format itself; filters before it are only
  // wrapping. The JPEG and JPEG 2000 branches return before size and colour space are looked at,
  // because those files describe themselves.
  if (!names.empty()) {
    const std::string& last = names.back();
    if (last == "DCTDecode" || last == "DCT") {
      auto bytes = undo_leading_filters(stream, names);
      if (!bytes) return std::nullopt;
      return FileBytes{std::move(*bytes), "jpg"};
    }
    if (last == "JPXDecode") {
      auto bytes = undo_leading_filters(stream, names);
      if (!bytes) return std::nullopt;
      return FileBytes{std::move(*bytes), "jp2"};
    }
    if (last == "CCITTFaxDecode" || last == "CCF" || last == "JBIG2Decode") return std::nullopt;
  }

  QPDFObjectHandle dict = stream.getDict();
  const auto w = dict_int(dict, "/Width");
  const auto h = dict_int(dict, "/Height");
  if (!valid_side(w) || !valid_side(h)) return std::nullopt;
  const auto width = static_cast<std::uint32_t>(*w);
  const auto height = static_cast<std::uint32_t>(*h);
  const std::uint64_t area = static_cast<std::uint64_t>(width) * height;

  // A stencil has one bit per pixel and no colour space by definition, so neither entry is read
  // for it and space stays empty.
  QPDFObjectHandle image_mask = dict.getKey("/ImageMask");
  const bool stencil = image_mask.isBool() && image_mask.getBoolValue();
  std::optional<ImageColorSpace> space;
  long long bits = 1;
  if (!stencil) {
    bits = dict_int(dict, "/BitsPerComponent").value_or(8);
    if (!dict.hasKey("/ColorSpace")) return std::nullopt;
    space = image_color_space(dict.getKey("/ColorSpace"), 0);
    if (!space) return std::nullopt;
  }
  // Every buffer this image goes through, sized from its dictionary and
  // checked before any of them exists: the unpacked samples, the converted
  // pixels and, with a soft mask, the pixels with alpha.
  const unsigned spp = stencil ? 1 : samples_per_pixel(space->kind);
  const bool colour = space && (space->kind == Space::Rgb || space->kind == Space::Cmyk ||
                                space->kind == Space::Indexed);
  // A stencil gets an uninitialised handle, which makes masked false below.
  QPDFObjectHandle smask = stencil ? QPDFObjectHandle() : dict.getKey("/SMask");
  // CMYK has four samples coming in but three channels going out, so the unpacked and the
  // converted sizes are checked separately.
  const std::uint64_t out_channels = colour ? 3 : 1;
  if (!pdf::checked_size({area, spp}) || !pdf::checked_size({area, out_channels})) return std::nullopt;
  // Alpha that would pass the cap is dropped, as an unreadable mask is.
  const bool masked = smask.isInitialized() && smask.isIndirect() && smask.isStream() &&
                      pdf::checked_size({area, out_channels + 1});

  // The first decoding of the stream's data happens here, after the size checks.
  auto data = image_data(stream, width, height, spp, bits);
  if (!data) return std::nullopt;

  bool inverted = false;
  QPDFObjectHandle decode = dict.getKey("/Decode");
  if (decode.isArray() && decode.getArrayNItems() >= 2) {
    QPDFObjectHandle d0 = decode.getArrayItem(0), d1 = decode.getArrayItem(1);
    // Compares the first pair of limits: [1 0] counts as inverted, [0 1] does not.
    if (d0.isNumber() && d1.isNumber()) inverted = d0.getNumericValue() > d1.getNumericValue();
  }

  // Bilevel images keep their bits: a stencil mask (1 unpainted, shown
  // white) and 1-bit grey read the same way, 0 black unless Decode turns it.
  const bool bilevel = stencil || (bits == 1 && space->kind == Space::Gray && !masked);
  // This path writes the packed bits straight to the PNG. One-bit grey with a soft mask doesn't
  // come this way, because its pixels have to be 8-bit to be joined with alpha.
  if (bilevel) {
    // Packed rows are padded to whole bytes: a width of 10 needs 2 bytes per row.
    const std::uint64_t needed = std::uint64_t{(width + 7) / 8} * height;
    // Less than half the rows is no image, as for the other depths.
    if (2 * static_cast<std::uint64_t>(data->size()) < needed) return std::nullopt;
    auto png = image::encode_png_bilevel(width, height, *data, inverted);
    if (!png) return std::nullopt;
    return FileBytes{std::move(*png), "png"};
  }

  std::string pixels;
  image::PixelFormat format = image::PixelFormat::gray8;
  {
    // Indexes must not be scaled: the 4-bit index 2 would become 34 and pick another palette
    // entry. Moving the data lets 8-bit images reuse the buffer.
    auto samples = extract::unpack_samples(std::move(*data), width, height, spp, bits, space->kind != Space::Indexed);
    if (!samples) return std::nullopt;
    // Releases the packed data before the conversion below allocates its output.
    data.reset();
    switch (space->kind) {
      case Space::Gray:
        pixels = inverted ? extract::invert_bytes(*samples) : std::move(*samples);
        break;
      case Space::Rgb:
        pixels = std::move(*samples);
        format = image::PixelFormat::rgb8;
        break;
      case Space::Cmyk:
        pixels = extract::cmyk_to_rgb(*samples);
        format = image::PixelFormat::rgb8;
        break;
      case Space::Separation:
        // A tint of 255 is full ink, so it is turned into 0, black.
        pixels = extract::invert_bytes(*samples);
        break;
      case Space::Indexed:
        pixels = indexed_to_rgb(*samples, *space);
        format = image::PixelFormat::rgb8;
        break;
    }
    // From here on the buffer holds exactly the picture: too little data is refused and any
    // surplus is cut. The row writer below indexes it without further checks.
    const std::uint64_t needed = area * (format == image::PixelFormat::rgb8 ? 3 : 1);
    if (pixels.size() < needed) return std::nullopt;
    pixels.resize(needed);
  }
  data.reset();

  std::optional<image::Image> alpha;
  // A mask that can't be read leaves alpha empty, and the image is then written opaque instead of
  // being skipped.
  if (masked) alpha = soft_mask_gray(smask, width, height);
  std::expected<std::string, std::string> png;
  if (alpha) {
    // Colour and alpha meet a row at a time, so the image is never held
    // twice over.
    const unsigned channels = format == image::PixelFormat::rgb8 ? 3 : 1;
    const auto with_alpha = channels == 3 ? image::PixelFormat::rgba8 : image::PixelFormat::gray_alpha8;
    png = image::encode_png_rows(width, height, with_alpha, [&](std::uint32_t y, std::uint8_t* row) {
      // The index of the row's first pixel, which serves both buffers: directly for alpha, times
      // channels for the colour.
      const std::size_t first = std::size_t{y} * width;
      for (std::size_t x = 0; x < width; ++x) {
        for (unsigned c = 0; c < channels; ++c)
          *row++ = static_cast<std::uint8_t>(pixels[(first + x) * channels + c]);
        *row++ = alpha->pixels[first + x];
      }
    });
  } else {
    png = image::encode_png(width, height, format, pixels);
  }
  if (!png) return std::nullopt;
  return FileBytes{std::move(*png), "png"};
}

// The keys of a dictionary in the order the file writes them. The object
// library keeps dictionaries sorted, so the order is read back from the
// file's own tokens: the indirect object that holds the dictionary, then a
// path of keys down to it. Nothing when the text can't be found or read.
class KeyOrder {
 public:
  // The bytes are wrapped, not copied, so they have to outlive this object. The const_cast only
  // satisfies Buffer's constructor; the bytes are read and never written. When the cross-reference
  // table can't be had, xref_ stays empty and keys returns nothing for every object.
  KeyOrder(QPDF& doc, std::string_view bytes)
      : doc_(doc),
        buffer_(reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())), bytes.size()) {
    try {
      xref_ = doc.getXRefTable();
    } catch (const std::exception&) {
    }
    file_ = std::make_shared<BufferInputSource>("file", &buffer_, false);
  }

  // Finds where the container's text starts, in the file or inside an object stream, and lets
  // dict_keys go down the path from there. An exception on the way gives the same empty result as
  // text that doesn't match.
  std::optional<std::vector<std::string>> keys(QPDFObjGen container,
                                               const std::vector<std::string>& path) {
    try {
      auto it = xref_.find(container);
      if (it == xref_.end()) return std::nullopt;
      const QPDFXRefEntry& entry = it->second;
      // Type 1 entries are plain objects at a file offset; type 2 entries lie inside an object
      // stream. Free entries match neither and give nothing.
      if (entry.getType() == 1) {
        file_->seek(entry.getOffset(), SEEK_SET);
        QPDFTokenizer tok;
        // With this the end of the input comes back as a token, which the reading loops can stop
        // at.
        tok.allowEOF();
        auto num = tok.readToken(file_, "order", true);
        auto gen = tok.readToken(file_, "order", true);
        auto obj = tok.readToken(file_, "order", true);
        // Confirms that the offset really leads to this object's "number generation obj" heading
        // before anything after it is believed.
        if (!num.isInteger() || num.getValue() != std::to_string(container.getObj()) ||
            !gen.isInteger() || !obj.isWord("obj"))
          return std::nullopt;
        return dict_keys(tok, file_, path, 0);
      }
      if (entry.getType() == 2) {
        auto source = object_stream(entry.getObjStreamNumber());
        if (!source) return std::nullopt;
        auto offset = offset_in_stream(*source, container.getObj(), entry.getObjStreamIndex());
        if (!offset) return std::nullopt;
        // Objects in an object stream have no "obj" heading, so reading starts directly with the
        // dictionary.
        source->input->seek(*offset, SEEK_SET);
        QPDFTokenizer tok;
        tok.allowEOF();
        return dict_keys(tok, source->input, path, 0);
      }
    } catch (const std::exception&) {
    }
    return std::nullopt;
  }

 private:
  struct ObjectStream {
    std::string data;
    long long first = 0;
    std::vector<std::pair<long long, long long>> header;  // object number, offset
    std::shared_ptr<BufferInputSource> input;
  };

  ObjectStream* object_stream(int number) {
    auto found = streams_.find(number);
    if (found != streams_.end()) return found->second.get();
    // The empty slot is stored before any work is done. If a step below fails or throws, the slot
    // stays null and later calls for this stream return at once instead of decoding it again.
    auto& slot = streams_[number];
    QPDFObjectHandle stream = doc_.getObject(number, 0);
    if (!stream.isStream()) return nullptr;
    QPDFObjectHandle dict = stream.getDict();
    if (!dict.getKey("/N").isInteger() || !dict.getKey("/First").isInteger()) return nullptr;
    auto data = pdf::decode_stream(stream, pdf::decode_cap, qpdf_dl_generalized);
    if (!data) return nullptr;
    auto os = std::make_unique<ObjectStream>();
    os->data = std::move(*data);
    os->first = dict.getKey("/First").getIntValue();
    os->input = std::make_shared<BufferInputSource>("object stream", os->data);
    QPDFTokenizer tok;
    tok.allowEOF();
    const long long n = dict.getKey("/N").getIntValue();
    // The decoded data starts with N pairs of object number and offset: "11 0 12 45" places object
    // 11 at 0 and object 12 at 45. A count larger than the real list ends at the first token that
    // isn't an integer.
    for (long long i = 0; i < n; ++i) {
      auto a = tok.readToken(os->input, "order", true);
      auto b = tok.readToken(os->input, "order", true);
      if (!a.isInteger() || !b.isInteger()) return nullptr;
      os->header.emplace_back(std::stoll(a.getValue()), std::stoll(b.getValue()));
    }
    slot = std::move(os);
    return slot.get();
  }

  static std::optional<long long> offset_in_stream(const ObjectStream& os, int number, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= os.header.size()) return std::nullopt;
    // The cross-reference index and the stream's own list have to agree on the object number;
    // otherwise another object's keys would be returned.
    if (os.header[static_cast<std::size_t>(index)].first != number) return std::nullopt;
    // Offsets count from /First, so with first 20 and an offset of 45 the object begins at 65.
    return os.first + os.header[static_cast<std::size_t>(index)].second;
  }

  // Skips one value; a reference is three tokens.
  static bool skip_value(QPDFTokenizer& tok, const std::shared_ptr<InputSource>& in,
                         const QPDFTokenizer::Token& first) {
    using T = QPDFTokenizer::token_type_e;
    const T type = first.getType();
    if (type == T::tt_dict_open || type == T::tt_array_open) {
      // Arrays and dictionaries share one depth counter, since it only matters where the outermost
      // one ends.
      int depth = 1;
      while (depth > 0) {
        auto t = tok.readToken(in, "order", true);
        switch (t.getType()) {
          case T::tt_dict_open: case T::tt_array_open: ++depth; break;
          case T::tt_dict_close: case T::tt_array_close: --depth; break;
          case T::tt_eof: case T::tt_bad: return false;
          default: break;
        }
      }
      return true;
    }
    if (type == T::tt_integer) {
      // An integer may be a value by itself or the start of a reference such as "12 0 R". The
      // position after it is remembered so that, when no R follows, the tokens read ahead can be
      // given back.
      const qpdf_offset_t back = in->tell();
      auto gen = tok.readToken(in, "order", true);
      if (gen.isInteger()) {
        auto r = tok.readToken(in, "order", true);
        if (r.isWord("R")) return true;
      }
      in->seek(back, SEEK_SET);
      return true;
    }
    // Other tokens are complete values. A closing bracket here means the key had no value, so the
    // reading fails.
    return type != T::tt_eof && type != T::tt_bad && type != T::tt_dict_close &&
           type != T::tt_array_close;
  }

  static std::optional<std::vector<std::string>> dict_keys(QPDFTokenizer& tok,
                                                           const std::shared_ptr<InputSource>& in,
                                                           const std::vector<std::string>& path,
                                                           std::size_t at) {
    using T = QPDFTokenizer::token_type_e;
    // Also fails when a path step leads to a reference or another non-dictionary value, since the
    // descent can only follow text written in place.
    if (tok.readToken(in, "order", true).getType() != T::tt_dict_open) return std::nullopt;
    std::vector<std::string> keys;
    while (true) {
      auto t = tok.readToken(in, "order", true);
      if (t.getType() == T::tt_dict_close) break;
      if (t.getType() != T::tt_name) return std::nullopt;
      const std::string key = t.getValue();
      // Goes down into the value and never returns to the outer dictionary. For the path
      // /Resources, /XObject the page is scanned at 0, its resources at 1, and the keys are
      // collected at 2.
      if (at < path.size() && key == path[at]) return dict_keys(tok, in, path, at + 1);
      // A key written twice is listed once, at its first position.
      if (at == path.size() && std::find(keys.begin(), keys.end(), key) == keys.end())
        keys.push_back(key);
      if (!skip_value(tok, in, tok.readToken(in, "order", true))) return std::nullopt;
    }
    // The dictionary ended before the next key of the path turned up.
    if (at < path.size()) return std::nullopt;
    return keys;
  }

  QPDF& doc_;
  // file_ holds a pointer to this member, so a KeyOrder must stay where it was built.
  Buffer buffer_;
  std::map<QPDFObjGen, QPDFXRefEntry> xref_;
  std::shared_ptr<BufferInputSource> file_;
  // Keyed by stream number; a null entry records a stream that couldn't be read.
  std::map<int, std::unique_ptr<ObjectStream>> streams_;
};

// Where a dictionary is written: the indirect object holding it and the
// keys leading down to it.
struct Place {
  QPDFObjGen container;
  std::vector<std::string> path;

  Place child(QPDFObjectHandle value, const std::string& key) const {
    // A reference starts afresh at its own object. If /XObject in page 5's inline resources is
    // written in place, the result is object 5 with /Resources, /XObject; if it refers to object
    // 9, the result is object 9 with an empty path.
    if (value.isIndirect()) return {value.getObjGen(), {}};
    Place p = *this;
    p.path.push_back(key);
    return p;
  }
};

// The state of the listing. images_seen lasts for the whole document, while forms_seen is emptied
// for each page. A null order means the library's key order is used.
struct Walk {
  std::set<QPDFObjGen> images_seen;
  std::set<QPDFObjGen> forms_seen;  // per page
  std::vector<ImageRef> list;
  KeyOrder* order = nullptr;
};

// The dictionary's keys in stored order where the file tells it, else in the
// library's order; every key exactly once either way.
std::vector<std::string> stored_keys(QPDFObjectHandle dict, const Place& place, KeyOrder* order) {
  // The library's view decides which keys exist and the file's text only their order, so a key
  // found in the text alone is left out.
  const std::set<std::string> present = dict.getKeys();
  std::vector<std::string> out;
  if (order) {
    if (auto written = order->keys(place.container, place.path))
      for (const auto& k : *written)
        if (present.contains(k)) out.push_back(k);
  }
  for (const auto& k : present)
    if (std::find(out.begin(), out.end(), k) == out.end()) out.push_back(k);
  return out;
}

void collect_page_images(QPDFObjectHandle resources, const Place& where, std::uint32_t page,
                         Walk& walk, int depth) {
  // The value is kept as written so that child can tell a reference from an inline dictionary,
  // before a stream is exchanged for its dictionary below.
  QPDFObjectHandle raw = resources.getKey("/XObject");
  Place place = where.child(raw, "/XObject");
  QPDFObjectHandle xobjects = raw;
  if (xobjects.isStream()) xobjects = xobjects.getDict();
  if (!xobjects.isDictionary()) return;
  for (const std::string& key : stored_keys(xobjects, place, walk.order)) {
    QPDFObjectHandle value = xobjects.getKey(key);
    // Images and forms are told apart by object id, so a value without one is passed over.
    if (!value.isIndirect() || !value.isStream()) continue;
    QPDFObjectHandle subtype = value.getDict().getKey("/Subtype");
    if (!subtype.isName()) continue;
    const QPDFObjGen id = value.getObjGen();
    if (subtype.getName() == "/Form") {
      // A form already met on this page isn't walked again, which also ends the recursion when
      // forms contain each other.
      if (depth > kMaxFormDepth || walk.forms_seen.contains(id)) continue;
      walk.forms_seen.insert(id);
      QPDFObjectHandle res_value = value.getDict().getKey("/Resources");
      QPDFObjectHandle inner = resources_dict(res_value);
      // The form is an object of its own, so the place of its resources starts from its id, not
      // from the page.
      if (inner.isInitialized())
        collect_page_images(inner, Place{id, {}}.child(res_value, "/Resources"), page, walk,
                            depth + 1);
    } else if (subtype.getName() == "/Image") {
      // An image used on pages 2 and 5 is listed for page 2 only.
      if (walk.images_seen.insert(id).second) walk.list.push_back({page, id});
    }
  }
}

// The page's own Resources when written in place, then every Resources
// reference on the page and up through its ancestors.
std::vector<std::pair<QPDFObjectHandle, Place>> page_resources(QPDFObjectHandle page) {
  std::vector<std::pair<QPDFObjectHandle, Place>> out;
  QPDFObjectHandle own = page.getKey("/Resources");
  if (!own.isIndirect() && own.isDictionary())
    out.emplace_back(own, Place{page.getObjGen(), {"/Resources"}});
  std::set<QPDFObjGen> visited;
  QPDFObjectHandle node = page;
  while (node.isDictionary()) {
    // The parent chain comes from the file and may lead back to itself; a node met twice ends the
    // climb.
    if (node.isIndirect() && !visited.insert(node.getObjGen()).second) break;  // a loop
    QPDFObjectHandle r = node.getKey("/Resources");
    // The climb begins at the page itself, so a page's own resources are picked up here when they
    // are a reference. Direct ones were added above.
    if (r.isIndirect() && r.isDictionary()) out.emplace_back(r, Place{r.getObjGen(), {}});
    // At the root the missing key reads as null, which isn't a dictionary, and the loop ends.
    node = node.getKey("/Parent");
  }
  return out;
}

std::string padded(std::uint64_t value, int width) {
  std::string s = std::to_string(value);
  // Pads but never shortens: with width 3, 7 gives "007" and 1234 stays as it is.
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<std::size_t>(width) - s.size(), '0');
  return s;
}

// Decodes UTF-8 into (code point, bytes) pairs; a byte that starts no valid
// sequence stands alone with code point 0, so it is replaced like a control.
std::vector<std::pair<char32_t, std::string>> code_points(std::string_view s) {
  std::vector<std::pair<char32_t, std::string>> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The leading bits of the first byte give the length; 0 marks a byte that can't start a
    // character. C3 A9 has length 2 and becomes (3 << 6) | 0x29 = 0xE9.
    int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    // A sequence cut off by the end of the text fails here, before its missing bytes could be
    // read.
    bool ok = len > 0 && i + static_cast<std::size_t>(len) <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((cc & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (cc & 0x3F);
    }
    if (!ok) {
      out.emplace_back(0, std::string(1, s[i]));
      // Moves on by one byte only, so a valid character right after a broken one is still found.
      ++i;
      continue;
    }
    out.emplace_back(cp, std::string(s.substr(i, static_cast<std::size_t>(len))));
    i += static_cast<std::size_t>(len);
  }
  return out;
}

}  // namespace

// Makes a text usable as the start of a file name. Characters are replaced before the ends are
// trimmed, so a leading tab becomes an underscore and stays.
std::string sanitize_stem(std::string_view stem) {
  auto cps = code_points(stem);
  for (auto& [cp, bytes] : cps) {
    const bool control = cp <= 31 || (cp >= 127 && cp <= 159);
    // The limit of 128 is needed because strchr narrows its argument to a char: U+012F would
    // otherwise match the slash, 0x2F. Code point 0 would match the string's terminator, but it
    // already counts as a control.
    const bool refused = cp < 128 && std::strchr("<>:\"/\\|?*", static_cast<int>(cp)) != nullptr;
    if (control || refused) {
      cp = U'_';
      bytes = "_";
    }
  }
  // Spaces go from both ends first and then dots from the end, so " a/b.. " becomes "a_b".
  std::size_t begin = 0, end = cps.size();
  while (begin < end && text::is_unicode_space(cps[begin].first)) ++begin;
  while (end > begin && text::is_unicode_space(cps[end - 1].first)) --end;
  while (end > begin && cps[end - 1].first == U'.') --end;
  std::string out;
  for (std::size_t i = begin; i < end; ++i) out += cps[i].second;
  // A stem of nothing but dots or spaces is left empty and gets a fixed name.
  return out.empty() ? std::string("images") : out;
}

std::expected<ExtractResult, std::string> extract_images_to_folder(std::string_view pdf,
                                                                   const std::string& folder,
                                                                   const std::string& stem) {
  // The document is opened before the folder is created, so a PDF that can't be opened leaves
  // nothing behind on disk.
  auto loaded = pdf::open_unencrypted(pdf);
  if (!loaded) return std::unexpected(loaded.error());
  QPDF& doc = **loaded;
  // A tree too deep or too large to walk is refused before the folder is
  // made; any other that can't be walked lists no images.
  std::vector<QPDFObjectHandle> pages;
  if (auto listed = pdf::all_pages(doc)) pages = std::move(*listed);
  else if (listed.error() == pdf::deep_tree_text || listed.error() == pdf::large_tree_text)
    return std::unexpected(listed.error());

  std::error_code ec;
  // A folder that already exists is not an error.
  fs::create_directories(fs::path(folder), ec);
  if (ec) return std::unexpected("Couldn't create " + folder + ": " + platform::os_error_text(ec.value()));
  const std::string name_stem = sanitize_stem(stem);

  // Reads from the same bytes as doc, so pdf has to stay valid until the listing is done.
  KeyOrder order(doc, pdf);
  Walk walk;
  walk.order = &order;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // A form shared by several pages is walked again on each of them. Its images aren't listed
    // twice, because images_seen isn't cleared.
    walk.forms_seen.clear();
    // A damaged page ends only its own walk; images already found on it stay in the list.
    try {
      for (auto& [res, place] : page_resources(pages[i]))
        collect_page_images(res, place, static_cast<std::uint32_t>(i + 1), walk, 0);
    } catch (const std::exception&) {
    }
  }

  ExtractResult result;
  std::optional<std::uint32_t> last_page;
  std::uint64_t n = 0;
  // Every image is written under a temporary name first and all of them are
  // flushed and named together at the end: a flush per image would cost
  // more than the extraction itself.
  platform::AtomicWriteOptions options;
  options.temp_suffix = ".vno-part";
  platform::NewFilesBatch batch(fs::path(folder), options);
  std::vector<std::string> first_names;
  // The index is the position among the images handed to the batch, which is also the position in
  // first_names.
  auto failed = [&](std::size_t index, const platform::AtomicWriteError& error) {
    return std::unexpected("Couldn't write " + (fs::path(folder) / first_names[index]).string() + ": " +
                           platform::os_error_text(error.err));
  };
  for (const ImageRef& ref : walk.list) {
    std::optional<FileBytes> file;
    try {
      // An image that throws while being converted is counted as skipped, and the loop goes on.
      file = image_file(doc.getObject(ref.id));
    } catch (const std::exception&) {
      file.reset();
    }
    if (!file) {
      ++result.skipped;
      continue;
    }
    // The list runs page by page, so a change of page restarts the count. Skipped images never get
    // this far and leave no gap: the second image saved from page 3 is named "_p003_02".
    n = (last_page == ref.page) ? n + 1 : 1;
    const std::string stem_n = name_stem + "_p" + padded(ref.page, 3) + "_" + padded(n, 2);
    const std::string ext = std::string(".") + file->extension;
    // An image never replaces what the folder holds (an earlier run's
    // images, the user's own files, a link planted under the name): it takes
    // the first free "name (k).ext".
    auto name_for = platform::numbered_name(stem_n, ext);
    // Stored before the write is tried, so the last entry names the right file if the write fails.
    first_names.push_back(name_for(1));
    if (auto added = batch.add(name_for, file->bytes); !added) {
      // What was written before stays, as if each had been named at once.
      (void)batch.place();
      return failed(first_names.size() - 1, added.error());
    }
    last_page = ref.page;
  }
  // If naming fails, the number of files already placed is the index of the one that failed.
  if (auto placed = batch.place(); !placed) return failed(batch.placed().size(), placed.error());
  // The real paths are reported, which may carry a number that first_names lacks.
  for (const fs::path& path : batch.placed()) result.files.push_back(path.string());
  result.saved = result.files.size();
  return result;
}

Reply cmd_extract_images(const Call& call) {
  // The body is read first, then the folder, then the stem; this sets which error is reported when
  // several inputs are wrong.
  auto pdf = call.raw_body();
  if (!pdf) return Reply::error(pdf.error());
  auto folder = call.header("x-out-dir");
  if (!folder) return Reply::error(folder.error());
  auto stem = call.header("x-stem");
  if (!stem) return Reply::error(stem.error());
  // Both headers are declared outside this function, and a lenient one that is absent reads as
  // empty text, so the check covers a missing folder as well as an empty one.
  if (folder->empty()) return Reply::error("Choose an output folder.");
  // This command already runs on the blocking pool; a failure of the work
  // itself (out of memory, say) still answers with its description.
  try {
    auto result = extract_images_to_folder(*pdf, *folder, *stem);
    if (!result) return Reply::error(result.error());
    // File paths may hold bytes that aren't UTF-8; the replace handler keeps dump from throwing on
    // them after the files have been written.
    return Reply{Reply::Kind::json,
                 to_json(*result).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
  } catch (const std::exception& e) {
    return Reply::error(e.what());
  }
}

}  // namespace vno
