#include "compress.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include <qpdf/QPDFObjGen.hh>

#include "dispatch.hpp"
#include "page_tree.hpp"

namespace vno {

namespace {

constexpr long long min_side = 16;
constexpr long long max_side = 20000;

struct PageSize {
  float width = 8.5f;  // inches
  float height = 11.0f;
};

// The largest page's MediaBox (from the page's own dictionary) judges every
// image. A degenerate box is not counted: a zero side would make every image
// look infinitely detailed and shrink it to a pixel.
PageSize reference_page_size(std::vector<QPDFObjectHandle>& pages) {
  PageSize best;
  bool found = false;
  for (auto& page : pages) {
    try {
      QPDFObjectHandle box = page.getKey("/MediaBox");
      if (!box.isArray()) continue;
      std::vector<float> numbers;
      for (int i = 0; i < box.getArrayNItems(); ++i) {
        QPDFObjectHandle item = box.getArrayItem(i);
        if (item.isInteger() || item.isReal()) numbers.push_back(static_cast<float>(item.getNumericValue()));
      }
      if (numbers.size() != 4) continue;
      const float w = std::fabs(numbers[2] - numbers[0]) / 72.0f;
      const float h = std::fabs(numbers[3] - numbers[1]) / 72.0f;
      if (!std::isfinite(w) || !std::isfinite(h) || w <= 0.0f || h <= 0.0f) continue;
      if (!found || w * h > best.width * best.height) {
        best = {w, h};
        found = true;
      }
    } catch (const std::exception&) {
      // A page that can't be read doesn't count.
    }
  }
  return best;
}

// Soft masks and stencil masks of other images: re-encoding them lossily
// would blur the edges they cut.
std::set<QPDFObjGen> mask_targets(const std::vector<QPDFObjectHandle>& objects) {
  std::set<QPDFObjGen> out;
  for (auto object : objects) {
    try {
      if (!object.isStream()) continue;
      QPDFObjectHandle dict = object.getDict();
      for (const char* key : {"/SMask", "/Mask"}) {
        QPDFObjectHandle v = dict.getKey(key);
        if (v.isIndirect()) out.insert(v.getObjGen());
      }
    } catch (const std::exception&) {
    }
  }
  return out;
}

struct Candidate {
  std::uint32_t width;
  std::uint32_t height;
  bool rgb;
};

std::optional<Candidate> candidate_of(QPDFObjectHandle& stream, const std::set<QPDFObjGen>& masks) {
  QPDFObjectHandle dict = stream.getDict();
  if (pdf::expect_name(dict.getKey("/Subtype")) != "Image") return std::nullopt;
  if (masks.contains(stream.getObjGen())) return std::nullopt;
  if (dict.hasKey("/SMask") || dict.hasKey("/Mask") || dict.hasKey("/Decode")) return std::nullopt;
  QPDFObjectHandle image_mask = dict.getKey("/ImageMask");
  if (image_mask.isBool() && image_mask.getBoolValue()) return std::nullopt;
  if (pdf::expect_int(dict.getKey("/BitsPerComponent")) != 8) return std::nullopt;
  const auto space = pdf::expect_name(dict.getKey("/ColorSpace"));
  if (space != "DeviceGray" && space != "DeviceRGB") return std::nullopt;
  const long long w = pdf::expect_int(dict.getKey("/Width")).value_or(0);
  const long long h = pdf::expect_int(dict.getKey("/Height")).value_or(0);
  if (w < min_side || w > max_side || h < min_side || h > max_side) return std::nullopt;
  return Candidate{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), space == "DeviceRGB"};
}

std::uint32_t scaled_side(std::uint32_t side, float scale) {
  const float v = std::round(static_cast<float>(side) * scale);
  if (!(v >= 1.0f)) return 1;
  return static_cast<std::uint32_t>(std::min(v, static_cast<float>(max_side)));
}

// One image: decoded, resized when it is finer than the preset asks for,
// re-encoded, and swapped in only when the JPEG is smaller than what the
// file holds now. Nothing is changed until the new bytes are ready.
void recompress_one(QPDFObjectHandle& stream, const Candidate& c, PageSize page, CompressPreset preset) {
  auto decoded = pdf::decode_image_samples(stream, c.rgb ? image::PixelFormat::rgb8 : image::PixelFormat::gray8,
                                           c.width, c.height);
  if (!decoded) return;
  const float by_width = static_cast<float>(c.width) / page.width;
  const float by_height = static_cast<float>(c.height) / page.height;
  const float effective = std::fmax(by_width, by_height);
  image::Image img = std::move(*decoded);
  if (effective > 1.05f * preset.target_ppi) {
    const float scale = preset.target_ppi / effective;
    img = image::resize_triangle(img, scaled_side(c.width, scale), scaled_side(c.height, scale));
  }
  img = c.rgb ? image::to_rgb8(img) : image::to_gray8(img);
  auto jpeg = image::encode_jpeg(img, preset.quality);
  if (!jpeg) return;
  auto raw = pdf::raw_stream_data(stream);
  if (!raw || jpeg->size() >= raw->size()) return;
  // Sets Filter, drops DecodeParms, and Length follows the new data.
  stream.replaceStreamData(*jpeg, QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
  QPDFObjectHandle dict = stream.getDict();
  dict.replaceKey("/Width", QPDFObjectHandle::newInteger(img.width));
  dict.replaceKey("/Height", QPDFObjectHandle::newInteger(img.height));
  dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
  dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(c.rgb ? "/DeviceRGB" : "/DeviceGray"));
}

}  // namespace

CompressPreset compress_preset(std::string_view name) {
  if (name == "high") return {50, 72.0f};
  if (name == "low") return {80, 150.0f};
  return {65, 110.0f};
}

std::expected<std::string, std::string> recompress_images(std::string_view bytes, CompressPreset preset) {
  auto loaded = pdf::open_unencrypted(bytes);
  if (!loaded) return std::unexpected(loaded.error());
  QPDF& pdf = **loaded;
  auto pages = pdf::pages_to_rewrite(pdf);
  if (!pages) return std::unexpected(pages.error());
  const std::size_t page_count = pages->size();
  const PageSize page = reference_page_size(*pages);

  std::vector<QPDFObjectHandle> objects;
  try {
    objects = pdf.getAllObjects();
  } catch (const std::exception&) {
    // An object table that can't be walked leaves every image as it was.
  }
  std::sort(objects.begin(), objects.end(),
            [](QPDFObjectHandle& a, QPDFObjectHandle& b) { return a.getObjGen() < b.getObjGen(); });
  const auto masks = mask_targets(objects);
  for (auto& object : objects) {
    try {
      if (!object.isStream()) continue;
      auto c = candidate_of(object, masks);
      if (!c) continue;
      recompress_one(object, *c, page, preset);
    } catch (const std::exception&) {
      // A broken image stays as it was; the rest of the document goes on.
    }
  }
  // Images that were passed over keep their exact bytes; the optimise pass
  // does the general recompression.
  return pdf::keep_if_same_pages(pdf::save_pdf(pdf, true), page_count);
}

std::expected<std::string, std::string> compress_pdf_bytes(std::string_view pdf, CompressPreset preset,
                                                           const QpdfSetup& setup) {
  auto saved = recompress_images(pdf, preset);
  if (!saved) return saved;
  std::string result = std::move(*saved);
  // qpdf's optimise pass decodes what it recompresses, with no bound of its
  // own on a predictor's rows; a file whose rows don't fit goes without it.
  auto rows_fit = [&] {
    auto recompressed = pdf::load_pdf_view(result);
    return recompressed && pdf::all_predictor_rows_fit(**recompressed);
  };
  if (rows_fit()) {
    if (auto optimised = pdf::rewrite_keeping_pages(result, [&] { return optimize_with_qpdf(result, setup); }))
      result = std::move(*optimised);
  }
  if (result.size() < pdf.size()) return result;
  return std::string(pdf);
}

Reply cmd_compress_pdf(const Call& call) {
  auto preset = call.header("x-preset");
  if (!preset) return Reply::error(preset.error());
  auto pdf = call.raw_body();
  if (!pdf) return Reply::error(pdf.error());
  auto result = compress_pdf_bytes(*pdf, compress_preset(*preset), default_qpdf_setup());
  return result ? Reply::bytes(std::move(*result)) : Reply::error(result.error());
}

}  // namespace vno
