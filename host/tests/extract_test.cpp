/*
 * Tests pulling the images out of a PDF into a folder, from stem cleaning and sample unpacking up
 * to the command with its headers and JSON reply. Most tests build a small document with Builder,
 * save it to a string, extract into a fresh TempDir and then decode the written files to compare
 * pixels. File names follow stem, page and image number, as in t_p001_01.png, and many checks rely
 * on that order. The memory tests run the same extraction inside an allocation counter, with small
 * inputs that expand enormously.
 */
#include "extract.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/pdf_builder.hpp"
#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "image_codec.hpp"
#include "support/alloc_watch.hpp"
#include "support/corpus.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"

namespace vno {
namespace {

namespace fs = std::filesystem;
using vno::testing::deflate;
using vno::testing::handmade_pdf;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

// Builds binary data from numbers, so zero bytes and values above 127 can be written plainly. A
// string made from a literal would end at its first zero byte. Values are expected in 0 to 255.
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// Builds small documents object by object; streams are written exactly as
// built so a fixture's filters stay.
struct Builder : vno::testing::PdfBuilder {
  // raw is stored as given, so keys must name the filters that were already applied to it:
  // deflated data needs /Filter /FlateDecode, and plain samples need no filter.
  QPDFObjectHandle image(const std::string& raw, const std::string& keys) {
    return stream(raw, "<< /Type /XObject /Subtype /Image " + keys + " >>");
  }

  // A page drawing the named XObjects, in the order given.
  QPDFObjectHandle page(const std::vector<std::pair<std::string, QPDFObjectHandle>>& xobjects) {
    QPDFObjectHandle res = obj("<< /XObject << >> >>");
    std::string content;
    for (const auto& [name, x] : xobjects) {
      // getKey returns a handle to the same dictionary that res holds, so the entry added here
      // shows up in the page's resources.
      res.getKey("/XObject").replaceKey("/" + name, x);
      content += "/" + name + " Do\n";
    }
    QPDFObjectHandle p = obj("<< /Type /Page /MediaBox [0 0 100 100] >>");
    p.replaceKey("/Resources", res);
    p.replaceKey("/Contents", stream(content, "<< >>"));
    // The page is made indirect before it is added, so the returned handle refers to the object in
    // the page tree. A caller can go on editing it, as the listing test does when it removes
    // /Resources.
    p = pdf.makeIndirectObject(p);
    // The false argument appends the page at the end, so pages are numbered in the order of the
    // calls.
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(p), false);
    return p;
  }
};

// Red follows the column, green the row, and blue is fixed at 200, so misplaced rows, columns or
// channels change the result. Pixel (1, 1) is 7, 5, 200. The values wrap at 256: column 37 gives
// 259, stored as 3.
std::string rgb_pattern(int w, int h) {
  std::string s;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      s += static_cast<char>(x * 7);
      s += static_cast<char>(y * 5);
      s += static_cast<char>(200);
    }
  return s;
}

// A failed encoding comes back as an empty string, which the test comparing whole files against
// the JPEG rules out first.
std::string jpeg_bytes(int w, int h) {
  auto img = image::from_samples(w, h, image::PixelFormat::rgb8, rgb_pattern(w, h));
  auto jpeg = image::encode_jpeg(*img, 80);
  return jpeg ? *jpeg : std::string();
}

// A failure is recorded with its error text and an empty result is returned, so the caller's own
// check on the counts ends the test. EXPECT is used because gtest's ASSERT macros need a function
// returning void.
ExtractResult extract_ok(const std::string& pdf, const fs::path& folder, const std::string& stem) {
  auto r = extract_images_to_folder(pdf, folder.string(), stem);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  return r ? *r : ExtractResult{};
}

// Drops the folder part, which differs from run to run with the temporary folder.
std::vector<std::string> names_of(const ExtractResult& r) {
  std::vector<std::string> out;
  for (const auto& f : r.files) out.push_back(fs::path(f).filename().string());
  return out;
}

// ---------------------------------------------------------------------------

TEST(SanitizeStem, KeepsNamesInsideTheFolder) {
  // in is a std::string rather than a char pointer so that the row with a zero byte can carry its
  // full length of 3.
  struct Case { const char* name; std::string in; std::string out; };
  // The rows pin the order of the steps. Unsafe characters become underscores before trimming, so
  // a leading tab survives as "_x". Spaces are trimmed before trailing dots are dropped, so "x ."
  // keeps its space. Leading dots may stay once the slashes are gone, but a name left empty
  // becomes "images". One character gives one underscore even when it takes two bytes, as the C1
  // control does. Its literal is split because the hex escape would otherwise swallow the
  // following b.
  const Case cases[] = {
      {"colon and question mark, trailing dot", "a:b?.pdf.", "a_b_.pdf"},
      {"only dots", "...", "images"},
      {"two dots", "..", "images"},
      {"surrounding spaces", " x ", "x"},
      {"tab replaced before trimming", "\tx", "_x"},
      {"inner tab", "a\tb", "a_b"},
      {"empty", "", "images"},
      {"path separators", "../../etc/passwd", ".._.._etc_passwd"},
      {"backslash and the rest", "a\\b|c*d\"e<f>", "a_b_c_d_e_f_"},
      {"nul", std::string("a\0b", 3), "a_b"},
      {"C1 control", "a\xc2\x85" "b", "a_b"},
      {"unicode spaces trimmed", "\xc2\xa0report\xe3\x80\x80", "report"},
      {"non-ascii kept", "r\xc3\xa9sum\xc3\xa9", "r\xc3\xa9sum\xc3\xa9"},
      {"stray byte", "a\xff", "a_"},
      {"dot then space", "x .", "x "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sanitize_stem(c.in), c.out);
  }
}

TEST(UnpackSamples, BitDepthsRowsAndPadding) {
  // w and h are in pixels, spp is the number of samples in a pixel and bits the size of one
  // sample. out holds one byte a sample, or nullopt when the data is refused.
  struct Case {
    const char* name;
    std::string data;
    std::uint32_t w, h;
    unsigned spp;
    long long bits;
    bool scale;
    std::optional<std::string> out;
  };
  // Scaling stretches a sample to the full byte range: two-bit values 0, 1, 2, 3 become 0, 85,
  // 170, 255. Raw values stay as they are, so 0xA5 at four bits gives 10 and 5, as palette indexes
  // need. Short data is padded from half the needed size upwards: 2 of 4 bytes pass and 3 of 5
  // pass, but 2 of 5 are refused.
  const Case cases[] = {
      {"1-bit scaled", bytes({0b10100000}), 3, 1, 1, 1, true, bytes({255, 0, 255})},
      {"1-bit raw", bytes({0b01000000}), 2, 1, 1, 1, false, bytes({0, 1})},
      {"rows start on byte boundaries", bytes({0b10000000, 0b01000000}), 2, 2, 1, 1, true,
       bytes({255, 0, 0, 255})},
      {"2-bit scaled", bytes({0b00011011}), 4, 1, 1, 2, true, bytes({0, 85, 170, 255})},
      {"4-bit raw", bytes({0xA5}), 2, 1, 1, 4, false, bytes({10, 5})},
      {"8-bit ignores surplus data", bytes({1, 2, 3, 4}), 1, 2, 1, 8, true, bytes({1, 2})},
      {"16-bit keeps high bytes", bytes({0x12, 0x34, 0xAB, 0xCD}), 2, 1, 1, 16, true,
       bytes({0x12, 0xAB})},
      {"rgb 8-bit", bytes({1, 2, 3, 4, 5, 6}), 2, 1, 3, 8, true, bytes({1, 2, 3, 4, 5, 6})},
      {"60% padded with zeros", bytes({9, 9, 9}), 5, 1, 1, 8, true, bytes({9, 9, 9, 0, 0})},
      {"half is enough", bytes({9, 9}), 4, 1, 1, 8, true, bytes({9, 9, 0, 0})},
      {"40% is not", bytes({9, 9}), 5, 1, 1, 8, true, std::nullopt},
      {"bytes past the rows are dropped", bytes({1, 2, 3}), 2, 1, 1, 8, true, bytes({1, 2})},
      {"3 bits unsupported", bytes({0}), 1, 1, 1, 3, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two optionals compare equal when both are empty, so the refused rows go through the same
    // check as the others.
    EXPECT_EQ(extract::unpack_samples(c.data, c.w, c.h, c.spp, c.bits, c.scale), c.out);
    // Handing the data over gives the same samples.
    EXPECT_EQ(extract::unpack_samples(std::string(c.data), c.w, c.h, c.spp, c.bits, c.scale), c.out);
  }
}

TEST(PixelConversions, CmykAndInversion) {
  // Fourteen bytes make three CMYK pixels, and the two left over are dropped. Full cyan removes
  // all the red, giving 0, 255, 255. In the third pixel black at 128 leaves 255 - 128 = 127 in
  // each channel.
  EXPECT_EQ(extract::cmyk_to_rgb(bytes({0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 128, 1, 2})),
            bytes({255, 255, 255, 0, 255, 255, 127, 127, 127}));
  EXPECT_EQ(extract::invert_bytes(bytes({0, 255, 10})), bytes({255, 0, 245}));
}

// One image per document: what file comes out of it.
TEST(ExtractImages, EachKindOfImage) {
  const std::string jpeg = jpeg_bytes(16, 8);
  ASSERT_FALSE(jpeg.empty());
  // The format and pixels fields matter for PNG rows alone. The JPEG and JPEG 2000 rows leave them
  // empty, since those files are compared as bytes and not decoded.
  struct Case {
    const char* name;
    std::string raw;
    std::string keys;
    const char* ext;                    // nullptr: skipped
    image::PixelFormat format = image::PixelFormat::gray8;
    std::string pixels = {};            // expected decoded PNG samples, when given
    bool same_bytes_as_raw = false;     // the file holds the stream's bytes
  };
  // Four pixels, twelve bytes: enough to show a swapped row or channel. It serves both the
  // deflated row and the plain one with a Decode array, which must give the same pixels.
  const std::string rgb4 = rgb_pattern(2, 2);
  // The JPEG rows show that the dictionary's size, colour space and Decode don't affect the copied
  // bytes. Decode [1 0] flips gray, so 200 becomes 55, but leaves RGB alone. A separation is
  // written inverted because full tint means dark. With hival 1, index 5 is clamped to 1 and reads
  // green. A palette shorter than its hival reads as zeros past its end, so index 1 turns black.
  // 30000 is the greatest width accepted. Images that can't be decoded or described are counted as
  // skipped and don't fail the run.
  const Case cases[] = {
      {"jpeg as is", jpeg, "/Width 16 /Height 8 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /DCTDecode",
       "jpg", {}, {}, true},
      {"jpeg with a Decode and odd size still as is", jpeg,
       "/Width 3 /Height 3 /ColorSpace /DeviceCMYK /Decode [1 0 1 0 1 0 1 0] /Filter /DCT", "jpg", {}, {}, true},
      {"flate then jpeg gives the jpeg", deflate(jpeg),
       "/Width 16 /Height 8 /ColorSpace /DeviceRGB /Filter [/FlateDecode /DCTDecode]", "jpg"},
      {"jpeg 2000 as is", "not really jp2", "/Width 1 /Height 1 /Filter /JPXDecode", "jp2", {}, {}, true},
      {"fax skipped", "xx", "/Width 8 /Height 1 /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /CCITTFaxDecode", nullptr},
      {"jbig2 skipped", "xx", "/Width 8 /Height 1 /ColorSpace /DeviceGray /Filter /JBIG2Decode", nullptr},
      {"flate rgb", deflate(rgb4), "/Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /FlateDecode",
       "png", image::PixelFormat::rgb8, rgb4},
      {"rgb with Decode unchanged", rgb4, "/Width 2 /Height 2 /ColorSpace /RGB /Decode [1 0 1 0 1 0]",
       "png", image::PixelFormat::rgb8, rgb4},
      {"gray with Decode inverted", bytes({0, 200}), "/Width 2 /Height 1 /ColorSpace /DeviceGray /Decode [1 0]",
       "png", image::PixelFormat::gray8, bytes({255, 55})},
      {"1-bit gray", bytes({0b10100000}), "/Width 3 /Height 1 /BitsPerComponent 1 /ColorSpace /DeviceGray",
       "png", image::PixelFormat::gray8, bytes({255, 0, 255})},
      {"2-bit gray", bytes({0b00011011}), "/Width 4 /Height 1 /BitsPerComponent 2 /ColorSpace /G",
       "png", image::PixelFormat::gray8, bytes({0, 85, 170, 255})},
      {"16-bit gray", bytes({0x80, 0x01, 0x10, 0xff}), "/Width 2 /Height 1 /BitsPerComponent 16 /ColorSpace /DeviceGray",
       "png", image::PixelFormat::gray8, bytes({0x80, 0x10})},
      {"stencil default decode", bytes({0b01000000}), "/Width 2 /Height 1 /ImageMask true",
       "png", image::PixelFormat::gray8, bytes({0, 255})},
      {"stencil Decode [1 0]", bytes({0b01000000}), "/Width 2 /Height 1 /ImageMask true /Decode [1 0]",
       "png", image::PixelFormat::gray8, bytes({255, 0})},
      {"separation full tint is black", bytes({255, 255}), "/Width 2 /Height 1 /ColorSpace [/Separation /Spot /DeviceCMYK 0]",
       "png", image::PixelFormat::gray8, bytes({0, 0})},
      {"cmyk", bytes({0, 0, 0, 0, 255, 0, 0, 0}), "/Width 2 /Height 1 /ColorSpace /DeviceCMYK",
       "png", image::PixelFormat::rgb8, bytes({255, 255, 255, 0, 255, 255})},
      {"indexed clamps to hival", bytes({0, 5}), "/Width 2 /Height 1 /ColorSpace [/Indexed /DeviceRGB 1 <FF000000FF00>]",
       "png", image::PixelFormat::rgb8, bytes({255, 0, 0, 0, 255, 0})},
      {"indexed over gray with short palette", bytes({0, 1}), "/Width 2 /Height 1 /ColorSpace [/I /G 3 <40>]",
       "png", image::PixelFormat::rgb8, bytes({64, 64, 64, 0, 0, 0})},
      {"icc without a profile stream", bytes({7}), "/Width 1 /Height 1 /ColorSpace [/ICCBased << >>]", nullptr},
      {"single-element array", bytes({1, 2, 3}), "/Width 1 /Height 1 /ColorSpace [/DeviceRGB]",
       "png", image::PixelFormat::rgb8, bytes({1, 2, 3})},
      {"60% of the data: black padding", bytes({90, 90, 90}), "/Width 5 /Height 1 /ColorSpace /DeviceGray",
       "png", image::PixelFormat::gray8, bytes({90, 90, 90, 0, 0})},
      {"40% of the data skipped", bytes({90, 90}), "/Width 5 /Height 1 /ColorSpace /DeviceGray", nullptr},
      {"width 30001 skipped", std::string(30001, 'x'), "/Width 30001 /Height 1 /ColorSpace /DeviceGray", nullptr},
      {"width 30000 decoded", deflate(std::string(30000, '\x11')), "/Width 30000 /Height 1 /ColorSpace /DeviceGray /Filter /FlateDecode",
       "png", image::PixelFormat::gray8, std::string(30000, '\x11')},
      {"no colour space skipped", bytes({1}), "/Width 1 /Height 1", nullptr},
      {"lab unsupported", bytes({1, 2, 3}), "/Width 1 /Height 1 /ColorSpace [/Lab << >>]", nullptr},
      {"undecodable flate skipped", "not flate", "/Width 1 /Height 1 /ColorSpace /DeviceGray /Filter /FlateDecode", nullptr},
      {"missing height skipped", bytes({1}), "/Width 1 /ColorSpace /DeviceGray", nullptr},
  };
  // A new document and folder for each row keep the counts at one image, and keep a file from an
  // earlier row from pushing this one to a numbered name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Builder b;
    b.page({{"Im0", b.image(c.raw, c.keys)}});
    TempDir dir;
    const ExtractResult r = extract_ok(b.save(), dir.path(), "t");
    if (!c.ext) {
      EXPECT_EQ(r.saved, 0u);
      EXPECT_EQ(r.skipped, 1u);
      // The folder itself is still there, so a skipped image leaves neither a partial nor a
      // temporary file behind.
      EXPECT_TRUE(fs::is_empty(dir.path()));
      continue;
    }
    ASSERT_EQ(r.saved, 1u);
    EXPECT_EQ(r.skipped, 0u);
    // Stem t, page 1, image 1 give t_p001_01; the extension shows which way the image was written.
    ASSERT_EQ(names_of(r), std::vector<std::string>{std::string("t_p001_01.") + c.ext});
    const std::string file = read_bytes(r.files[0]);
    // Comparing inside EXPECT_TRUE keeps whole binary files out of the failure message.
    if (c.same_bytes_as_raw) EXPECT_TRUE(file == c.raw);
    // This also covers the row whose stream is deflated around a JPEG. There the file must equal
    // the inner JPEG, not the raw stream, so same_bytes_as_raw stays false.
    if (std::string(c.ext) == "jpg") EXPECT_TRUE(file == jpeg);
    if (std::string(c.ext) == "png") {
      auto png = image::decode_png(file);
      ASSERT_TRUE(png.has_value()) << png.error();
      EXPECT_EQ(png->format, c.format);
      std::string got(png->pixels.begin(), png->pixels.end());
      if (!c.pixels.empty()) EXPECT_TRUE(got == c.pixels);
    }
  }
}

TEST(ExtractImages, BilevelImagesAreWrittenAsOneBitPngs) {
  // 10 x 3: rows of two bytes, the last six bits of each padding; the third row is missing.
  const std::string rows = bytes({0b10110000, 0b01000000, 0b01111111, 0b11000000});
  struct Case {
    const char* name;
    const char* keys;
    std::string pixels;  // as read back, 0 or 255 a pixel
  };
  // The first row's bytes 10110000 01000000 supply ten pixels, 1011000001, and the remaining six
  // bits must not turn into pixels.
  const std::string row1 = bytes({255, 0, 255, 255, 0, 0, 0, 0, 0, 255});
  const std::string row2 = bytes({0, 255, 255, 255, 255, 255, 255, 255, 255, 255});
  // Four of the six bytes needed are present, which is over half, so the missing third row is
  // filled with zero bits.
  const std::string black(10, '\0');
  // Applied to the padded row as well: zero bits read as black normally, so under Decode [1 0] the
  // missing row has to come out white.
  auto flipped = [](std::string s) {
    for (char& c : s) c = static_cast<char>(255 - static_cast<unsigned char>(c));
    return s;
  };
  const Case cases[] = {
      {"stencil mask", "/Width 10 /Height 3 /ImageMask true /Filter /FlateDecode", row1 + row2 + black},
      {"stencil mask, Decode [1 0]", "/Width 10 /Height 3 /ImageMask true /Decode [1 0] /Filter /FlateDecode",
       flipped(row1 + row2 + black)},
      {"1-bit grey", "/Width 10 /Height 3 /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /FlateDecode",
       row1 + row2 + black},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Builder b;
    b.page({{"Im0", b.image(deflate(rows), c.keys)}});
    TempDir dir;
    const ExtractResult r = extract_ok(b.save(), dir.path(), "t");
    ASSERT_EQ(r.saved, 1u);
    const std::string file = read_bytes(r.files[0]);
    // IHDR: bit depth 1, colour type 0 (grey), straight after the width and height.
    ASSERT_GT(file.size(), 26u);
    // In a PNG the signature takes 8 bytes, the chunk length and type 8, and the width and height
    // 8, which puts the bit depth at offset 24 and the colour type at 25.
    EXPECT_EQ(static_cast<int>(file[24]), 1);
    EXPECT_EQ(static_cast<int>(file[25]), 0);
    auto png = image::decode_png(file);
    ASSERT_TRUE(png.has_value()) << png.error();
    EXPECT_EQ(png->width, 10u);
    EXPECT_EQ(png->height, 3u);
    // The decoder hands one-bit files back as one byte a pixel, so the comparison is against 0 and
    // 255 rather than packed bits.
    EXPECT_TRUE(std::string(png->pixels.begin(), png->pixels.end()) == c.pixels);
  }
}

TEST(ExtractImages, SoftMasksBecomeAlpha) {
  Builder b;
  // A 100x100 RGB image with a 50x50 soft mask, left half clear.
  std::string mask;
  // Columns 0 to 24 are 0 and columns 25 to 49 are 255. Once stretched to the image's width, the
  // change falls at column 50.
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 50; ++x) mask += static_cast<char>(x < 25 ? 0 : 255);
  QPDFObjectHandle smask = b.image(deflate(mask), "/Width 50 /Height 50 /BitsPerComponent 8 /ColorSpace /DeviceGray /Filter /FlateDecode");
  QPDFObjectHandle rgb = b.image(deflate(rgb_pattern(100, 100)),
                                 "/Width 100 /Height 100 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /FlateDecode");
  rgb.getDict().replaceKey("/SMask", smask);
  QPDFObjectHandle gray = b.image(bytes({10, 20}), "/Width 2 /Height 1 /ColorSpace /DeviceGray");
  // The mask's bits 0 and 1 must be scaled to alpha 0 and 255. Taken as raw values, the second
  // pixel would be almost clear.
  gray.getDict().replaceKey("/SMask", b.image(bytes({0b01000000}), "/Width 2 /Height 1 /BitsPerComponent 1 /ColorSpace /DeviceGray"));
  QPDFObjectHandle broken = b.image(bytes({1, 2, 3}), "/Width 1 /Height 1 /ColorSpace /DeviceRGB");
  // A width of 0 makes this mask unusable whatever its data.
  broken.getDict().replaceKey("/SMask", b.image("junk", "/Width 0 /Height 1"));
  b.page({{"A", rgb}, {"B", gray}, {"C", broken}});
  TempDir dir;
  const ExtractResult r = extract_ok(b.save(), dir.path(), "m");
  // Three images and three masks give three files, so a mask is not saved as an image of its own.
  ASSERT_EQ(r.saved, 3u);

  auto a = image::decode_png(read_bytes(r.files[0]));
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->format, image::PixelFormat::rgba8);
  EXPECT_EQ(a->width, 100u);
  EXPECT_EQ(a->pixels[3], 0);                        // top-left: clear
  // Four bytes a pixel with alpha last: pixel 99 * 100 + 99 = 9999 has its alpha at 39999, the
  // final byte of the image.
  EXPECT_EQ(a->pixels[(99 * 100 + 99) * 4 + 3], 255);  // bottom-right: opaque
  EXPECT_EQ(a->pixels[0], 0);                        // colour kept under the alpha
  // Blue is 200 in the whole pattern. Finding it under an alpha of 0 shows that colour isn't
  // multiplied by alpha or cleared.
  EXPECT_EQ(a->pixels[2], 200);

  auto g = image::decode_png(read_bytes(r.files[1]));
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->format, image::PixelFormat::gray_alpha8);
  // Gray and alpha alternate: 10 with 0, then 20 with 255.
  EXPECT_EQ(std::string(g->pixels.begin(), g->pixels.end()), bytes({10, 0, 20, 255}));

  // A mask that can't be read: the image is written without alpha.
  auto c = image::decode_png(read_bytes(r.files[2]));
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->format, image::PixelFormat::rgb8);
}

TEST(ExtractImages, ListingOrderNamesAndDeduplication) {
  Builder b;
  const std::string rgb = rgb_pattern(4, 4);
  const std::string keys = "/Width 4 /Height 4 /BitsPerComponent 8 /ColorSpace /DeviceRGB";
  // One object is reached three ways: directly from page 1, through the form, and again from page
  // 3. It must give a single file.
  QPDFObjectHandle shared = b.image(rgb, keys);
  QPDFObjectHandle form = b.stream("/S Do", "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << >> >> >>");
  form.getDict().getKey("/Resources").getKey("/XObject").replaceKey("/S", shared);
  // Same bytes and keys as shared but a separate object, and it gets its own file. Duplicates are
  // therefore told by object and not by content.
  QPDFObjectHandle inner_only = b.image(rgb, keys);
  QPDFObjectHandle nested = b.stream("/N Do", "<< /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << >> >> >>");
  nested.getDict().getKey("/Resources").getKey("/XObject").replaceKey("/N", inner_only);
  // The form's content draws /S and not /T, yet the image inside the nested form is expected in
  // the output. Images are found by walking resources, not by following the drawing commands.
  form.getDict().getKey("/Resources").getKey("/XObject").replaceKey("/T", nested);

  b.page({{"A", shared}, {"B", form}});                            // page 1
  // The skipped fax image takes no number: the JPEG is 01 and the image after the fax is 02.
  b.page({{"A", b.image(jpeg_bytes(8, 8), "/Width 8 /Height 8 /ColorSpace /DeviceRGB /Filter /DCTDecode")},
          {"B", b.image("fax", "/Width 8 /Height 1 /Filter /CCITTFaxDecode")},
          {"C", b.image(rgb, keys)}});                             // page 2
  b.page({{"A", shared}});                                          // page 3: seen already
  QPDFObjectHandle p4 = b.page({});
  // Inherited resources: a reference on the page tree's root.
  QPDFObjectHandle root_res = b.pdf.makeIndirectObject(b.obj("<< /XObject << >> >>"));
  root_res.getKey("/XObject").replaceKey("/R", b.image(rgb, keys));
  // page() gives every page its own resources, so they are removed here to leave page 4 with what
  // it inherits from the root.
  p4.removeKey("/Resources");
  b.pdf.getRoot().getKey("/Pages").replaceKey("/Resources", root_res);

  TempDir dir;
  const ExtractResult r = extract_ok(b.save(), dir.path(), "report");
  EXPECT_EQ(names_of(r), (std::vector<std::string>{
                             "report_p001_01.png",  // A
                             "report_p001_02.png",  // the nested form's image
                             // every page reaches the root's resources; the
                             // first one to do so owns the image
                             "report_p001_03.png",
                             "report_p002_01.jpg", "report_p002_02.png"}));
  // Three files from page 1 and two from page 2. Pages 3 and 4 add none, because their images were
  // already taken by page 1.
  EXPECT_EQ(r.saved, 5u);
  EXPECT_EQ(r.skipped, 1u);
  for (const auto& f : r.files) {
    EXPECT_EQ(fs::path(f).parent_path(), dir.path());
    EXPECT_TRUE(fs::is_regular_file(f));
  }
}

// Gives the text of a one-pixel image object. The data is exactly one byte, to agree with /Length
// 1, and its gray value marks the image so that it can be recognised after extraction.
std::string gray_pixel_image(int value) {
  return "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
         "/ColorSpace /DeviceGray /Length 1 >>\nstream\n" +
         std::string(1, static_cast<char>(value)) + "\nendstream";
}

TEST(ExtractImages, ImagesAreNumberedInTheOrderTheFileWritesThem) {
  // Objects are numbered by position from 1, so the references must be kept in step when an entry
  // is added or moved: the catalog is 1, the pages are 3 and 4, and the form is 11.
  const std::string pdf = handmade_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
      // page 1: resources in place, keys out of alphabetical order, and a
      // form whose own resources are written in its stream dictionary
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources << /XObject "
      "<< /Zeta 5 0 R /Fm 11 0 R /Alpha 6 0 R /Mid 7 0 R >> >> >>",
      // page 2: an XObject dictionary of its own
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources << /XObject 8 0 R >> >>",
      gray_pixel_image(10),
      gray_pixel_image(20),
      gray_pixel_image(30),
      "<< /B#20x 9 0 R /A 10 0 R >>",
      gray_pixel_image(40),
      gray_pixel_image(50),
      "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /Y 12 0 R /X 13 0 R >> >> "
      "/Length 0 >>\nstream\n\nendstream",
      gray_pixel_image(60),
      gray_pixel_image(70),
  });
  TempDir dir;
  const ExtractResult r = extract_ok(pdf, dir.path(), "o");
  ASSERT_EQ(r.saved, 7u);
  std::vector<int> values;
  for (const auto& f : r.files) {
    auto png = image::decode_png(read_bytes(f));
    ASSERT_TRUE(png.has_value());
    values.push_back(png->pixels.at(0));
  }
  // Page 1 lists Zeta, Fm, Alpha, Mid, which gives 10, then the form's 60 and 70, then 20 and 30.
  // Sorting by key would put Alpha's 20 first, and sorting by object number would put 20 and 30
  // ahead of the form. Page 2 adds 40 and 50, B before A.
  EXPECT_EQ(values, (std::vector<int>{10, 60, 70, 20, 30, 40, 50}));
  EXPECT_EQ(names_of(r).back(), "o_p002_02.png");
}

TEST(ExtractImages, ExistingFilesAndLinksAreNamedAroundNeverReplacedOrFollowed) {
  Builder b;
  b.page({{"A", b.image(bytes({1, 2, 3}), "/Width 1 /Height 1 /ColorSpace /DeviceRGB")}});
  const std::string pdf = b.save();
  TempDir dir;
  const fs::path out = dir / "out";
  const fs::path victim = dir / "victim.txt";
  write_bytes(victim, "keep me");
  fs::create_directories(out);
  // Writing through this link would overwrite the victim file, so the name has to count as taken
  // and the link must stay a link.
  fs::create_symlink(victim, out / "s_p001_01.png");
  // A link that points nowhere holds its name too.
  fs::create_symlink(dir / "nowhere.png", out / "s_p001_01 (2).png");

  ExtractResult first = extract_ok(pdf, out, "s");
  ASSERT_EQ(first.saved, 1u);
  // The plain name and (2) are held by links, so (3) is the first free one.
  EXPECT_EQ(first.files, std::vector<std::string>{(out / "s_p001_01 (3).png").string()});
  EXPECT_EQ(read_bytes(victim), "keep me");
  EXPECT_TRUE(fs::is_symlink(out / "s_p001_01.png"));
  // An existence test that follows links would call the dangling name free, and opening it for
  // writing would then create this file outside the output folder.
  EXPECT_FALSE(fs::exists(dir / "nowhere.png"));
  const std::string png = read_bytes(out / "s_p001_01 (3).png");
  EXPECT_TRUE(image::decode_png(png).has_value());

  // The same folder and stem again: the earlier image stays as it was, and
  // nothing else (no temporary file) is left behind.
  ExtractResult second = extract_ok(pdf, out, "s");
  EXPECT_EQ(second.files, std::vector<std::string>{(out / "s_p001_01 (4).png").string()});
  EXPECT_EQ(read_bytes(out / "s_p001_01 (3).png"), png);
  // The two links plus one image from each run make four entries.
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 4);
}

TEST(ExtractImages, TwoExtractionsIntoOneFolderAtOnce) {
  Builder b;
  std::vector<std::pair<std::string, QPDFObjectHandle>> images;
  for (int i = 0; i < 20; ++i)
    images.emplace_back("I" + std::to_string(100 + i),
                        b.image(bytes({i, i, i}), "/Width 1 /Height 1 /ColorSpace /DeviceRGB"));
  b.page(images);
  const std::string pdf = b.save();
  TempDir dir;
  // Each thread fills its own optional, and both are read after the joins, so the results need no
  // lock. The PDF string is shared but only read.
  std::optional<std::expected<ExtractResult, std::string>> first, second;
  std::thread t1([&] { first = extract_images_to_folder(pdf, dir.path().string(), "same"); });
  std::thread t2([&] { second = extract_images_to_folder(pdf, dir.path().string(), "same"); });
  t1.join();
  t2.join();
  ASSERT_TRUE(first && *first) << (first && !*first ? first->error() : "");
  ASSERT_TRUE(second && *second) << (second && !*second ? second->error() : "");
  EXPECT_EQ((*first)->saved, 20u);
  EXPECT_EQ((*second)->saved, 20u);
  // Racing for each name, every image still ends under a name of its own.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 40);
  for (const auto* run : {&*first, &*second})
    for (const auto& f : (*run)->files) EXPECT_TRUE(image::decode_png(read_bytes(f)).has_value()) << f;
}

TEST(ExtractImages, HostileStemsWriteOnlyInsideTheFolder) {
  Builder b;
  b.page({{"A", b.image(bytes({1, 2, 3}), "/Width 1 /Height 1 /ColorSpace /DeviceRGB")}});
  const std::string pdf = b.save();
  // The stem with a zero byte is built with an explicit length of 7, because the constructor would
  // otherwise stop after the a and the slashes behind it would go untested.
  for (std::string stem : {std::string("../../escape"), std::string("/abs/olute"),
                           std::string(".."), std::string("a\0/../b", 7), std::string("..\\..\\x")}) {
    SCOPED_TRACE(stem);
    TempDir dir;
    // Neither level exists yet; the extraction makes both.
    const fs::path out = dir / "deep" / "out";
    ExtractResult r = extract_ok(pdf, out, stem);
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(fs::path(r.files[0]).parent_path(), out);
    // Only the output folder's chain exists under the temporary folder.
    std::vector<fs::path> all;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) all.push_back(e.path());
    // A file that landed higher up within the temporary folder would raise this count, even if the
    // reported path looked right.
    EXPECT_EQ(all.size(), 3u);  // deep, deep/out, the one file
  }
}

TEST(ExtractImages, FailuresHaveTheirTexts) {
  TempDir dir;
  auto junk = extract_images_to_folder("junk", (dir / "o").string(), "x");
  ASSERT_FALSE(junk.has_value());
  EXPECT_TRUE(junk.error().starts_with("Couldn't read the PDF: ")) << junk.error();
  // The PDF is opened before the output folder is made, so unreadable input leaves nothing on
  // disk.
  EXPECT_FALSE(fs::exists(dir / "o"));

  Builder enc;
  enc.page({});
  // The output target and the encryption have to be set before write(), and the finished buffer
  // can be fetched only afterwards.
  QPDFWriter w(enc.pdf);
  w.setOutputMemory();
  w.setR6EncryptionParameters("", "owner", true, true, true, true, true, true, qpdf_r3p_full, true);
  w.write();
  auto buf = w.getBufferSharedPointer();
  auto locked = extract_images_to_folder(
      std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize()),
      (dir / "o").string(), "x");
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error(), "This PDF is password-protected. Unlock it first.");

  Builder empty;
  empty.page({});
  const std::string pdf = empty.save();
  write_bytes(dir / "file", "x");
  // The parent is a regular file, so no folder can be made below it. The system's own reason
  // follows the prefix, which is why only the start of the text is compared.
  const std::string blocked = (dir / "file" / "sub").string();
  auto not_created = extract_images_to_folder(pdf, blocked, "x");
  ASSERT_FALSE(not_created.has_value());
  EXPECT_TRUE(not_created.error().starts_with("Couldn't create " + blocked + ": "))
      << not_created.error();

  // No images: zero counts, the folder (with missing parents) made anyway.
  ExtractResult none = extract_ok(pdf, dir / "a" / "b" / "c", "x");
  EXPECT_EQ(none.saved, 0u);
  EXPECT_EQ(none.skipped, 0u);
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));

  // A folder under an image's name is named around like any file.
  Builder two;
  two.page({{"A", two.image(bytes({1}), "/Width 1 /Height 1 /ColorSpace /G")},
            {"B", two.image(bytes({2}), "/Width 1 /Height 1 /ColorSpace /G")}});
  const fs::path out = dir / "w";
  fs::create_directories(out / "x_p001_02.png");
  auto around = extract_images_to_folder(two.save(), out.string(), "x");
  ASSERT_TRUE(around.has_value()) << around.error();
  // The second image's clash doesn't affect the first, which keeps its plain name; only the
  // blocked one moves on to (2).
  EXPECT_TRUE(fs::is_regular_file(out / "x_p001_01.png"));
  EXPECT_TRUE(fs::is_regular_file(out / "x_p001_02 (2).png"));

  // A name the folder can't hold ends the command with the write text and
  // leaves no temporary file.
  const std::string long_stem(300, 'y');
  const fs::path out2 = dir / "w2";
  // Cleaning doesn't shorten the stem, and 300 characters exceed the 255 bytes that common Linux
  // file systems allow for a name. The error quotes the plain name, so the failure is reported
  // without searching for a free number.
  auto too_long = extract_images_to_folder(two.save(), out2.string(), long_stem);
  ASSERT_FALSE(too_long.has_value());
  EXPECT_TRUE(too_long.error().starts_with("Couldn't write " + (out2 / (long_stem + "_p001_01.png")).string() + ": "))
      << too_long.error();
  EXPECT_TRUE(fs::is_empty(out2));
}

// Sends one extract_images request through the dispatcher and returns its reply. The callback
// writes to a local variable that is read straight after the call, so the reply has to arrive
// before dispatch_command returns. Without one, the caller gets an error reply reading "no reply".
Reply run(const std::string& body, bool raw, std::vector<Header> headers) {
  testing::FakeApp app;
  Request req;
  req.name = "extract_images";
  req.raw = raw;
  req.body = body;
  req.headers = std::move(headers);
  std::optional<Reply> reply;
  EXPECT_TRUE(dispatch_command(req, app, [&](Reply r) { reply = std::move(r); }));
  return reply.value_or(Reply::error("no reply"));
}

TEST(ExtractImagesCommand, HeadersBodyAndReply) {
  Builder b;
  b.page({{"A", b.image(bytes({1}), "/Width 1 /Height 1 /ColorSpace /G")}});
  const std::string pdf = b.save();
  TempDir dir;
  const std::string folder = (dir / "out dir").string();
  // Escapes spaces alone, which is enough for the folder used here and shows that the header is
  // percent-decoded before use.
  auto encoded = [](const std::string& s) {
    std::string out;
    for (char c : s) out += c == ' ' ? std::string("%20") : std::string(1, c);
    return out;
  };

  // The header names differ in case and both must be found. The stem decodes to my:report, and
  // cleaning then turns the colon into an underscore.
  Reply ok = run(pdf, true, {{"X-Out-Dir", encoded(folder)}, {"x-stem", "my%3Areport"}});
  ASSERT_EQ(ok.kind, Reply::Kind::json) << ok.data;
  const std::string file = folder + "/my_report_p001_01.png";
  // The whole text is compared, so key order and the lack of spaces are part of the check. The
  // path goes in unescaped, so it must hold no quotes or backslashes.
  EXPECT_EQ(ok.data, R"({"saved":1,"skipped":0,"files":[")" + file + R"("]})");
  EXPECT_TRUE(fs::is_regular_file(file));

  struct Case { const char* name; bool raw; std::vector<Header> headers; const char* text; };
  // A raw body and a folder are both required, while the stem's own row fails on its decoding. %zz
  // isn't hexadecimal. %C3 is valid escaping but decodes to a lone lead byte with no continuation,
  // hence the UTF-8 message at index 0.
  const Case cases[] = {
      {"json body", false, {{"x-out-dir", "/x"}}, "expected raw PDF bytes"},
      {"no folder", true, {{"x-stem", "a"}}, "Choose an output folder."},
      {"folder with a non-ASCII byte reads as empty", true, {{"x-out-dir", "/t\xc3\xa9"}}, "Choose an output folder."},
      {"bad escape in folder", true, {{"x-out-dir", "/a%zz"}}, "bad percent-encoding"},
      {"bad escape in stem", true, {{"x-out-dir", "/a"}, {"x-stem", "%C3"}},
       "incomplete utf-8 byte sequence from index 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = run(c.raw ? pdf : "{}", c.raw, c.headers);
    EXPECT_EQ(r.kind, Reply::Kind::error);
    EXPECT_EQ(r.data, c.text);
  }
}

// Hostile files: a few hundred kilobytes that decode to hundreds of
// megabytes. The sizes are checked before anything of that size exists.
constexpr std::size_t kMiB = std::size_t{1} << 20;

TEST(ExtractImagesMemory, AnImageWhoseBuffersPassTheCapIsSkippedBeforeDecoding) {
  Builder b;
  // 20000 x 20000 CMYK at one bit: 200 MB of stream data, 1.6 GB unpacked.
  QPDFObjectHandle cmyk = b.image(testing::deflated_repeats(std::string(1, '\0'), 200'000'000),
                                  "/Width 20000 /Height 20000 /BitsPerComponent 1 /ColorSpace /DeviceCMYK /Filter /FlateDecode");
  b.page({{"A", cmyk}});
  const std::string in = b.save();
  // Confirms that the input really is small, so any large allocation measured below comes from
  // decoding and not from the file itself.
  ASSERT_LT(in.size(), 400'000u);
  TempDir dir;
  ExtractResult r;
  auto used = testing::allocated_by([&] { r = extract_ok(in, dir.path(), "h"); });
  EXPECT_EQ(r.saved, 0u);
  // Both sides are under the 30000 limit, so the skip has to come from the computed buffer size
  // and not from the dimensions.
  EXPECT_EQ(r.skipped, 1u);
  // Decoding the stream into one buffer would need about 200 MB, far beyond this bound.
  EXPECT_LT(used.largest, 16 * kMiB);
}

TEST(ExtractImagesMemory, PaletteImageAndMaskDataAreReadOnlyAsFarAsUsed) {
  Builder b;
  // A palette stream of 300 MB for two entries, and 300 MB of samples for
  // a 10 x 10 gray image: only what the image reads is decoded.
  QPDFObjectHandle lookup = b.stream(testing::deflated_repeats(std::string_view("\xFF\x00\x00", 3), 100'000'000), "<< /Filter /FlateDecode >>");
  // Index 0 is red, and so is index 1, since the palette repeats the same three bytes. Two entries
  // need 6 bytes of the lookup stream.
  QPDFObjectHandle indexed = b.image(bytes({0, 1, 1, 0}), "/Width 2 /Height 2 /BitsPerComponent 8");
  QPDFObjectHandle space = b.obj("[/Indexed /DeviceRGB 1 null]");
  // The colour space text can't contain the stream, so null holds the fourth place until the
  // handle is put in.
  space.setArrayItem(3, lookup);
  indexed.getDict().replaceKey("/ColorSpace", space);
  QPDFObjectHandle gray = b.image(testing::deflated_repeats(std::string(1, '\x40'), 300'000'000),
                                  "/Width 10 /Height 10 /BitsPerComponent 8 /ColorSpace /DeviceGray /Filter /FlateDecode");
  b.page({{"A", indexed}, {"B", gray}});
  const std::string in = b.save();
  ASSERT_LT(in.size(), 800'000u);
  TempDir dir;
  ExtractResult r;
  auto used = testing::allocated_by([&] { r = extract_ok(in, dir.path(), "p"); });
  ASSERT_EQ(r.saved, 2u);
  auto a = image::decode_png(read_bytes(r.files[0]));
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->format, image::PixelFormat::rgb8);
  EXPECT_EQ(std::string(a->pixels.begin(), a->pixels.begin() + 3), std::string("\xFF\x00\x00", 3));
  auto g = image::decode_png(read_bytes(r.files[1]));
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(std::string(g->pixels.begin(), g->pixels.end()), std::string(100, '\x40'));
  // The peak is checked here rather than the largest block, so data gathered in many small pieces
  // would count too. Reading either 300 MB stream to its end and keeping it would pass the bound.
  EXPECT_LT(used.peak, 32 * kMiB);
}

TEST(ExtractImagesMemory, AJpegMaskClaimingFarMoreThanItsDictionaryIsNotDecoded) {
  Builder b;
  // The mask's header says 13000 x 13000 (169 MB of gray); its dictionary 16 x 16.
  const std::string jpeg = testing::jpeg_claiming(13000, 13000);
  // The dictionary matches the 16 x 16 image, so nothing looks wrong until the JPEG's own header
  // is read. That has to happen before the decoder reserves memory for the pixels.
  QPDFObjectHandle smask = b.image(jpeg, "/Width 16 /Height 16 /BitsPerComponent 8 /ColorSpace /DeviceGray /Filter /DCTDecode");
  QPDFObjectHandle rgb = b.image(rgb_pattern(16, 16), "/Width 16 /Height 16 /BitsPerComponent 8 /ColorSpace /DeviceRGB");
  rgb.getDict().replaceKey("/SMask", smask);
  b.page({{"A", rgb}});
  TempDir dir;
  ExtractResult r;
  const std::string in = b.save();
  auto used = testing::allocated_by([&] { r = extract_ok(in, dir.path(), "j"); });
  ASSERT_EQ(r.saved, 1u);
  // The mask counts as unreadable: the image is written without alpha.
  auto png = image::decode_png(read_bytes(r.files[0]));
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->format, image::PixelFormat::rgb8);
  // 16 MiB is about a tenth of the 169 MB that the claimed size would take, so decoding the mask
  // into one buffer would show here.
  EXPECT_LT(used.largest, 16 * kMiB);
}

// Real-world and malformed files: no crash, no hang, only the known texts.
TEST(ExtractImages, CorpusGivesAResultOrAKnownText) {
  for (const auto& file : testing::corpus_pdfs()) {
    SCOPED_TRACE(file.filename().string());
    TempDir dir;
    // Called directly rather than through extract_ok, because an error is an acceptable outcome
    // for these files.
    auto r = extract_images_to_folder(read_bytes(file), dir.path().string(), "c");
    if (!r) {
      // Texts about creating the folder or writing a file would fail here: the folder exists, so
      // an error should concern the PDF.
      EXPECT_TRUE(r.error().starts_with("Couldn't read the PDF: ") ||
                  r.error() == "This PDF is password-protected. Unlock it first.")
          << r.error();
      continue;
    }
    // Skipped images have no entry in files, so the list and the saved count must agree.
    EXPECT_EQ(r->files.size(), r->saved);
    for (const auto& f : r->files) EXPECT_GT(fs::file_size(f), 0u);
  }
}

}  // namespace
}  // namespace vno
