#include "pdf_util.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFWriter.hh>

#include "platform/file_io.hpp"

namespace vno::pdf {

namespace {

std::string exception_text(const std::exception& e) {
  if (auto* q = dynamic_cast<const QPDFExc*>(&e)) {
    // The detail alone: the file name and offset that what() adds mean
    // nothing for bytes that came from memory.
    if (!q->getMessageDetail().empty()) return q->getMessageDetail();
  }
  return e.what();
}

// Collects decoded bytes and gives up as soon as they pass the cap, so a
// decompression bomb stops after `cap` bytes instead of filling memory.
// With `keep_prefix` the bytes up to the cap are kept when it is passed.
// `Bytes` is text for the parsers and a byte vector for pixels, so an image
// keeps the very buffer its samples were decoded into.
template <class Bytes>
class CappedSink final : public Pipeline {
 public:
  explicit CappedSink(std::size_t cap, bool keep_prefix = false)
      : Pipeline("capped sink", nullptr), cap_(cap), keep_prefix_(keep_prefix) {}
  // Room for `n` bytes at once, where the caller knows how many it reads: the
  // buffer is never regrown and copied on the way, and pages the decoder
  // never reaches (a short stream) are never touched, so they cost nothing.
  void reserve(std::size_t n) { out_.reserve(std::min(n, cap_)); }
  void write(unsigned char const* data, std::size_t len) override {
    if (over_ || len > cap_ - out_.size()) {
      if (keep_prefix_ && !over_) out_.insert(out_.end(), data, data + (cap_ - out_.size()));
      over_ = true;
      throw std::length_error("decoded stream data is too large");
    }
    out_.insert(out_.end(), data, data + len);
  }
  void finish() override {}
  bool over() const { return over_; }
  Bytes take() { return std::move(out_); }

 private:
  std::size_t cap_;
  bool keep_prefix_;
  Bytes out_;
  bool over_ = false;
};

std::shared_ptr<QPDFLogger> quiet_logger() {
  auto logger = QPDFLogger::create();
  logger->setInfo(logger->discard());
  logger->setWarn(logger->discard());
  logger->setError(logger->discard());
  return logger;
}

}  // namespace

namespace {

// Opens through `process`, quietly, turning libqpdf's exceptions into our texts.
template <class Process>
std::expected<std::shared_ptr<QPDF>, std::string> load_with(Process&& process) {
  try {
    auto pdf = std::make_shared<QPDF>();
    pdf->setLogger(quiet_logger());
    pdf->setSuppressWarnings(true);
    process(*pdf);
    return pdf;
  } catch (const QPDFExc& e) {
    // libqpdf can't even open a file whose user password isn't empty; that
    // is the same situation as an Encrypt dictionary in the trailer.
    if (e.getErrorCode() == qpdf_e_password) return std::unexpected(std::string(encrypted_text));
    return std::unexpected("Couldn't read the PDF: " + exception_text(e));
  } catch (const std::exception& e) {
    return std::unexpected("Couldn't read the PDF: " + exception_text(e));
  }
}

}  // namespace

std::expected<std::shared_ptr<QPDF>, std::string> load_pdf(std::string_view bytes) {
  return load_with([&](QPDF& pdf) {
    pdf.processInputSource(std::make_shared<BufferInputSource>("PDF", std::string(bytes)));
  });
}

std::expected<std::shared_ptr<QPDF>, std::string> load_pdf_view(std::string_view bytes, const std::string& password) {
  return load_with([&](QPDF& pdf) {
    pdf.processMemoryFile("PDF", bytes.data(), bytes.size(), password.empty() ? nullptr : password.c_str());
  });
}

std::expected<std::shared_ptr<QPDF>, std::string> load_pdf_file(const std::filesystem::path& path) {
  auto bytes = platform::read_all(path);
  if (!bytes) return std::unexpected("Couldn't read the PDF: " + platform::os_error_text(bytes.error()));
  return load_pdf(*bytes);
}

bool names_encrypt(QPDF& pdf) {
  try {
    return pdf.getTrailer().getKey("/Encrypt").isDictionary();
  } catch (const std::exception&) {
    // An Encrypt entry that can't even be resolved still says "encrypted".
    return true;
  }
}

std::expected<std::shared_ptr<QPDF>, std::string> open_unencrypted(std::string_view bytes) {
  auto pdf = load_pdf(bytes);
  if (!pdf) return pdf;
  if (names_encrypt(**pdf)) return std::unexpected(std::string(encrypted_text));
  return pdf;
}

std::optional<std::string> expect_name(const QPDFObjectHandle& object) {
  try {
    QPDFObjectHandle o = object;
    if (o.isIndirect() || !o.isName()) return std::nullopt;
    std::string name = o.getName();
    if (!name.empty() && name.front() == '/') name.erase(0, 1);
    return name;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<long long> expect_int(const QPDFObjectHandle& object) {
  try {
    QPDFObjectHandle o = object;
    if (o.isIndirect() || !o.isInteger()) return std::nullopt;
    return o.getIntValue();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::vector<std::string>> filter_names(const QPDFObjectHandle& stream) {
  try {
    QPDFObjectHandle s = stream;
    if (!s.isStream()) return std::nullopt;
    QPDFObjectHandle filter = s.getDict().getKey("/Filter");
    std::vector<std::string> names;
    auto add = [&](QPDFObjectHandle item) {
      if (!item.isName()) return false;
      std::string name = item.getName();
      names.push_back(name.empty() ? name : name.substr(1));
      return true;
    };
    if (filter.isNull()) return names;
    if (filter.isName()) {
      add(filter);
      return names;
    }
    if (!filter.isArray()) return std::nullopt;
    for (int i = 0; i < filter.getArrayNItems(); ++i)
      if (!add(filter.getArrayItem(i))) return std::nullopt;
    return names;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> raw_stream_data(const QPDFObjectHandle& stream) {
  try {
    QPDFObjectHandle s = stream;
    if (!s.isStream()) return std::nullopt;
    auto buffer = s.getRawStreamData();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

namespace {

// The most one encoded byte can become through the filter (with a few
// bytes more for a short stream), or nothing when there is no such bound.
std::optional<std::uint64_t> expansion_of(std::string_view filter) {
  // Deflate's longest match costs two bits for 258 bytes.
  if (filter == "FlateDecode" || filter == "Fl") return 1032;
  // A code of at least nine bits stands for at most 4096 bytes.
  if (filter == "LZWDecode" || filter == "LZW") return 3641;
  if (filter == "RunLengthDecode" || filter == "RL") return 64;
  if (filter == "ASCII85Decode" || filter == "A85") return 4;
  if (filter == "ASCIIHexDecode" || filter == "AHx" || filter == "Crypt") return 1;
  return std::nullopt;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b, std::uint64_t limit) {
  if (a != 0 && b > limit / a) return limit;
  return std::min(a * b, limit);
}

}  // namespace

bool predictor_rows_fit(const QPDFObjectHandle& stream, std::size_t cap) {
  try {
    QPDFObjectHandle s = stream;
    if (!s.isStream()) return true;
    auto filters = filter_names(s);
    if (!filters || filters->empty()) return true;
    QPDFObjectHandle parms = s.getDict().getKey("/DecodeParms");
    std::optional<std::uint64_t> raw_length;
    std::uint64_t growth = 1;
    bool bounded = true;
    for (std::size_t i = 0; i < filters->size(); ++i) {
      const std::string& name = (*filters)[i];
      if (auto e = expansion_of(name)) growth = saturating_mul(growth, *e, cap);
      else bounded = false;
      const bool predicts = name == "FlateDecode" || name == "Fl" || name == "LZWDecode" || name == "LZW";
      // A single dictionary serves every filter, as libqpdf reads it.
      QPDFObjectHandle p = parms.isArray() ? (static_cast<int>(i) < parms.getArrayNItems()
                                                  ? parms.getArrayItem(static_cast<int>(i))
                                                  : QPDFObjectHandle::newNull())
                                           : parms;
      if (!predicts || !p.isDictionary()) continue;
      auto predictor = expect_int(p.getKey("/Predictor"));
      if (!predictor || *predictor < 2) continue;
      auto number = [&](const char* key) -> std::optional<long long> {
        if (!p.hasKey(key)) return key == std::string_view("/BitsPerComponent") ? 8 : 1;
        return expect_int(p.getKey(key));
      };
      const auto columns = number("/Columns"), colors = number("/Colors"), bits = number("/BitsPerComponent");
      // libqpdf doesn't decode with a parameter of another type.
      if (!columns || !colors || !bits) continue;
      if (*columns < 1 || *colors < 1 || *bits < 1) return false;
      auto bits_per_row = checked_size({static_cast<std::uint64_t>(*columns), static_cast<std::uint64_t>(*colors),
                                        static_cast<std::uint64_t>(*bits)},
                                       std::numeric_limits<std::size_t>::max() / 2);
      if (!bits_per_row) return false;
      // A PNG row also has its tag byte.
      const std::uint64_t row = (*bits_per_row + 7) / 8 + 1;
      if (row > cap) return false;
      if (!bounded) continue;
      if (!raw_length) {
        auto raw = raw_stream_data(s);
        if (!raw) return false;
        raw_length = raw->size();
      }
      if (row > saturating_mul(*raw_length + 16, growth, cap)) return false;
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<std::string> decode_stream(const QPDFObjectHandle& stream, std::size_t cap,
                                         qpdf_stream_decode_level_e level) {
  auto filters = filter_names(stream);
  if (!filters) return std::nullopt;
  if (!predictor_rows_fit(stream, cap)) return std::nullopt;
  if (filters->empty()) {
    auto raw = raw_stream_data(stream);
    if (!raw || raw->size() > cap) return std::nullopt;
    return raw;
  }
  CappedSink<std::string> sink(cap);
  try {
    QPDFObjectHandle s = stream;
    bool attempted = false;
    const bool ok = s.pipeStreamData(&sink, &attempted, 0, level, true, false);
    if (!ok || !attempted || sink.over()) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return sink.take();
}

namespace {

// The first `limit` decoded bytes as `Bytes`; `reserve_limit` sets room for
// all of them before the first byte comes.
template <class Bytes>
std::optional<Bytes> decode_prefix(const QPDFObjectHandle& stream, std::size_t limit,
                                   qpdf_stream_decode_level_e level, bool reserve_limit) {
  auto filters = filter_names(stream);
  if (!filters) return std::nullopt;
  if (!predictor_rows_fit(stream)) return std::nullopt;
  if (filters->empty()) {
    auto raw = raw_stream_data(stream);
    if (!raw) return std::nullopt;
    if (raw->size() > limit) raw->resize(limit);
    if constexpr (std::is_same_v<Bytes, std::string>) return raw;
    else return Bytes(raw->begin(), raw->end());
  }
  CappedSink<Bytes> sink(limit, true);
  if (reserve_limit) sink.reserve(limit);
  try {
    QPDFObjectHandle s = stream;
    bool attempted = false;
    const bool ok = s.pipeStreamData(&sink, &attempted, 0, level, true, false);
    if (sink.over()) return sink.take();
    if (!ok || !attempted) return std::nullopt;
  } catch (const std::exception&) {
    if (!sink.over()) return std::nullopt;
  }
  return sink.take();
}

}  // namespace

std::optional<std::string> decode_stream_prefix(const QPDFObjectHandle& stream, std::size_t limit,
                                                qpdf_stream_decode_level_e level) {
  return decode_prefix<std::string>(stream, limit, level, false);
}

std::optional<DeviceFamily> device_family(QPDFObjectHandle space) {
  if (!space.isInitialized()) return std::nullopt;
  if (space.isName()) {
    const std::string n = space.getName();
    if (n == "/G" || n == "/DeviceGray" || n == "/CalGray") return DeviceFamily::gray;
    if (n == "/RGB" || n == "/DeviceRGB" || n == "/CalRGB") return DeviceFamily::rgb;
    if (n == "/CMYK" || n == "/DeviceCMYK") return DeviceFamily::cmyk;
    return std::nullopt;
  }
  if (!space.isArray() || space.getArrayNItems() < 1) return std::nullopt;
  QPDFObjectHandle head = space.getArrayItem(0);
  if (!head.isName()) return std::nullopt;
  const std::string family = head.getName();
  if (family == "/CalGray") return DeviceFamily::gray;
  if (family == "/CalRGB") return DeviceFamily::rgb;
  if (family == "/ICCBased" && space.getArrayNItems() >= 2) {
    QPDFObjectHandle profile = space.getArrayItem(1);
    if (!profile.isStream()) return std::nullopt;
    QPDFObjectHandle n = profile.getDict().getKey("/N");
    if (!n.isInteger()) return std::nullopt;
    switch (n.getIntValue()) {
      case 1: return DeviceFamily::gray;
      case 3: return DeviceFamily::rgb;
      case 4: return DeviceFamily::cmyk;
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

bool jpeg_fits_dictionary(std::string_view jpeg, std::uint32_t width, std::uint32_t height) {
  auto size = image::jpeg_size(jpeg);
  if (!size) return false;
  return std::uint64_t{size->width} * size->height <= 4 * std::uint64_t{width} * height;
}

std::optional<std::size_t> checked_size(std::initializer_list<std::uint64_t> factors, std::size_t cap) {
  std::uint64_t product = 1;
  for (std::uint64_t f : factors) {
    if (f != 0 && product > cap / f) return std::nullopt;
    product *= f;
  }
  if (product > cap) return std::nullopt;
  return static_cast<std::size_t>(product);
}

bool all_predictor_rows_fit(QPDF& pdf) {
  try {
    for (auto& object : pdf.getAllObjects())
      if (object.isStream() && !predictor_rows_fit(object)) return false;
  } catch (const std::exception&) {
  }
  return true;
}

std::expected<std::string, std::string> save_pdf(QPDF& pdf, bool keep_stream_data) {
  try {
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    // The same input gives the same output: the file identifier is derived
    // from the content rather than from the clock (inputs here are never
    // encrypted, which is the one case this can't serve).
    writer.setDeterministicID(true);
    if (keep_stream_data) {
      writer.setCompressStreams(false);
      writer.setDecodeLevel(qpdf_dl_none);
    } else if (!all_predictor_rows_fit(pdf)) {
      // The writer would start to decode such a stream to re-encode it
      // (even one it ends up copying); every stream is written as it
      // stands instead.
      writer.setCompressStreams(false);
      writer.setDecodeLevel(qpdf_dl_none);
    }
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
  } catch (const std::exception& e) {
    return std::unexpected(exception_text(e));
  }
}

std::optional<image::Image> decode_image_samples(const QPDFObjectHandle& stream,
                                                 image::PixelFormat flate_format,
                                                 std::uint32_t width, std::uint32_t height) {
  auto filters = filter_names(stream);
  if (!filters || filters->size() != 1) return std::nullopt;
  const std::string& filter = filters->front();
  if (filter == "DCTDecode") {
    auto raw = raw_stream_data(stream);
    if (!raw || !jpeg_fits_dictionary(*raw, width, height)) return std::nullopt;
    auto img = image::decode_jpeg(*raw);
    if (!img || (img->format != image::PixelFormat::gray8 && img->format != image::PixelFormat::rgb8))
      return std::nullopt;
    return std::move(*img);
  }
  if (filter == "FlateDecode") {
    if (width == 0 || height == 0) return std::nullopt;
    // Only the first W x H x channels bytes are read, so decoding stops there.
    auto needed = checked_size({width, height, static_cast<std::uint64_t>(image::channels_of(flate_format))});
    if (!needed) return std::nullopt;
    // Straight into the image's own pixel vector: a copy would hold the
    // samples twice, and for a large image that is most of the peak.
    auto data = decode_prefix<std::vector<std::uint8_t>>(stream, *needed, qpdf_dl_generalized, true);
    if (!data || data->size() < *needed) return std::nullopt;
    return image::Image{width, height, flate_format, std::move(*data)};
  }
  return std::nullopt;
}

}  // namespace vno::pdf
