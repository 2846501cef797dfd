// Grayscale conversion without rasterising: colour operators in content
// streams are rewritten, indexed palettes over RGB get a gray table and 8-bit
// RGB images become 8-bit gray. A fault in one object leaves that object as
// it was and the conversion goes on.
#include "grayscale.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDFTokenizer.hh>

#include "image_codec.hpp"
#include "page_tree.hpp"
#include "pdf_util.hpp"
#include "ps_calculator.hpp"

namespace vno {

namespace gray {
namespace {

// Luma weights for colours set by operators; images use the image library's
// own weights instead.
constexpr float kRed = 0.299f;
constexpr float kGreen = 0.587f;
constexpr float kBlue = 0.114f;

// Far more objects than any real operation holds at once (a long TJ array
// has a few thousand); past this the content is left as it was.
constexpr std::size_t kMaxHeldObjects = 65536;
constexpr std::size_t kMaxSavedStates = 65536;

struct Operation {
  std::vector<QPDFObjectHandle> operands;
  QPDFObjectHandle op;  // uninitialised for operands left over at the end
};

// Hands each operation on as soon as its operator arrives; operands left
// over at the end come as an operation without an operator.
class OperationStream : public QPDFObjectHandle::ParserCallbacks {
 public:
  explicit OperationStream(std::function<void(Operation&)> each) : each_(std::move(each)) {}

  void handleObject(QPDFObjectHandle obj) override {
    if (obj.isOperator()) {
      Operation op{std::move(pending_), obj};
      pending_.clear();
      each_(op);
    } else {
      pending_.push_back(obj);
    }
  }
  void handleEOF() override {
    if (pending_.empty()) return;
    Operation op{std::move(pending_), QPDFObjectHandle()};
    pending_.clear();
    each_(op);
  }

 private:
  std::function<void(Operation&)> each_;
  std::vector<QPDFObjectHandle> pending_;
};

std::optional<float> number_of(QPDFObjectHandle obj) {
  if (obj.isInteger()) return static_cast<float>(obj.getIntValue());
  if (obj.isReal()) {
    // Read the written digits straight into a float, so 0.1 is the float
    // nearest 0.1 and not a rounded double.
    std::string text = obj.getRealValue();
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    float value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                     std::chars_format::fixed);
    if (ec == std::errc() && end == digits.data() + digits.size()) return value;
    return static_cast<float>(obj.getNumericValue());
  }
  return std::nullopt;
}

std::vector<float> numeric_operands(const std::vector<QPDFObjectHandle>& operands) {
  std::vector<float> out;
  for (const auto& o : operands)
    if (auto v = number_of(o)) out.push_back(*v);
  return out;
}

float clamp_unit(float v) {
  if (std::isnan(v) || v <= 0.0f) return 0.0f;  // also turns -0 into 0
  if (v > 1.0f) return 1.0f;
  return v;
}

float luma(float r, float g, float b) { return clamp_unit((r * kRed + g * kGreen) + b * kBlue); }

float cmyk_gray(float c, float m, float y, float k) {
  return clamp_unit((((1 - k) * (1 - c)) * kRed + ((1 - m) * (1 - k)) * kGreen) +
                    ((1 - k) * (1 - y)) * kBlue);
}

// The class a `cs`/`CS` name selects: a device family name, or an entry of
// the resources' ColorSpace dictionary.
ColorClass class_of_space_name(QPDFObjectHandle name, QPDFObjectHandle resources) {
  ColorClass cls = color_space_class(name);
  if (cls != ColorClass::Other || !resources.isInitialized() || !resources.isDictionary())
    return cls;
  QPDFObjectHandle spaces = resources.getKey("/ColorSpace");
  if (!spaces.isDictionary()) return ColorClass::Other;
  std::string key = name.getName();
  if (!spaces.hasKey(key)) return ColorClass::Other;
  return color_space_class(spaces.getKey(key));
}

// One operation as written back: each operand followed by a space, then the
// operator (none for operands left over at the end).
void serialise(Operation& op, std::string& out) {
  for (auto& operand : op.operands) {
    if (operand.isInlineImage()) {
      // The image data keeps its own trailing white space before EI.
      std::string data = operand.getInlineImageValue();
      out += data;
      if (data.empty() || !std::isspace(static_cast<unsigned char>(data.back()))) out += ' ';
    } else {
      out += operand.unparse();
      out += ' ';
    }
  }
  if (op.op.isInitialized()) out += op.op.getOperatorValue();
}

// The parser builds each array and dictionary whole before handing it on,
// and holds an operation's operands until its operator: some hundred bytes
// per element, so a page of a few megabytes of "[1 1 1 ..." would take
// gigabytes. One pass of the tokenizer (which holds a token at a time)
// finds such content first, and it is left as it was.
bool operations_fit(std::string_view content) {
  using T = QPDFTokenizer::token_type_e;
  Buffer buffer(reinterpret_cast<unsigned char*>(const_cast<char*>(content.data())), content.size());
  auto input = std::make_shared<BufferInputSource>("content", &buffer, false);
  QPDFTokenizer tok;
  tok.allowEOF();
  int depth = 0;
  std::size_t held = 0;  // elements of the open container, or operands waiting for an operator
  try {
    for (;;) {
      auto t = tok.readToken(input, "content", true);
      const T type = t.getType();
      if (type == T::tt_eof) return true;
      if (type == T::tt_array_open || type == T::tt_dict_open) {
        ++depth;
      } else if (type == T::tt_array_close || type == T::tt_dict_close) {
        if (depth > 0) --depth;
      } else if (type == T::tt_word && depth == 0) {
        held = 0;
        if (t.getValue() == "ID") tok.expectInlineImage(input);
        continue;
      }
      if (++held > kMaxHeldObjects) return false;
    }
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::string format_number(float value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

ColorClass color_space_class(QPDFObjectHandle space) {
  const auto device = pdf::device_family(space);
  if (!device) return ColorClass::Other;
  switch (*device) {
    case pdf::DeviceFamily::gray: return ColorClass::Gray;
    case pdf::DeviceFamily::rgb: return ColorClass::Rgb;
    case pdf::DeviceFamily::cmyk: return ColorClass::Cmyk;
  }
  return ColorClass::Other;
}

std::optional<std::string> gray_content_ops(std::string_view content, QPDFObjectHandle resources) {
  if (!operations_fit(content)) return std::nullopt;

  ColorClass fill = ColorClass::Gray;
  ColorClass stroke = ColorClass::Gray;
  std::vector<std::pair<ColorClass, ColorClass>> saved;
  bool changed = false;
  bool too_deep = false;

  auto rewrite = [&](Operation& op, const char* name, float value) {
    op.operands = {QPDFObjectHandle::newReal(format_number(value))};
    op.op = QPDFObjectHandle::newOperator(name);
    changed = true;
  };

  // Each operation is rewritten and written out as the parser hands it
  // over, so only one operation's objects are held at a time.
  std::string out;
  bool first = true;
  auto step = [&](Operation& op) {
    if (op.op.isInitialized()) {
      const std::string name = op.op.getOperatorValue();
      const std::vector<float> nums = numeric_operands(op.operands);
      const bool all_numeric = nums.size() == op.operands.size();

      if (name == "g" || name == "G") {
        (name == "g" ? fill : stroke) = ColorClass::Gray;
      } else if (name == "rg" || name == "RG") {
        if (op.operands.size() == 3 && all_numeric) {
          (name == "rg" ? fill : stroke) = ColorClass::Gray;
          rewrite(op, name == "rg" ? "g" : "G", luma(nums[0], nums[1], nums[2]));
        }
      } else if (name == "k" || name == "K") {
        if (op.operands.size() == 4 && all_numeric) {
          (name == "k" ? fill : stroke) = ColorClass::Gray;
          rewrite(op, name == "k" ? "g" : "G", cmyk_gray(nums[0], nums[1], nums[2], nums[3]));
        }
      } else if (name == "cs" || name == "CS") {
        ColorClass& side = name == "cs" ? fill : stroke;
        if (!op.operands.empty() && op.operands[0].isName()) {
          side = class_of_space_name(op.operands[0], resources);
          if (side == ColorClass::Rgb || side == ColorClass::Cmyk) {
            op.operands = {QPDFObjectHandle::newName("/DeviceGray")};
            changed = true;
          }
        } else {
          side = ColorClass::Other;
        }
      } else if (name == "sc" || name == "scn" || name == "SC" || name == "SCN") {
        if (all_numeric) {
          const ColorClass side = (name == "sc" || name == "scn") ? fill : stroke;
          if (side == ColorClass::Rgb && nums.size() == 3) {
            op.operands = {QPDFObjectHandle::newReal(format_number(luma(nums[0], nums[1], nums[2])))};
            changed = true;
          } else if (side == ColorClass::Cmyk && nums.size() == 4) {
            op.operands = {QPDFObjectHandle::newReal(
                format_number(cmyk_gray(nums[0], nums[1], nums[2], nums[3])))};
            changed = true;
          }
        }
      } else if (name == "q") {
        // Real content nests a few dozen levels; a page of nothing but q
        // would otherwise grow the stack with every two bytes.
        if (saved.size() >= kMaxSavedStates) too_deep = true;
        else saved.emplace_back(fill, stroke);
      } else if (name == "Q") {
        if (saved.empty()) {
          fill = stroke = ColorClass::Gray;
        } else {
          std::tie(fill, stroke) = saved.back();
          saved.pop_back();
        }
      }
    }
    if (!first) out += '\n';
    first = false;
    serialise(op, out);
  };

  // Parse in a scratch document so the real one gains no objects; any
  // warning means the tokens were not all understood, and such content is
  // better left exactly as it was than rewritten from a guess.
  OperationStream operations(step);
  try {
    QPDF scratch;
    scratch.setSuppressWarnings(true);
    scratch.emptyPDF();
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&scratch, std::string(content));
    QPDFObjectHandle::parseContentStream(stream, &operations);
    if (scratch.anyWarnings()) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!changed || too_deep) return std::nullopt;
  return out;
}

std::string rgb_table_to_gray(std::string_view rgb, std::size_t entries) {
  std::string out;
  entries = std::min(entries, rgb.size() / 3);
  out.reserve(entries);
  for (std::size_t i = 0; i < entries; ++i) {
    const float r = static_cast<unsigned char>(rgb[3 * i]) / 255.0f;
    const float g = static_cast<unsigned char>(rgb[3 * i + 1]) / 255.0f;
    const float b = static_cast<unsigned char>(rgb[3 * i + 2]) / 255.0f;
    float v = (r * kRed + g * kGreen) + b * kBlue;
    v = std::min(v, 1.0f) * 255.0f;
    const float rounded = std::round(v);  // halves away from zero
    out += static_cast<char>(static_cast<unsigned char>(std::clamp(rounded, 0.0f, 255.0f)));
  }
  return out;
}

std::optional<QPDFObjectHandle> gray_indexed_palette(QPDFObjectHandle space) {
  try {
    if (!space.isInitialized() || !space.isArray() || space.getArrayNItems() != 4)
      return std::nullopt;
    QPDFObjectHandle family = space.getArrayItem(0);
    if (!family.isName() || family.getName() != "/Indexed") return std::nullopt;
    if (color_space_class(space.getArrayItem(1)) != ColorClass::Rgb) return std::nullopt;
    QPDFObjectHandle hival = space.getArrayItem(2);
    if (!hival.isInteger()) return std::nullopt;
    QPDFObjectHandle lookup = space.getArrayItem(3);
    const long long hi = hival.getIntValue();
    // An index is one byte, so no palette has more than 256 entries; a
    // lookup stream is read only that far, however far it would inflate.
    const std::size_t wanted = hi < 0 ? 0 : static_cast<std::size_t>(std::min<long long>(hi, 255)) + 1;
    std::string table;
    if (lookup.isString()) {
      table = lookup.getStringValue();
    } else if (lookup.isStream()) {
      auto data = pdf::decode_stream_prefix(lookup, 3 * wanted, qpdf_dl_all);
      if (!data) return std::nullopt;
      table = std::move(*data);
    } else {
      return std::nullopt;
    }
    const std::string grays = rgb_table_to_gray(table, std::min(wanted, table.size() / 3));
    QPDFObjectHandle out = QPDFObjectHandle::newArray();
    out.appendItem(QPDFObjectHandle::newName("/Indexed"));
    out.appendItem(QPDFObjectHandle::newName("/DeviceGray"));
    out.appendItem(QPDFObjectHandle::newInteger(hi));
    out.appendItem(QPDFObjectHandle::newString(grays));
    return out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace gray

namespace {

using gray::ColorClass;

// Largest image side worth decoding; bounds the memory of one image.
constexpr long long kMaxImageSide = 20000;
constexpr int kJpegQuality = 85;

std::string deflate(std::string_view data) {
  std::string out;
  Pl_String sink("gray-deflate", nullptr, out);
  Pl_Flate flate("gray-deflate", &sink, Pl_Flate::a_deflate);
  flate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  flate.finish();
  return out;
}

// Stores `data` as the stream's content, Flate-compressed.
void store_deflated(QPDFObjectHandle stream, std::string_view data) {
  stream.replaceStreamData(deflate(data), QPDFObjectHandle::newName("/FlateDecode"),
                           QPDFObjectHandle::newNull());
}

QPDFObjectHandle dictionary_or_null(QPDFObjectHandle obj) {
  if (obj.isInitialized() && obj.isDictionary()) return obj;
  return QPDFObjectHandle();
}

// The page's content as one text: each stream decoded (or raw when it can't
// be) and followed by a line feed. Nothing when the whole passes the cap
// for content: a Contents array can name one small stream that inflates far
// many times over, and the cap holds for the page, not each stream.
std::optional<std::string> page_content(QPDFObjectHandle contents) {
  std::vector<QPDFObjectHandle> streams;
  if (contents.isStream()) {
    streams.push_back(contents);
  } else if (contents.isArray()) {
    for (int i = 0; i < contents.getArrayNItems(); ++i)
      if (auto item = contents.getArrayItem(i); item.isStream()) streams.push_back(item);
  }
  std::string out;
  for (auto& s : streams) {
    const std::size_t room = gray::content_cap - out.size();
    auto data = pdf::decode_stream(s, room);
    if (!data) {
      // Past the room left, or not decodable at all (then the raw bytes
      // stand in, as the parser would meet them)?
      auto prefix = pdf::decode_stream_prefix(s, room + 1);
      if (prefix && prefix->size() > room) return std::nullopt;
      data = pdf::raw_stream_data(s);
      if (data && data->size() > room) return std::nullopt;
    }
    if (data) out += *data;
    if (out.size() >= gray::content_cap) return std::nullopt;
    out += '\n';
  }
  return out;
}

void convert_page(QPDF& doc, QPDFObjectHandle page) {
  QPDFObjectHandle resources = dictionary_or_null(page.getKey("/Resources"));
  QPDFObjectHandle contents = page.getKey("/Contents");
  const auto content = page_content(contents);
  if (!content || content->empty()) return;
  auto grayed = gray::gray_content_ops(*content, resources);
  if (!grayed) return;

  if (contents.isStream() && contents.isIndirect()) {
    store_deflated(contents, *grayed);
  } else if (contents.isArray() && contents.getArrayNItems() == 1) {
    QPDFObjectHandle only = contents.getArrayItem(0);
    if (only.isIndirect() && only.isStream()) store_deflated(only, *grayed);
  } else if (contents.isArray()) {
    // Several streams can split an operation between them, so the joined
    // content goes into one new stream; the old ones stay in the file.
    QPDFObjectHandle fresh = QPDFObjectHandle::newStream(&doc, *grayed);
    page.replaceKey("/Contents", fresh);
  }
}

void convert_form(QPDFObjectHandle form) {
  QPDFObjectHandle dict = form.getDict();
  QPDFObjectHandle resources = dictionary_or_null(dict.getKey("/Resources"));
  auto decoded = pdf::decode_stream(form, gray::content_cap);
  if (!decoded) return;
  auto grayed = gray::gray_content_ops(*decoded, resources);
  if (!grayed) return;
  store_deflated(form, *grayed);
}

std::optional<long long> direct_int(QPDFObjectHandle dict, const char* key) {
  QPDFObjectHandle v = dict.getKey(key);
  if (v.isIndirect() || !v.isInteger()) return std::nullopt;
  return v.getIntValue();
}

void convert_image(QPDFObjectHandle image, const std::set<QPDFObjGen>& mask_targets) {
  if (mask_targets.contains(image.getObjGen())) return;
  QPDFObjectHandle dict = image.getDict();
  QPDFObjectHandle image_mask = dict.getKey("/ImageMask");
  if (image_mask.isBool() && image_mask.getBoolValue()) return;
  if (!dict.hasKey("/ColorSpace")) return;
  QPDFObjectHandle space = dict.getKey("/ColorSpace");
  if (auto palette = gray::gray_indexed_palette(space)) {
    dict.replaceKey("/ColorSpace", *palette);
    return;
  }
  if (gray::color_space_class(space) != ColorClass::Rgb) return;
  if (direct_int(dict, "/BitsPerComponent") != 8) return;
  if (dict.hasKey("/Decode")) return;
  // A colour-key mask names ranges of RGB values, six numbers that mean
  // nothing over one gray component: such an image keeps its colours rather
  // than lose its transparent areas.
  if (dict.getKey("/Mask").isArray()) return;
  auto width = direct_int(dict, "/Width");
  auto height = direct_int(dict, "/Height");
  if (!width || !height || *width < 1 || *height < 1 || *width > kMaxImageSide ||
      *height > kMaxImageSide)
    return;
  auto filters = pdf::filter_names(image);
  const bool jpeg = filters && filters->size() == 1 && filters->front() == "DCTDecode";
  auto decoded = pdf::decode_image_samples(image, image::PixelFormat::rgb8,
                                          static_cast<std::uint32_t>(*width),
                                          static_cast<std::uint32_t>(*height));
  if (!decoded) return;
  image::Image grayed = image::to_gray8(*decoded);
  decoded.reset();

  if (jpeg) {
    auto encoded = image::encode_jpeg(grayed, kJpegQuality);
    if (!encoded) return;
    dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
    dict.removeKey("/DecodeParms");
    image.replaceStreamData(*encoded, QPDFObjectHandle::newName("/DCTDecode"),
                            QPDFObjectHandle());
  } else {
    dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
    dict.removeKey("/DecodeParms");
    std::string_view samples(reinterpret_cast<const char*>(grayed.pixels.data()),
                             grayed.pixels.size());
    store_deflated(image, samples);
  }
}

// Every object named by reference as some stream's SMask or Mask: such
// images hold alpha or stencil data, not colour.
std::set<QPDFObjGen> collect_mask_targets(std::vector<QPDFObjectHandle>& objects) {
  std::set<QPDFObjGen> targets;
  for (auto& obj : objects) {
    if (!obj.isStream()) continue;
    QPDFObjectHandle dict = obj.getDict();
    for (const char* key : {"/SMask", "/Mask"}) {
      QPDFObjectHandle v = dict.getKey(key);
      if (v.isIndirect()) targets.insert(v.getObjGen());
    }
  }
  return targets;
}

// --- shadings ---------------------------------------------------------------
// A gradient keeps its geometry; its colour function is replaced by a
// sampled gray function over the same domain.

constexpr int kMaxFunctionDepth = 8;
constexpr int kSamples1d = 256;
constexpr int kSamples2d = 64;

// The array's numbers as floats; empty when any item is not a number or
// overflows a float (1e300 would be infinity, and infinity minus itself a
// NaN position).
std::vector<float> numbers_of(QPDFObjectHandle array) {
  std::vector<float> out;
  if (!array.isArray()) return out;
  for (int i = 0; i < array.getArrayNItems(); ++i) {
    QPDFObjectHandle item = array.getArrayItem(i);
    if (!item.isNumber()) return {};
    const auto v = static_cast<float>(item.getNumericValue());
    if (!std::isfinite(v)) return {};
    out.push_back(v);
  }
  return out;
}

bool all_finite(const std::vector<float>& values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

float interpolate(float x, float x0, float x1, float y0, float y1) {
  if (x1 == x0) return y0;
  return y0 + (x - x0) * (y1 - y0) / (x1 - x0);
}

std::optional<std::vector<float>> evaluate(QPDFObjectHandle fn, const std::vector<float>& in,
                                           int depth);

std::optional<std::vector<float>> evaluate_sampled(QPDFObjectHandle fn, const std::vector<float>& in) {
  QPDFObjectHandle dict = fn.getDict();
  const auto domain = numbers_of(dict.getKey("/Domain"));
  const auto range = numbers_of(dict.getKey("/Range"));
  const auto size_f = numbers_of(dict.getKey("/Size"));
  const std::size_t m = in.size();
  if (m == 0 || m > 2 || domain.size() != 2 * m || size_f.size() != m || range.size() < 2 ||
      range.size() % 2 != 0)
    return std::nullopt;
  const std::size_t n = range.size() / 2;
  QPDFObjectHandle bps_obj = dict.getKey("/BitsPerSample");
  if (!bps_obj.isInteger()) return std::nullopt;
  const long long bps = bps_obj.getIntValue();
  if (bps != 1 && bps != 2 && bps != 4 && bps != 8 && bps != 12 && bps != 16 && bps != 24 &&
      bps != 32)
    return std::nullopt;
  std::vector<long long> size(m);
  std::uint64_t total = 1;
  for (std::size_t i = 0; i < m; ++i) {
    size[i] = static_cast<long long>(size_f[i]);
    if (size[i] < 1 || size[i] > 65536) return std::nullopt;
    total *= static_cast<std::uint64_t>(size[i]);
  }
  auto encode = numbers_of(dict.getKey("/Encode"));
  if (dict.hasKey("/Encode") && encode.size() != 2 * m) return std::nullopt;
  if (encode.empty()) {
    for (std::size_t i = 0; i < m; ++i) encode.insert(encode.end(), {0.0f, static_cast<float>(size[i] - 1)});
  }
  auto decode = numbers_of(dict.getKey("/Decode"));
  if (dict.hasKey("/Decode") && decode.size() != 2 * n) return std::nullopt;
  if (decode.empty()) decode = range;
  auto data = pdf::decode_stream(fn, 64 * 1024 * 1024);
  if (!data) return std::nullopt;
  const std::uint64_t bits_needed = total * n * static_cast<std::uint64_t>(bps);
  if (data->size() * 8 < bits_needed) return std::nullopt;
  const double max = std::ldexp(1.0, static_cast<int>(bps)) - 1;
  auto sample = [&](std::uint64_t index, std::size_t j) {
    const std::uint64_t bit = (index * n + j) * static_cast<std::uint64_t>(bps);
    std::uint64_t v = 0;
    for (long long b = 0; b < bps; ++b) {
      const std::uint64_t at = bit + static_cast<std::uint64_t>(b);
      const unsigned byte = static_cast<unsigned char>((*data)[at / 8]);
      v = (v << 1) | ((byte >> (7 - at % 8)) & 1u);
    }
    return static_cast<float>(v / max);
  };
  // Position of each input in sample space, then (multi)linear interpolation.
  std::vector<float> e(m);
  for (std::size_t i = 0; i < m; ++i) {
    const float x = std::clamp(in[i], std::min(domain[2 * i], domain[2 * i + 1]),
                               std::max(domain[2 * i], domain[2 * i + 1]));
    // Finite ends can still overflow on the way (3e38 - -3e38); a NaN
    // passes any clamp and would index far outside the samples.
    const float position = interpolate(x, domain[2 * i], domain[2 * i + 1], encode[2 * i], encode[2 * i + 1]);
    if (!std::isfinite(position)) return std::nullopt;
    e[i] = std::clamp(position, 0.0f, static_cast<float>(size[i] - 1));
  }
  std::vector<float> out(n, 0.0f);
  const std::size_t corners = std::size_t{1} << m;
  for (std::size_t c = 0; c < corners; ++c) {
    float weight = 1.0f;
    std::uint64_t index = 0, stride = 1;
    for (std::size_t i = 0; i < m; ++i) {
      const long long lo = static_cast<long long>(std::floor(e[i]));
      const long long hi = std::min(lo + 1, size[i] - 1);
      const float frac = e[i] - static_cast<float>(lo);
      const bool upper = (c >> i) & 1u;
      weight *= upper ? frac : 1.0f - frac;
      index += static_cast<std::uint64_t>(upper ? hi : lo) * stride;
      stride *= static_cast<std::uint64_t>(size[i]);
    }
    if (!std::isfinite(weight)) return std::nullopt;
    if (weight == 0.0f) continue;
    for (std::size_t j = 0; j < n; ++j) out[j] += weight * sample(index, j);
  }
  for (std::size_t j = 0; j < n; ++j) {
    out[j] = decode[2 * j] + out[j] * (decode[2 * j + 1] - decode[2 * j]);
    out[j] = std::clamp(out[j], std::min(range[2 * j], range[2 * j + 1]), std::max(range[2 * j], range[2 * j + 1]));
  }
  return out;
}

std::optional<std::vector<float>> evaluate_calculator(QPDFObjectHandle fn, const std::vector<float>& in) {
  QPDFObjectHandle dict = fn.getDict();
  const auto domain = numbers_of(dict.getKey("/Domain"));
  const auto range = numbers_of(dict.getKey("/Range"));
  if (domain.size() != 2 * in.size() || range.empty() || range.size() % 2 != 0) return std::nullopt;
  auto text = pdf::decode_stream(fn, 1024 * 1024);
  if (!text) return std::nullopt;
  std::vector<double> inputs;
  for (std::size_t i = 0; i < in.size(); ++i)
    inputs.push_back(std::clamp(in[i], std::min(domain[2 * i], domain[2 * i + 1]),
                                std::max(domain[2 * i], domain[2 * i + 1])));
  auto stack = ps::run_calculator(*text, inputs);
  if (!stack) return std::nullopt;
  const std::size_t n = range.size() / 2;
  if (stack->size() < n) return std::nullopt;
  std::vector<float> out(n);
  for (std::size_t j = 0; j < n; ++j) {
    const double v = (*stack)[stack->size() - n + j];
    out[j] = static_cast<float>(std::clamp(v, static_cast<double>(std::min(range[2 * j], range[2 * j + 1])),
                                           static_cast<double>(std::max(range[2 * j], range[2 * j + 1]))));
  }
  return out;
}

std::optional<std::vector<float>> evaluate_one(QPDFObjectHandle fn, const std::vector<float>& in,
                                               int depth);

// A function's outputs, or nothing when it can't be evaluated or gives a
// value that isn't finite.
std::optional<std::vector<float>> evaluate(QPDFObjectHandle fn, const std::vector<float>& in,
                                           int depth) {
  if (depth > kMaxFunctionDepth || !all_finite(in)) return std::nullopt;
  auto out = evaluate_one(fn, in, depth);
  if (!out || !all_finite(*out)) return std::nullopt;
  return out;
}

std::optional<std::vector<float>> evaluate_one(QPDFObjectHandle fn, const std::vector<float>& in,
                                               int depth) {
  // An array of functions stands only for a shading's whole function; deeper
  // down, arrays nested in arrays would multiply the work at every level.
  if (fn.isArray() && depth == 0) {
    // One single-output function per colour component.
    std::vector<float> out;
    for (int i = 0; i < fn.getArrayNItems(); ++i) {
      auto part = evaluate(fn.getArrayItem(i), in, depth + 1);
      if (!part || part->empty()) return std::nullopt;
      out.push_back(part->front());
    }
    return out;
  }
  QPDFObjectHandle dict = fn.isStream() ? fn.getDict() : fn;
  if (!dict.isDictionary()) return std::nullopt;
  QPDFObjectHandle type = dict.getKey("/FunctionType");
  if (!type.isInteger()) return std::nullopt;
  const auto domain = numbers_of(dict.getKey("/Domain"));
  switch (type.getIntValue()) {
    case 0:
      if (!fn.isStream()) return std::nullopt;
      return evaluate_sampled(fn, in);
    case 2: {
      if (in.size() != 1 || domain.size() != 2) return std::nullopt;
      auto c0 = dict.hasKey("/C0") ? numbers_of(dict.getKey("/C0")) : std::vector<float>{0.0f};
      auto c1 = dict.hasKey("/C1") ? numbers_of(dict.getKey("/C1")) : std::vector<float>{1.0f};
      QPDFObjectHandle n_obj = dict.getKey("/N");
      if (c0.empty() || c0.size() != c1.size() || !n_obj.isNumber()) return std::nullopt;
      const float n = static_cast<float>(n_obj.getNumericValue());
      const float x = std::clamp(in[0], std::min(domain[0], domain[1]), std::max(domain[0], domain[1]));
      const float t = std::pow(x, n);
      if (!std::isfinite(t)) return std::nullopt;  // 0 to a negative power, a root of a negative
      std::vector<float> out(c0.size());
      for (std::size_t i = 0; i < c0.size(); ++i) out[i] = c0[i] + t * (c1[i] - c0[i]);
      return out;
    }
    case 3: {
      if (in.size() != 1 || domain.size() != 2) return std::nullopt;
      QPDFObjectHandle parts = dict.getKey("/Functions");
      const auto bounds = numbers_of(dict.getKey("/Bounds"));
      const auto encode = numbers_of(dict.getKey("/Encode"));
      if (!parts.isArray()) return std::nullopt;
      const std::size_t k = static_cast<std::size_t>(parts.getArrayNItems());
      if (k == 0 || bounds.size() + 1 != k || encode.size() != 2 * k) return std::nullopt;
      const float x = std::clamp(in[0], std::min(domain[0], domain[1]), std::max(domain[0], domain[1]));
      std::size_t i = 0;
      while (i < bounds.size() && x >= bounds[i]) ++i;
      const float lo = i == 0 ? domain[0] : bounds[i - 1];
      const float hi = i == bounds.size() ? domain[1] : bounds[i];
      const float t = interpolate(x, lo, hi, encode[2 * i], encode[2 * i + 1]);
      return evaluate(parts.getArrayItem(static_cast<int>(i)), {t}, depth + 1);
    }
    case 4:
      if (!fn.isStream()) return std::nullopt;
      return evaluate_calculator(fn, in);
    default:
      return std::nullopt;
  }
}

std::optional<float> gray_of(ColorClass cls, const std::vector<float>& c) {
  if (cls == ColorClass::Rgb && c.size() == 3) return gray::luma(c[0], c[1], c[2]);
  if (cls == ColorClass::Cmyk && c.size() == 4) return gray::cmyk_gray(c[0], c[1], c[2], c[3]);
  return std::nullopt;
}

}  // namespace

bool gray::gray_shading(QPDF& doc, QPDFObjectHandle shading) {
  try {
    QPDFObjectHandle dict = shading.isStream() ? shading.getDict() : shading;
    if (!dict.isDictionary()) return false;
    QPDFObjectHandle type_obj = dict.getKey("/ShadingType");
    if (!type_obj.isInteger()) return false;
    const long long type = type_obj.getIntValue();
    if (type < 1 || type > 7) return false;
    const ColorClass cls = color_space_class(dict.getKey("/ColorSpace"));
    if (cls != ColorClass::Rgb && cls != ColorClass::Cmyk) return false;
    // Mesh shadings without a function carry their colours inside the
    // vertex data; those stay as they are.
    QPDFObjectHandle fn = dict.getKey("/Function");
    if (fn.isNull()) return false;

    std::vector<float> domain;
    if (type == 1) {
      domain = dict.hasKey("/Domain") ? numbers_of(dict.getKey("/Domain")) : std::vector<float>{0, 1, 0, 1};
      if (domain.size() != 4) return false;
    } else if (type <= 3) {
      domain = dict.hasKey("/Domain") ? numbers_of(dict.getKey("/Domain")) : std::vector<float>{0, 1};
      if (domain.size() != 2) return false;
    } else {
      // The parametric value of a mesh runs over the function's own domain.
      QPDFObjectHandle first = fn.isArray() && fn.getArrayNItems() > 0 ? fn.getArrayItem(0) : fn;
      QPDFObjectHandle fdict = first.isStream() ? first.getDict() : first;
      domain = fdict.isDictionary() ? numbers_of(fdict.getKey("/Domain")) : std::vector<float>{};
      if (domain.size() != 2) return false;
    }

    std::string samples;
    const bool two_d = type == 1;
    const int nx = two_d ? kSamples2d : kSamples1d;
    const int ny = two_d ? kSamples2d : 1;
    for (int j = 0; j < ny; ++j) {
      for (int i = 0; i < nx; ++i) {
        std::vector<float> in{interpolate(static_cast<float>(i), 0, static_cast<float>(nx - 1), domain[0], domain[1])};
        if (two_d)
          in.push_back(interpolate(static_cast<float>(j), 0, static_cast<float>(ny - 1), domain[2], domain[3]));
        auto colour = evaluate(fn, in, 0);
        if (!colour) return false;
        auto g = gray_of(cls, *colour);
        if (!g) return false;
        samples += static_cast<char>(static_cast<unsigned char>(std::lround(*g * 255.0f)));
      }
    }

    QPDFObjectHandle sampled = QPDFObjectHandle::newStream(&doc);
    QPDFObjectHandle sd = QPDFObjectHandle::newDictionary();
    sd.replaceKey("/FunctionType", QPDFObjectHandle::newInteger(0));
    QPDFObjectHandle d = QPDFObjectHandle::newArray();
    QPDFObjectHandle size = QPDFObjectHandle::newArray();
    for (std::size_t k = 0; k < domain.size(); ++k) d.appendItem(QPDFObjectHandle::newReal(domain[k], 6, true));
    size.appendItem(QPDFObjectHandle::newInteger(nx));
    if (two_d) size.appendItem(QPDFObjectHandle::newInteger(ny));
    sd.replaceKey("/Domain", d);
    sd.replaceKey("/Range", QPDFObjectHandle::parse("[0 1]"));
    sd.replaceKey("/Size", size);
    sd.replaceKey("/BitsPerSample", QPDFObjectHandle::newInteger(8));
    sampled.replaceDict(sd);
    store_deflated(sampled, samples);

    if (dict.hasKey("/Background")) {
      auto bg = gray_of(cls, numbers_of(dict.getKey("/Background")));
      if (bg) {
        QPDFObjectHandle a = QPDFObjectHandle::newArray();
        a.appendItem(QPDFObjectHandle::newReal(format_number(*bg)));
        dict.replaceKey("/Background", a);
      } else {
        dict.removeKey("/Background");
      }
    }
    dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
    dict.replaceKey("/Function", sampled);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

namespace {

// Finds shading dictionaries in an object and the direct objects inside it
// (indirect ones are visited on their own from the object table).
void gray_shadings_in(QPDF& doc, QPDFObjectHandle obj, int depth) {
  if (depth > 32) return;
  QPDFObjectHandle dict = obj.isStream() ? obj.getDict() : obj;
  if (dict.isDictionary()) {
    if (dict.hasKey("/ShadingType")) {
      gray::gray_shading(doc, obj);
      return;
    }
    for (const std::string& key : dict.getKeys()) {
      QPDFObjectHandle v = dict.getKey(key);
      if (!v.isIndirect() && (v.isDictionary() || v.isArray())) gray_shadings_in(doc, v, depth + 1);
    }
  } else if (obj.isArray()) {
    for (int i = 0; i < obj.getArrayNItems(); ++i) {
      QPDFObjectHandle v = obj.getArrayItem(i);
      if (!v.isIndirect() && (v.isDictionary() || v.isArray())) gray_shadings_in(doc, v, depth + 1);
    }
  }
}

}  // namespace

std::expected<std::string, std::string> grayscale_pdf(std::string_view pdf) {
  auto loaded = pdf::open_unencrypted(pdf);
  if (!loaded) return std::unexpected(loaded.error());
  QPDF& doc = **loaded;

  auto pages = pdf::pages_to_rewrite(doc);
  if (!pages) return std::unexpected(pages.error());
  const std::size_t page_count = pages->size();
  for (auto& page : *pages) {
    try {
      convert_page(doc, page);
    } catch (const std::exception&) {
    }
  }

  std::vector<QPDFObjectHandle> objects;
  try {
    objects = doc.getAllObjects();
  } catch (const std::exception&) {
  }
  std::set<QPDFObjGen> mask_targets;
  try {
    mask_targets = collect_mask_targets(objects);
  } catch (const std::exception&) {
  }
  for (auto& obj : objects) {
    try {
      gray_shadings_in(doc, obj, 0);
      if (!obj.isStream()) continue;
      QPDFObjectHandle subtype = obj.getDict().getKey("/Subtype");
      if (!subtype.isName()) continue;
      const std::string name = subtype.getName();
      if (name == "/Form") convert_form(obj);
      else if (name == "/Image") convert_image(obj, mask_targets);
    } catch (const std::exception&) {
    }
  }
  return pdf::keep_if_same_pages(pdf::save_pdf(doc), page_count);
}

Reply cmd_grayscale_pdf(const Call& call) {
  auto pdf = call.raw_body();
  if (!pdf) return Reply::error(pdf.error());
  auto out = grayscale_pdf(*pdf);
  if (!out) return Reply::error(out.error());
  return Reply::bytes(std::move(*out));
}

}  // namespace vno
