/*
 * Exercises PDF compression at three depths: the whole command with its headers and error texts,
 * the in-process pass that turns images into smaller JPEGs, and the choice between that result,
 * qpdf's and the untouched input. Documents are built in memory with tagged images whose streams
 * are written out exactly as given. After a pass they are loaded again and compared by tag, since
 * object numbers may change. Sample data is generated from fixed seeds, so that sizes and
 * therefore outcomes repeat from run to run. The tests need pdftoppm and a qpdf program on the
 * machine.
 */
#include "compress.hpp"

#include "dispatch.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "image_codec.hpp"
#include "pdf_util.hpp"
#include "platform/process.hpp"
#include "support/fake_app.hpp"
#include "support/run_handler.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using vno::CompressPreset;
using vno::Reply;
using vno::image::Image;
using vno::image::PixelFormat;
using vno::testing::read_bytes;
using vno::testing::TempDir;
using vno::testing::write_bytes;

namespace {

const CompressPreset high = vno::compress_preset("high");
// Quality 65 at 110 pixels per inch. The tests that call the image pass directly use this preset;
// images are resized above 115.5 pixels per inch, which is 110 plus 5 percent.
const CompressPreset medium = vno::compress_preset("medium");
const CompressPreset low = vno::compress_preset("low");

// Photo-like samples: smooth gradients with a little grain, which JPEG
// handles well and Flate does not.
std::string photo(std::uint32_t w, std::uint32_t h, int channels) {
  std::string out;
  // Widened before multiplying, so the product is not computed in 32 bits.
  out.resize(std::size_t{w} * h * static_cast<std::size_t>(channels));
  std::uint32_t seed = 7;
  std::size_t i = 0;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        // Unsigned arithmetic wraps at 32 bits by definition, which gives the same sequence
        // everywhere.
        seed = seed * 1103515245u + 12345u;
        // Three of the top bits give 0 to 7, so the grain runs from -4 to 3.
        const int grain = static_cast<int>((seed >> 28) & 7) - 4;
        // Brightness rises by up to 199 across and 54 down, and each channel sits 20 above the one
        // before. The sum can leave the byte range at both ends, for example 199 + 54 + 40 + 3 =
        // 296 in the third channel, hence the clamp.
        const int v = static_cast<int>((x * 200) / w + (y * 55) / h) + c * 20 + grain;
        out[i++] = static_cast<char>(std::clamp(v, 0, 255));
      }
  return out;
}

// The top byte of each step of the same generator. With no pattern to find, Flate can't make it
// smaller.
std::string noise(std::size_t n) {
  std::string out(n, '\0');
  std::uint32_t s = 99;
  for (auto& c : out) {
    s = s * 1103515245u + 12345u;
    c = static_cast<char>(s >> 24);
  }
  return out;
}

// One-pixel black and white squares: Flate shrinks them to almost nothing,
// JPEG can't.
std::string checker(std::uint32_t w, std::uint32_t h) {
  std::string out;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) out += static_cast<char>((x + y) % 2 ? 255 : 0);
  return out;
}

// Flate data made of stored (uncompressed) blocks: the raw stream is as big
// as its samples, so any JPEG of a smooth image is smaller.
std::string stored_flate(const std::string& data) {
  // The two-byte zlib header. Read as one big-endian number, 0x7801 is 30721 = 31 * 991, and a
  // decoder insists on that multiple of 31.
  std::string out = "\x78\x01";
  std::size_t pos = 0;
  // Runs at least once, so empty data still gets a final block and the stream stays valid.
  do {
    // A stored block keeps its length in 16 bits. The 4,320,000 bytes of a 1200 x 1200 RGB image
    // therefore take 66 blocks.
    const std::size_t n = std::min<std::size_t>(65535, data.size() - pos);
    const bool last = pos + n == data.size();
    // The lowest bit marks the last block, and the zero bits after it mean "stored". The rest of
    // this byte is padding.
    out += static_cast<char>(last ? 1 : 0);
    // The length goes low byte first, followed by its complement as a check: 65535 is written FF
    // FF 00 00.
    out += static_cast<char>(n & 0xFF);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(~n & 0xFF);
    out += static_cast<char>((~n >> 8) & 0xFF);
    out.append(data, pos, n);
    pos += n;
  } while (pos < data.size());
  // Adler-32 over the unpacked data, which closes a zlib stream. Unlike the block lengths it is
  // written high byte first.
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : data) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  const std::uint32_t adler = (b << 16) | a;
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((adler >> shift) & 0xFF);
  return out;
}

// Really compressed data, for the cases where the Flate stream must be hard to beat or must unpack
// to far more than its size.
std::string deflate(const std::string& data) {
  Pl_Buffer buffer("buffer");
  Pl_Flate flate("flate", &buffer, Pl_Flate::a_deflate);
  flate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // Flushes what the compressor still holds and completes the buffer, which can't be taken before
  // this.
  flate.finish();
  auto b = buffer.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

std::string jpeg_of(std::uint32_t w, std::uint32_t h, PixelFormat f, int quality) {
  auto img = vno::image::from_samples(w, h, f, photo(w, h, vno::image::channels_of(f)));
  return *vno::image::encode_jpeg(*img, quality);
}

// A 48 x 32 picture with four channels. The tests use it once with its true colour space and once
// labelled RGB, to show that the label alone isn't believed.
std::string cmyk_jpeg() {
  return read_bytes(fs::path(VNO_TEST_DATA) / "images" / "cmyk-48x32.jpg");
}

// Builds documents whose images carry a /VnoTag so they can be found again
// after qpdf has renumbered every object.
class DocBuilder {
 public:
  DocBuilder() { pdf_.emptyPDF(); }

  // The data must already be encoded as /Filter in the dictionary says, because nothing is encoded
  // here. That lets a case pair a filter with bytes that don't fit it. The parsed dictionary
  // replaces the stream's own one, and the writer supplies /Length.
  QPDFObjectHandle image(const std::string& tag, const std::string& dict, const std::string& data) {
    auto s = QPDFObjectHandle::newStream(&pdf_, data);
    auto d = QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Image " + dict + " >>");
    d.replaceKey("/VnoTag", QPDFObjectHandle::newString(tag));
    s.replaceDict(d);
    return s;
  }
  QPDFObjectHandle object(const std::string& text) { return pdf_.makeIndirectObject(QPDFObjectHandle::parse(text)); }

  // A page drawing each image over the whole page; `mediabox` is the
  // page's own entry ("" for none).
  QPDFObjectHandle page(const std::vector<QPDFObjectHandle>& images, const std::string& mediabox = "[0 0 612 792]") {
    auto xobjects = QPDFObjectHandle::newDictionary();
    std::string content;
    for (std::size_t i = 0; i < images.size(); ++i) {
      const std::string name = "/Im" + std::to_string(i);
      xobjects.replaceKey(name, images[i]);
      // An image fills the unit square, so the matrix stretches it to 612 x 792 points whatever
      // the MediaBox says. The q and Q pair keeps one image's matrix from multiplying into the
      // next.
      content += "q 612 0 0 792 0 0 cm " + name + " Do Q\n";
    }
    auto page = pdf_.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page >>"));
    if (!mediabox.empty()) page.replaceKey("/MediaBox", QPDFObjectHandle::parse(mediabox));
    auto resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf_, content));
    // The false means "at the end", so pages stand in the order of the calls, which the reference
    // page test relies on.
    QPDFPageDocumentHelper(pdf_).addPage(QPDFPageObjectHelper(page), false);
    return page;
  }
  QPDF& pdf() { return pdf_; }

  std::string bytes(bool encrypt = false, const std::string& user = "") {
    QPDFWriter w(pdf_);
    w.setOutputMemory();
    // This and the next setting make the writer keep streams as they were given. With its defaults
    // it could recompress them, and the raw sizes the tests compare would no longer be those of
    // the fixture.
    w.setCompressStreams(false);
    w.setDecodeLevel(qpdf_dl_none);
    // With an empty user password any reader opens the file without asking, yet it is still
    // encrypted. The refusal test needs both kinds.
    if (encrypt) w.setR6EncryptionParameters(user.c_str(), "owner", true, true, true, true, true, true, qpdf_r3p_full, true);
    w.write();
    auto b = w.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
  }

 private:
  QPDF pdf_;
};

struct Found {
  std::vector<std::string> filters;
  long long width = 0, height = 0;
  std::string colour;
  // The stream as stored, filters still applied. Compared when the image must not have been
  // touched at all.
  std::string raw;
  std::string data;  // decoded through the general filters, else raw
  bool has_decode_parms = false;
};

std::map<std::string, Found> tagged_images(const std::string& bytes) {
  auto doc = vno::pdf::load_pdf(bytes);
  // Thrown because the function returns a map and can't use ASSERT. The exception fails the test
  // that called it.
  if (!doc) throw std::runtime_error(doc.error());
  std::map<std::string, Found> out;
  // Walks all objects and not just the pages' images, so a mask that is reached only through
  // another image is found as well.
  for (auto& o : (*doc)->getAllObjects()) {
    if (!o.isStream() || !o.getDict().getKey("/VnoTag").isString()) continue;
    auto d = o.getDict();
    Found f;
    f.filters = vno::pdf::filter_names(o).value_or(std::vector<std::string>{"?"});
    // A width or height that is absent or not an integer, such as 64.0, reads as -1, so comparing
    // before and after still works for those cases.
    f.width = d.getKey("/Width").isInteger() ? d.getKey("/Width").getIntValue() : -1;
    f.height = d.getKey("/Height").isInteger() ? d.getKey("/Height").getIntValue() : -1;
    f.colour = d.getKey("/ColorSpace").isName() ? d.getKey("/ColorSpace").getName() : d.getKey("/ColorSpace").unparse();
    f.raw = *vno::pdf::raw_stream_data(o);
    // This level undoes Flate and its like but not JPEG, so a DCT stream ends up with its raw
    // bytes here.
    f.data = vno::pdf::decode_stream(o, vno::pdf::decode_cap, qpdf_dl_generalized).value_or(f.raw);
    f.has_decode_parms = d.hasKey("/DecodeParms");
    out[d.getKey("/VnoTag").getUTF8Value()] = f;
  }
  return out;
}

// Renders page 1 in gray at a low resolution with poppler.
std::vector<std::uint8_t> render_gray(const std::string& pdf_bytes) {
  TempDir dir;
  write_bytes(dir / "doc.pdf", pdf_bytes);
  // Page 1 at 12 pixels per inch: a letter page becomes 102 x 132 gray samples. That is coarse
  // enough to average out JPEG noise while still showing a lost or misplaced image.
  auto r = vno::platform::run_process("/usr/bin/pdftoppm", {"-r", "12", "-gray", "-f", "1", "-l", "1",
                                                            (dir / "doc.pdf").string(), (dir / "page").string()});
  if (!r || r->exit_code != 0) throw std::runtime_error("pdftoppm failed: " + (r ? r->err : r.error()));
  std::string pgm;
  // pdftoppm adds a page number to the name it is given, so the file is found by its extension.
  for (auto& e : fs::directory_iterator(dir.path()))
    if (e.path().extension() == ".pgm") pgm = read_bytes(e.path());
  // "P5\n<w> <h>\n255\n" then the samples.
  std::size_t pos = 0;
  // Four fields precede the samples: the mark, the width, the height and the maximum. For "P5\n102
  // 132\n255\n" the position moves to 3, 7, 11 and then 15, where the samples begin.
  for (int fields = 0; fields < 4; ++fields) {
    pos = pgm.find_first_of(" \n", pos);
    ++pos;
  }
  return std::vector<std::uint8_t>(pgm.begin() + static_cast<std::ptrdiff_t>(pos), pgm.end());
}

// Average difference per sample on the 0 to 255 scale. Different sizes are reported as a failure
// but the loop stays within the shorter one, and the divisor of at least 1 avoids dividing zero by
// zero.
double mean_abs_diff(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  EXPECT_EQ(a.size(), b.size());
  double sum = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / static_cast<double>(std::max<std::size_t>(a.size(), 1));
}

// An empty list of candidates, so no qpdf program can be found and the in-process result has to
// stand alone.
vno::QpdfSetup no_qpdf() { return {fs::temp_directory_path(), {}}; }

vno::QpdfSetup real_qpdf() {
  return {fs::temp_directory_path(), vno::qpdf_candidates(std::nullopt, std::nullopt, "/usr/local/bin:/usr/bin:/bin")};
}

// No value for raw means a JSON request; an empty string is still a raw body, with nothing in it.
// The two lead to different errors.
Reply call_compress(std::optional<std::string> raw, std::vector<vno::Header> headers) {
  vno::testing::FakeApp app;
  vno::Request request;
  request.headers = std::move(headers);
  if (raw) {
    request.raw = true;
    request.body = *raw;
  } else {
    request.body = "{}";
  }
  return vno::testing::run_handler(vno::cmd_compress_pdf, request, app);
}

// The mixed fixture: what real documents hold, one page of letter size.
std::string mixed_document() {
  // On a page 8.5 inches wide the RGB image has 141 pixels per inch, the gray one 71 and the JPEG
  // 188, so the presets' limits fall between them and each preset resizes a different set.
  DocBuilder b;
  auto rgb = b.image("rgb", "/Width 1200 /Height 1200 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /FlateDecode",
                     stored_flate(photo(1200, 1200, 3)));
  auto gray = b.image("gray", "/Width 600 /Height 800 /BitsPerComponent 8 /ColorSpace /DeviceGray /Filter /FlateDecode",
                      stored_flate(photo(600, 800, 1)));
  auto jpeg = b.image("jpeg", "/Width 1600 /Height 1200 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /DCTDecode",
                      jpeg_of(1600, 1200, PixelFormat::rgb8, 95));
  auto mask = b.image("mask", "/Width 800 /Height 800 /BitsPerComponent 8 /ColorSpace /DeviceGray /Filter /FlateDecode",
                      stored_flate(photo(800, 800, 1)));
  auto masked = b.image("masked", "/Width 800 /Height 800 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /FlateDecode",
                        stored_flate(photo(800, 800, 3)));
  // This link takes both images out of the running: one is a mask, the other has one.
  masked.getDict().replaceKey("/SMask", mask);
  // One bit per pixel makes a row 1000 / 8 = 125 bytes, hence 125 * 1000 bytes of noise.
  auto onebit = b.image("onebit", "/Width 1000 /Height 1000 /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /FlateDecode",
                        stored_flate(noise(125 * 1000)));
  auto cmyk = b.image("cmyk", "/Width 48 /Height 32 /BitsPerComponent 8 /ColorSpace /DeviceCMYK /Filter /DCTDecode",
                      cmyk_jpeg());
  // The mask is not drawn by the page itself; it is reached through the masked image.
  b.page({rgb, gray, jpeg, masked, onebit, cmyk});
  return b.bytes();
}

}  // namespace

// Runs the full command under each preset and checks every image by its tag, then the look of the
// page as a whole.
TEST(CompressPdf, PresetsOnTheMixedDocument) {
  const std::string input = mixed_document();
  const auto before = tagged_images(input);
  const auto before_render = render_gray(input);
  struct Expect {
    const char* tag;
    long long width, height;  // 0: left exactly as it was
  };
  struct Case {
    const char* preset;
    std::vector<Expect> images;
  };
  // A resized width is the preset's pixels per inch times 8.5 inches: 72 gives 612, 110 gives 935
  // and 150 gives 1275. The height follows in proportion, so 1600 x 1200 becomes 935 x 701. The
  // RGB image keeps its 1200 pixels under "low", where 141 is below the target of 150.
  const Case cases[] = {
      {"high", {{"rgb", 612, 612}, {"gray", 600, 800}, {"jpeg", 612, 459}, {"mask", 0, 0}, {"masked", 0, 0},
                {"onebit", 0, 0}, {"cmyk", 0, 0}}},
      {"medium", {{"rgb", 935, 935}, {"gray", 600, 800}, {"jpeg", 935, 701}, {"mask", 0, 0}, {"masked", 0, 0},
                  {"onebit", 0, 0}, {"cmyk", 0, 0}}},
      {"low", {{"rgb", 1200, 1200}, {"gray", 600, 800}, {"jpeg", 1275, 956}, {"mask", 0, 0}, {"masked", 0, 0},
               {"onebit", 0, 0}, {"cmyk", 0, 0}}},
  };
  std::map<std::string, std::size_t> jpeg_sizes;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preset);
    Reply r = call_compress(input, {{"x-preset", c.preset}});
    ASSERT_TRUE(r.ok()) << r.data;
    ASSERT_LT(r.data.size(), input.size());
    const auto after = tagged_images(r.data);
    for (const auto& e : c.images) {
      SCOPED_TRACE(e.tag);
      // ASSERT, because at() below would throw on a missing tag.
      ASSERT_TRUE(after.contains(e.tag));
      const Found& was = before.at(e.tag);
      const Found& now = after.at(e.tag);
      if (e.width == 0) {
        // The optimise pass may recompress Flate data; the samples stay.
        EXPECT_TRUE(now.data == was.data) << "samples changed: " << was.data.size() << " -> " << now.data.size();
        EXPECT_EQ(now.width, was.width);
        EXPECT_EQ(now.filters, was.filters);
        continue;
      }
      EXPECT_EQ(now.filters, std::vector<std::string>{"DCTDecode"});
      EXPECT_EQ(now.width, e.width);
      EXPECT_EQ(now.height, e.height);
      EXPECT_EQ(now.colour, was.colour);
      // Parameters written for the old Flate filter would be wrong for the JPEG data that replaced
      // it.
      EXPECT_FALSE(now.has_decode_parms);
      // The dictionary's numbers are not taken on trust: the JPEG itself must have the width and
      // the channels it claims.
      auto decoded = vno::image::decode_jpeg(now.raw);
      ASSERT_TRUE(decoded.has_value());
      EXPECT_EQ(decoded->width, static_cast<std::uint32_t>(e.width));
      EXPECT_EQ(decoded->format, was.colour == "/DeviceGray" ? PixelFormat::gray8 : PixelFormat::rgb8);
      if (std::string(e.tag) == "gray") jpeg_sizes[c.preset] = now.raw.size();
    }
    // The compressed page still looks like the original.
    EXPECT_LT(mean_abs_diff(before_render, render_gray(r.data)), 6.0);
  }
  // Same size for the gray image under every preset: only the quality differs.
  EXPECT_LT(jpeg_sizes["high"], jpeg_sizes["medium"]);
  // The qualities are 50, 65 and 80 for high, medium and low: the name tells how strongly to
  // compress, so "high" gives the smallest file.
  EXPECT_LT(jpeg_sizes["medium"], jpeg_sizes["low"]);
}

// Names are matched with case and without trimming. Anything else, the empty string included, gets
// the medium values and not an error.
TEST(CompressPdf, PresetNamesAreExact) {
  struct Case {
    const char* name;
    int quality;
    float ppi;
  };
  const Case cases[] = {{"high", 50, 72}, {"low", 80, 150}, {"medium", 65, 110}, {"HIGH", 65, 110},
                        {"Low", 65, 110}, {"", 65, 110},    {" high", 65, 110}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vno::compress_preset(c.name).quality, c.quality);
    EXPECT_EQ(vno::compress_preset(c.name).target_ppi, c.ppi);
  }
}

TEST(CompressPdf, WhichImagesAreCandidates) {
  // One image per document under the medium preset; "kept" means the
  // stream's bytes and size are as before.
  const std::string smooth_gray = photo(64, 400, 1);
  // A case's dictionary sets the size, depth, colour space and filter, and its data is stored as
  // it stands.
  struct Case {
    const char* name;
    std::string dict;
    std::string data;
    bool reencoded;
  };
  const std::string g = "/BitsPerComponent 8 /ColorSpace /DeviceGray /Filter /FlateDecode ";
  // Most refused rows hold exactly the bytes their dictionary asks for, so the named property is
  // what decides: 32 x 400 at 16 bits and 32 x 200 in CMYK both need 25600 bytes, like 64 x 400
  // gray. Of the size rows, 64 x 400 with 25599 bytes is one short and refused, while 64 x 399
  // needs 25536 and ignores the 64 left over. Width 16 and height 20000 are the last values
  // accepted.
  const Case cases[] = {
      {"plain gray", "/Width 64 /Height 400 " + g, stored_flate(smooth_gray), true},
      {"16 pixels wide", "/Width 16 /Height 1600 " + g, stored_flate(smooth_gray), true},
      {"15 pixels wide", "/Width 15 /Height 1600 " + g, stored_flate(smooth_gray), false},
      {"20000 pixels tall", "/Width 16 /Height 20000 " + g, stored_flate(photo(16, 20000, 1)), true},
      {"20001 pixels tall", "/Width 16 /Height 20001 " + g, stored_flate(photo(16, 20001, 1)), false},
      {"one byte short", "/Width 64 /Height 400 " + g, stored_flate(smooth_gray.substr(1)), false},
      {"surplus bytes ignored", "/Width 64 /Height 399 " + g, stored_flate(smooth_gray), true},
      {"Decode array", "/Width 64 /Height 400 /Decode [1 0] " + g, stored_flate(smooth_gray), false},
      {"Mask ranges", "/Width 64 /Height 400 /Mask [0 10] " + g, stored_flate(smooth_gray), false},
      {"stencil mask", "/Width 64 /Height 400 /ImageMask true " + g, stored_flate(smooth_gray), false},
      {"ImageMask false", "/Width 64 /Height 400 /ImageMask false " + g, stored_flate(smooth_gray), true},
      {"16-bit", "/Width 32 /Height 400 /BitsPerComponent 16 /ColorSpace /DeviceGray /Filter /FlateDecode",
       stored_flate(smooth_gray), false},
      {"BitsPerComponent 8.0", "/Width 64 /Height 400 /BitsPerComponent 8.0 /ColorSpace /DeviceGray /Filter /FlateDecode",
       stored_flate(smooth_gray), false},
      {"ICC-based", "/Width 64 /Height 400 /BitsPerComponent 8 /ColorSpace [/ICCBased << /N 1 >>] /Filter /FlateDecode",
       stored_flate(smooth_gray), false},
      {"indexed", "/Width 64 /Height 400 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB 255 <00>] /Filter /FlateDecode",
       stored_flate(smooth_gray), false},
      {"CMYK name", "/Width 32 /Height 200 /BitsPerComponent 8 /ColorSpace /DeviceCMYK /Filter /FlateDecode",
       stored_flate(smooth_gray), false},
      {"Width as a real", "/Width 64.0 /Height 400 " + g, stored_flate(smooth_gray), false},
      {"no Width", "/Height 400 " + g, stored_flate(smooth_gray), false},
      {"no filter", "/Width 64 /Height 400 /BitsPerComponent 8 /ColorSpace /DeviceGray", smooth_gray, false},
      {"LZW", "/Width 64 /Height 400 /BitsPerComponent 8 /ColorSpace /DeviceGray /Filter /LZWDecode",
       stored_flate(smooth_gray), false},
      {"two filters", "/Width 64 /Height 400 /BitsPerComponent 8 /ColorSpace /DeviceGray /Filter [/FlateDecode /FlateDecode]",
       stored_flate(stored_flate(smooth_gray)), false},
      {"array of one filter", "/Width 64 /Height 400 /BitsPerComponent 8 /ColorSpace /DeviceGray /Filter [/FlateDecode]",
       stored_flate(smooth_gray), true},
      {"broken Flate data", "/Width 64 /Height 400 " + g, "\x78\x9c garbage that will not inflate", false},
      {"CMYK JPEG labelled RGB", "/Width 48 /Height 32 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /DCTDecode",
       cmyk_jpeg(), false},
      {"broken JPEG", "/Width 48 /Height 32 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /DCTDecode",
       "\xFF\xD8\xFF junk", false},
      {"fine pattern: JPEG not smaller", "/Width 64 /Height 64 " + g, deflate(checker(64, 64)), false},
      {"shrunk for the comparison, still not smaller", "/Width 2000 /Height 2000 " + g, deflate(checker(2000, 2000)),
       false},
      {"Subtype Form", "/Width 64 /Height 400 " + g, stored_flate(smooth_gray), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DocBuilder b;
    auto img = b.image("x", c.dict, c.data);
    // Set afterwards because the builder writes /Subtype /Image into every dictionary.
    if (std::string(c.name) == "Subtype Form") img.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    // A second, untouched page keeps the document valid however the image fares.
    b.page({img});
    const std::string input = b.bytes();
    // Calls the image pass alone. The qpdf step may recompress Flate streams, which would hide
    // whether an image was left byte for byte.
    auto out = vno::recompress_images(input, medium);
    ASSERT_TRUE(out.has_value()) << out.error();
    const Found was = tagged_images(input).at("x");
    const Found now = tagged_images(*out).at("x");
    if (c.reencoded) {
      EXPECT_EQ(now.filters, std::vector<std::string>{"DCTDecode"});
      // Replacing a stream is worthwhile only if it gets smaller, which is also why the checker
      // patterns above must stay as they are.
      EXPECT_LT(now.raw.size(), was.raw.size());
    } else {
      EXPECT_TRUE(now.raw == was.raw) << "stream bytes changed: " << was.raw.size() << " -> " << now.raw.size();
      EXPECT_EQ(now.filters, was.filters);
      EXPECT_EQ(now.width, was.width);
    }
  }
}

// Both images use the dictionary and data of the "plain gray" case above, which is re-encoded. The
// link between them is thus the one reason for leaving them alone, and it protects the mask as
// well as the image that uses it.
TEST(CompressPdf, MasksOfOtherImagesAreLeftAlone) {
  const std::string smooth = stored_flate(photo(64, 400, 1));
  const std::string dict = "/Width 64 /Height 400 /BitsPerComponent 8 /ColorSpace /DeviceGray /Filter /FlateDecode";
  for (const char* key : {"/SMask", "/Mask"}) {
    SCOPED_TRACE(key);
    DocBuilder b;
    auto mask = b.image("mask", dict, smooth);
    auto user = b.image("user", dict, smooth);
    user.getDict().replaceKey(key, mask);
    b.page({user});
    const std::string input = b.bytes();
    auto out = vno::recompress_images(input, medium);
    ASSERT_TRUE(out.has_value());
    const auto was = tagged_images(input);
    const auto now = tagged_images(*out);
    EXPECT_TRUE(now.at("mask").raw == was.at("mask").raw);
    EXPECT_TRUE(now.at("user").raw == was.at("user").raw);
  }
}

TEST(CompressPdf, ReferencePageSizeDecidesTheResize) {
  // A 1000 x 500 RGB image: 117.6 pixels per inch across a letter page's
  // width, above the medium threshold of 115.5, so it shrinks to 935 x 468;
  // across a landscape page's width it is 90.9 and keeps its size.
  const std::string letter = "[0 0 612 792]", landscape = "[0 0 792 612]";
  struct Case {
    const char* name;
    std::vector<std::string> boxes;  // one page each, "" for none
    long long width, height;
  };
  // The image is measured against the width of the page with the largest area, the first one on a
  // tie. A page of 1224 points is 17 inches wide, so 1000 pixels come to 59 per inch and stay.
  // When no page has a usable box, the result is that of a letter page: 935 wide and 500 * 0.935 =
  // 467.5, rounded to 468.
  const Case cases[] = {
      {"letter", {letter}, 935, 468},
      {"landscape", {landscape}, 1000, 500},
      {"equal areas: the first page wins (landscape)", {landscape, letter}, 1000, 500},
      {"equal areas: the first page wins (letter)", {letter, landscape}, 935, 468},
      {"a larger later page replaces", {letter, "[0 0 1224 1584]"}, 1000, 500},
      {"smaller later page doesn't", {"[0 0 1224 1584]", letter}, 1000, 500},
      {"four numbers and a name count", {"[0 0 792 612 /Extra]"}, 1000, 500},
      {"three numbers don't", {"[0 0 792]"}, 935, 468},
      {"reversed corners", {"[792 612 0 0]"}, 1000, 500},
      {"degenerate box is not counted", {"[0 0 0 0]"}, 935, 468},
      {"no MediaBox of its own", {""}, 935, 468},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DocBuilder b;
    auto img = b.image("x", "/Width 1000 /Height 500 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /FlateDecode",
                       stored_flate(photo(1000, 500, 3)));
    // All pages draw the same image object, so the boxes are the only thing that varies between
    // cases.
    for (const auto& box : c.boxes) b.page({img}, box);
    if (c.boxes.front().empty()) {
      // The parent's box is not inherited for this purpose.
      b.pdf().getRoot().getKey("/Pages").replaceKey("/MediaBox", QPDFObjectHandle::parse(landscape));
    }
    auto out = vno::recompress_images(b.bytes(), medium);
    ASSERT_TRUE(out.has_value()) << out.error();
    const Found now = tagged_images(*out).at("x");
    EXPECT_EQ(now.filters, std::vector<std::string>{"DCTDecode"});
    EXPECT_EQ(now.width, c.width);
    EXPECT_EQ(now.height, c.height);
  }
  // A MediaBox given by reference is followed.
  DocBuilder b;
  auto img = b.image("x", "/Width 1000 /Height 500 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /FlateDecode",
                     stored_flate(photo(1000, 500, 3)));
  auto page = b.page({img});
  // The box is landscape, so a width of 1000 shows that the reference was resolved. Had it been
  // ignored, letter width would apply and give 935.
  page.replaceKey("/MediaBox", b.object(landscape));
  auto out = vno::recompress_images(b.bytes(), medium);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(tagged_images(*out).at("x").width, 1000);
}

// The result is never larger than the input: whichever steps run, the original bytes are returned
// unless something smaller came out.
TEST(CompressPdf, InputComesBackWhenNothingShrinks) {
  DocBuilder b;
  b.page({});
  // An already optimised document: the second run can't beat it.
  auto optimised = vno::optimize_with_qpdf(b.bytes(), real_qpdf());
  ASSERT_TRUE(optimised.has_value()) << optimised.error();
  auto again = vno::compress_pdf_bytes(*optimised, medium, real_qpdf());
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(*again == *optimised) << again->size() << " vs " << optimised->size();

  // Without qpdf the in-process result still counts when it is smaller...
  const std::string mixed = mixed_document();
  auto without = vno::compress_pdf_bytes(mixed, medium, no_qpdf());
  ASSERT_TRUE(without.has_value()) << without.error();
  EXPECT_LT(without->size(), mixed.size());
  // Byte equality with the image pass shows that nothing else was applied when qpdf is absent.
  EXPECT_TRUE(*without == *vno::recompress_images(mixed, medium));
  // ...and the input comes back when it isn't.
  auto plain = vno::compress_pdf_bytes(*optimised, medium, no_qpdf());
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(*plain == *optimised);
}

TEST(CompressPdf, RefusalsAndTexts) {
  // Two separate builders, since each document is written with encryption settings of its own.
  DocBuilder locked;
  locked.page({});
  DocBuilder open_locked;
  open_locked.page({});
  struct Case {
    const char* name;
    std::optional<std::string> body;
    std::vector<vno::Header> headers;
    std::string error;  // a prefix for the reader's own description
    bool prefix = false;
  };
  // The last row has two faults, a JSON body and a bad escape in the preset. It must report the
  // escape, which fixes the order: the header is decoded before the body is looked at.
  const Case cases[] = {
      {"user password", locked.bytes(true, "u"), {}, "This PDF is password-protected. Unlock it first."},
      {"empty user password", open_locked.bytes(true, ""), {}, "This PDF is password-protected. Unlock it first."},
      {"junk", std::string("certainly not a PDF"), {}, "Couldn't read the PDF: ", true},
      {"empty body", std::string(), {}, "Couldn't read the PDF: ", true},
      {"JSON body", std::nullopt, {{"x-preset", "high"}}, "expected raw PDF bytes"},
      {"bad preset escape first", std::nullopt, {{"x-preset", "%q1"}}, "bad percent-encoding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = call_compress(c.body, c.headers);
    ASSERT_EQ(r.kind, Reply::Kind::error);
    if (c.prefix) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // The next line demands that some description follows the prefix.
      EXPECT_EQ(r.data.rfind(c.error, 0), 0u) << r.data;
      EXPECT_GT(r.data.size(), c.error.size());
    } else {
      EXPECT_EQ(r.data, c.error);
    }
  }
}

TEST(CompressPdf, StreamDecodingStopsAtTheCap) {
  // 8 MiB of zeros deflate to a few kilobytes; a cap below the inflated
  // size refuses the stream, one at or above it gives all of it.
  const std::size_t size = std::size_t{8} << 20;
  const std::string bomb = deflate(std::string(size, '\0'));
  // Checks the premise: the stream must be tiny, under 100000 bytes against 8388608 unpacked, or
  // the cap would not be tested against real expansion.
  ASSERT_LT(bomb.size(), 100000u);
  DocBuilder doc;
  auto img = doc.image("bomb", "/Width 4096 /Height 2048 /BitsPerComponent 8 /ColorSpace /DeviceGray /Filter /FlateDecode", bomb);
  doc.page({img});
  const std::string bytes = doc.bytes();
  auto pdf = vno::pdf::load_pdf(bytes);
  ASSERT_TRUE(pdf.has_value());
  QPDFObjectHandle stream;
  for (auto& o : (*pdf)->getAllObjects())
    if (o.isStream() && o.getDict().getKey("/VnoTag").isString()) stream = o;
  // One byte below the full size is refused outright and not cut short; the exact size passes. The
  // cap is therefore inclusive.
  EXPECT_FALSE(vno::pdf::decode_stream(stream, size - 1).has_value());
  auto whole = vno::pdf::decode_stream(stream, size);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->size(), size);
  // Without filters the raw bytes are the data, under the same cap.
  auto plain = doc.image("plain", "/Width 4 /Height 4", "0123456789abcdef");
  // The text is exactly 16 bytes, so caps of 16 and 15 sit on either side of the limit. A refusal
  // would show up as "?".
  EXPECT_EQ(vno::pdf::decode_stream(plain, 16).value_or("?"), "0123456789abcdef");
  EXPECT_FALSE(vno::pdf::decode_stream(plain, 15).has_value());
}
