/*
 * Tests the conversion of PDF colour to gray, from single numbers up to whole documents. The first
 * groups call the gray:: helpers directly on operator text, colour spaces, palettes and shadings.
 * The later ones build a PDF with Builder, save it, pass the bytes through converted() and
 * reload() the result to inspect it. Much of the checking is about what must stay untouched: input
 * the converter cannot handle has to come out as it went in. The last groups compare rendered
 * pixels, bound the memory used on files that unpack to huge sizes, and run a corpus.
 */
#include "grayscale.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/pdf_builder.hpp"
#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "image_codec.hpp"
#include "pdf_util.hpp"
#include "support/alloc_watch.hpp"
#include "support/corpus.hpp"
#include "support/fake_app.hpp"
#include "support/run_handler.hpp"
#include "support/temp_dir.hpp"

namespace vno {
namespace {

namespace fs = std::filesystem;
using vno::testing::deflate;
using gray::ColorClass;

// Builds small documents object by object.
struct Builder : vno::testing::PdfBuilder {
  // Appends a page of 200 by 200 points and returns its handle. Uninitialized contents or
  // resources leave the key out altogether, which is how a test gets a page that relies on
  // inherited resources.
  QPDFObjectHandle page(QPDFObjectHandle contents, QPDFObjectHandle resources) {
    QPDFObjectHandle p = obj("<< /Type /Page /MediaBox [0 0 200 200] >>");
    if (resources.isInitialized()) p.replaceKey("/Resources", resources);
    if (contents.isInitialized()) p.replaceKey("/Contents", contents);
    // The page has to be an indirect object before it is added, so that the returned handle and
    // the page tree mean the same object. Tests set /Annots through that handle afterwards.
    p = pdf.makeIndirectObject(p);
    // The false argument appends at the end, so page indexes follow the order of the page() calls.
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(p), false);
    return p;
  }
};

// Parses bytes back into a document. The failure is recorded without stopping, because gtest's
// fatal assertions need a function returning void; callers therefore assert that the pointer is
// not null before using it.
std::shared_ptr<QPDF> reload(const std::string& bytes) {
  auto doc = pdf::load_pdf(bytes);
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error());
  return doc ? *doc : nullptr;
}

// Returns the content with its filters undone. A stream that cannot be decoded gives a marker
// text, so a comparison with expected operators fails visibly.
std::string stream_text(QPDFObjectHandle s) {
  auto data = pdf::decode_stream(s);
  return data ? *data : std::string("<undecodable>");
}

// Joins the decoded pieces without a separator when /Contents is an array. Expected texts for such
// pages therefore run together: "q", "0 0 5 5 re" and "f Q" read as "q0 0 5 5 ref Q".
std::string page_text(QPDFObjectHandle page) {
  std::string out;
  QPDFObjectHandle c = page.getKey("/Contents");
  if (c.isStream()) return stream_text(c);
  for (int i = 0; i < c.getArrayNItems(); ++i) out += stream_text(c.getArrayItem(i));
  return out;
}

QPDFObjectHandle page_of(QPDF& doc, std::size_t i) { return doc.getAllPages().at(i); }

// Runs the conversion for tests that expect success. On an error it records the message and
// returns an empty string, so the caller goes on to its own check of the reloaded document.
std::string converted(const std::string& in) {
  auto out = grayscale_pdf(in);
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error());
  return out ? *out : std::string();
}

// ---------------------------------------------------------------------------

TEST(GrayNumbers, ShortestDecimalThatReadsBackAsTheSameFloat) {
  // The sum 0.587f + 0.114f is a float slightly off the one nearest to 0.701, so it needs eight
  // digits to read back unchanged, while 0.299f needs three.
  struct Case { float value; const char* text; };
  const Case cases[] = {
      {0.587f + 0.114f, "0.70100003"}, {0.299f, "0.299"}, {1.0f, "1"},
      {0.0f, "0"},                     {0.5f, "0.5"},     {0.1815f, "0.1815"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(gray::format_number(c.value), c.text);
  }
}

TEST(GrayContentOps, RewritesColourOperatorsAndKeepsTheRest) {
  // A missing value for out means the function found nothing to change or refused the content, and
  // the caller keeps the original bytes.
  struct Case { const char* name; const char* in; std::optional<std::string> out; };
  // Gray is 0.299 R + 0.587 G + 0.114 B, so 0.2 0.4 0.6 gives 0.0598 + 0.2348 + 0.0684 = 0.363.
  // CMYK goes through RGB first: cyan 1 0 0 0 is 0 1 1, hence 0.587 + 0.114. Once one operator
  // changes, the whole content is written anew with one operation per line. Fill and stroke each
  // have a current class that q saves and Q brings back: in "q 1 0 0 RG Q 0 1 0 SC" the stroke is
  // gray again after Q, so SC keeps its operands.
  const Case cases[] = {
      {"rgb fill", "0.2 0.4 0.6 rg", "0.363 g"},
      {"white rgb", "1 1 1 rg", "1 g"},
      {"red rgb", "1 0 0 rg", "0.299 g"},
      {"cmyk white", "0 0 0 0 k", "1 g"},
      {"cmyk cyan", "1 0 0 0 k", "0.70100003 g"},
      {"cmyk black stroke", "0 0 0 1 K", "0 G"},
      {"cmyk white stroke", "0 0 0 0 K", "1 G"},
      {"rgb stroke", "0 1 0 RG", "0.587 G"},
      {"out of range clamps", "2 2 2 rg -1 -1 -1 RG", "1 g\n0 G"},
      {"device rgb space", "/DeviceRGB cs 1 0 0 sc", "/DeviceGray cs\n0.299 sc"},
      {"device cmyk stroke space", "/DeviceCMYK CS 0 0 0 1 SCN", "/DeviceGray CS\n0 SCN"},
      {"short names", "/RGB cs 0 0 1 scn", "/DeviceGray cs\n0.114 scn"},
      {"q/Q restores classes", "q 1 0 0 RG Q 0 1 0 SC", "q\n0.299 G\nQ\n0 1 0 SC"},
      {"unmatched Q resets to gray", "/DeviceRGB cs Q 1 0 0 sc", "/DeviceGray cs\nQ\n1 0 0 sc"},
      {"pattern fill untouched", "/Pattern cs /P0 scn", std::nullopt},
      {"pattern name after rgb space", "/DeviceRGB cs 1 0 0 /P0 scn",
       "/DeviceGray cs\n1 0 0 /P0 scn"},
      {"two operands", "0.5 0.5 rg", std::nullopt},
      {"bad operand keeps class", "0.5 0.5 rg 1 0 0 RG", "0.5 0.5 rg\n0.299 G"},
      {"name among k operands", "0 0 /X 1 k", std::nullopt},
      {"cs without name", "cs 1 0 0 sc", std::nullopt},
      {"gray colour untouched", "0.5 g 0.2 G /DeviceGray cs 0.3 sc", std::nullopt},
      {"no colour", "BT /F1 12 Tf 10 10 Td (Hi) Tj ET", std::nullopt},
      {"text kept", "BT /F1 12 Tf (a\\)b) Tj [(x) -20 (y)] TJ ET 1 0 0 rg",
       "BT\n/F1 12 Tf\n(a\\)b) Tj\n[ (x) -20 (y) ] TJ\nET\n0.299 g"},
      {"reals keep their digits", "0.50 .25 0 0 re 0 0 1 rg", "0.50 .25 0 0 re\n0.114 g"},
      {"unknown space name without resources", "/CS0 cs 1 0 0 scn", std::nullopt},
      {"unbalanced string is not guessed at", "1 0 0 rg (abc", std::nullopt},
      {"stray delimiter is not guessed at", "1 0 ) rg 1 0 0 rg", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gray::gray_content_ops(c.in, QPDFObjectHandle()), c.out);
  }
}

TEST(GrayContentOps, InlineImageDataSurvivesTheRewrite) {
  // The explicit length is needed because the data holds zero bytes, at which a plain C string
  // would end. Two pixels of three bytes make the six that /W 2 /H 1 /BPC 8 calls for.
  const std::string data("\xff\x00\x00\x00\xff\x00", 6);
  // The image data is binary and must not be read as operators. The rg after EI forces a rewrite,
  // without which the function would return nothing and the copying of the data would go untested.
  const std::string in = "q BI /W 2 /H 1 /BPC 8 /CS /RGB ID " + data + " EI Q 1 0 0 rg";
  auto out = gray::gray_content_ops(in, QPDFObjectHandle());
  ASSERT_TRUE(out.has_value());
  EXPECT_NE(out->find("ID\n" + data + " EI"), std::string::npos) << *out;
  EXPECT_TRUE(out->ends_with("0.299 g"));
  // Reading it again gives the same operations: nothing further to change.
  auto again = gray::gray_content_ops(*out + "\n0 0 1 rg", QPDFObjectHandle());
  ASSERT_TRUE(again.has_value());
  // The first output must come back byte for byte as the prefix, so the written form is stable
  // under a second parse. Only the added blue fill changes, to 0.114.
  EXPECT_EQ(*again, *out + "\n0.114 g");
}

TEST(GrayContentOps, NamedSpacesComeFromTheResources) {
  Builder b;
  // Makes a profile stream whose /N is the only thing that matters here: the bytes are no real
  // profile, yet the class still follows from the component count.
  auto icc = [&](int n) { return b.stream("profile", "<< /N " + std::to_string(n) + " >>"); };
  QPDFObjectHandle rgb_icc = icc(3), cmyk_icc = icc(4), gray_icc = icc(1);
  QPDFObjectHandle res = b.obj("<< /ColorSpace << >> >>");
  QPDFObjectHandle spaces = res.getKey("/ColorSpace");
  // Parsed text cannot name a stream created at run time, so the array is parsed with its family
  // name alone and the stream is appended afterwards.
  auto icc_array = [&](QPDFObjectHandle s) {
    QPDFObjectHandle a = b.obj("[ /ICCBased ]");
    a.appendItem(s);
    return a;
  };
  spaces.replaceKey("/CS0", icc_array(rgb_icc));
  // Stored as a reference, unlike its neighbours, so the lookup by name has to follow the
  // reference before it looks at the array.
  spaces.replaceKey("/CS1", b.pdf.makeIndirectObject(icc_array(cmyk_icc)));
  spaces.replaceKey("/CS2", icc_array(gray_icc));
  spaces.replaceKey("/CS3", b.obj("[ /CalRGB << /WhitePoint [0.95 1 1.09] >> ]"));
  spaces.replaceKey("/CS4", b.obj("[ /Separation /Spot /DeviceRGB 0 0 R ]"));

  struct Case { const char* name; const char* in; std::optional<std::string> out; };
  // The class found by cs or CS decides how many operands a later scn must have. With the
  // four-component /CS1, three numbers do not fit, so they stay although the space name itself has
  // already become /DeviceGray.
  const Case cases[] = {
      {"icc n=3", "/CS0 cs 0.1 0.2 0.3 scn", "/DeviceGray cs\n0.1815 scn"},
      {"icc n=4 by reference", "/CS1 CS 1 0 0 0 SCN", "/DeviceGray CS\n0.70100003 SCN"},
      {"icc n=4 takes four operands only", "/CS1 cs 0.1 0.2 0.3 scn", "/DeviceGray cs\n0.1 0.2 0.3 scn"},
      {"icc n=1 is gray", "/CS2 cs 0.5 scn", std::nullopt},
      {"cal rgb", "/CS3 cs 0 1 0 sc", "/DeviceGray cs\n0.587 sc"},
      {"separation stays", "/CS4 cs 0.5 scn", std::nullopt},
      {"missing name stays", "/CS9 cs 0.1 0.2 0.3 scn", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gray::gray_content_ops(c.in, res), c.out);
  }
  // A resources dictionary without ColorSpace classes every name as Other.
  EXPECT_EQ(gray::gray_content_ops("/CS0 cs 0.1 0.2 0.3 scn", b.obj("<< >>")), std::nullopt);
}

TEST(GrayColorSpaces, ClassOfEachKindOfSpace) {
  Builder b;
  QPDFObjectHandle icc3 = b.stream("p", "<< /N 3 >>");
  // Two components fit none of gray, RGB or CMYK, so this profile has to be classed as Other.
  QPDFObjectHandle icc2 = b.stream("p", "<< /N 2 >>");
  QPDFObjectHandle icc_ref_n = b.stream("p", "<< >>");
  icc_ref_n.getDict().replaceKey("/N", b.pdf.makeIndirectObject(QPDFObjectHandle::newInteger(3)));
  auto with = [&](const char* head, QPDFObjectHandle s) {
    QPDFObjectHandle a = b.obj(head);
    a.appendItem(s);
    return a;
  };
  struct Case { const char* name; QPDFObjectHandle space; ColorClass cls; };
  // Gray, Rgb and Cmyk come from plain names, from CalGray and CalRGB arrays, and from ICCBased
  // arrays by their /N. Whatever does not fit falls to Other, which the converter leaves alone: a
  // device name wrapped in an array, an ICCBased array without its stream, a reference to no
  // object, or a number. A reference to a name is resolved first.
  const Case cases[] = {
      {"G", b.obj("/G"), ColorClass::Gray},
      {"CalGray name", b.obj("/CalGray"), ColorClass::Gray},
      {"DeviceRGB", b.obj("/DeviceRGB"), ColorClass::Rgb},
      {"CMYK", b.obj("/CMYK"), ColorClass::Cmyk},
      {"Pattern", b.obj("/Pattern"), ColorClass::Other},
      {"CalGray array", b.obj("[ /CalGray << >> ]"), ColorClass::Gray},
      {"CalRGB array", b.obj("[ /CalRGB << >> ]"), ColorClass::Rgb},
      {"ICCBased N 3", with("[ /ICCBased ]", icc3), ColorClass::Rgb},
      {"ICCBased N 2", with("[ /ICCBased ]", icc2), ColorClass::Other},
      {"ICCBased alone", b.obj("[ /ICCBased ]"), ColorClass::Other},
      {"device name in array", b.obj("[ /DeviceRGB ]"), ColorClass::Other},
      {"Indexed", b.obj("[ /Indexed /DeviceRGB 1 <FF0000> ]"), ColorClass::Other},
      {"reference to name", b.pdf.makeIndirectObject(b.obj("/DeviceCMYK")), ColorClass::Cmyk},
      {"dangling reference", b.obj("[ 99 0 R ]").getArrayItem(0), ColorClass::Other},
      {"number", b.obj("3"), ColorClass::Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gray::color_space_class(c.space), c.cls);
  }
}

// An indexed image can turn gray through its table alone. The base space and the lookup are
// replaced, while the highest index stays, so the pixel data that points into the table remains
// valid.
TEST(GrayPalette, IndexedOverRgbGetsAGrayTable) {
  Builder b;
  auto palette = gray::gray_indexed_palette(b.obj("[ /Indexed /DeviceRGB 1 <FF00000000FF> ]"));
  ASSERT_TRUE(palette.has_value());
  EXPECT_EQ(palette->getArrayItem(0).getName(), "/Indexed");
  EXPECT_EQ(palette->getArrayItem(1).getName(), "/DeviceGray");
  EXPECT_EQ(palette->getArrayItem(2).getIntValue(), 1);
  // Red is 0.299 * 255 = 76.2, stored as 76 or 0x4c; blue is 0.114 * 255 = 29.1, stored as 29 or
  // 0x1d.
  EXPECT_EQ(palette->getArrayItem(3).getStringValue(), std::string("\x4c\x1d"));

  // A lookup stored as a Flate stream, shorter than hival + 1 entries: the
  // table is shorter, hival stays.
  QPDFObjectHandle lookup = b.stream(deflate(std::string("\x00\xff\x00", 3)), "<< /Filter /FlateDecode >>");
  QPDFObjectHandle space = b.obj("[ /Indexed /RGB 3 ]");
  space.appendItem(lookup);
  auto from_stream = gray::gray_indexed_palette(space);
  ASSERT_TRUE(from_stream.has_value());
  EXPECT_EQ(from_stream->getArrayItem(2).getIntValue(), 3);
  // The single entry is green: 0.587 * 255 = 149.7 rounds to 150, or 0x96.
  EXPECT_EQ(from_stream->getArrayItem(3).getStringValue(), std::string("\x96", 1));

  // These give no palette: a CMYK base, no lookup, a highest index that is no integer, a lookup
  // that is neither string nor stream, and a space that is not indexed at all.
  for (const char* text : {"[ /Indexed /DeviceCMYK 1 <FF00000000FF0000> ]",
                           "[ /Indexed /DeviceRGB 1 ]", "[ /Indexed /DeviceRGB /x <FF0000> ]",
                           "[ /Indexed /DeviceRGB 1 5 ]", "/DeviceRGB"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(gray::gray_indexed_palette(b.obj(text)).has_value());
  }
}

TEST(GrayPalette, TableRoundsHalvesAwayFromZero) {
  EXPECT_EQ(gray::rgb_table_to_gray(std::string("\xff\xff\xff\x00\x00\x00\x80\x80\x80", 9), 3),
            std::string("\xff\x00\x80", 3));
  // Four bytes hold one whole RGB entry and one byte over. Though five entries are asked for, the
  // result has a single byte: the count is an upper limit, and an incomplete entry is dropped, not
  // padded.
  EXPECT_EQ(gray::rgb_table_to_gray(std::string("\xff\xff\xff\x00", 4), 5), std::string("\xff"));
}

// A converted shading is changed in place: its space becomes /DeviceGray and its function a
// sampled one (type 0) with one gray byte per step. The test reads those bytes at both ends and
// compares them with the gray of the original end colours.
TEST(GrayShading, ColourFunctionsBecomeSampledGray) {
  Builder b;
  // Fetches the sample bytes of the new function. A lambda that returns a string cannot use
  // ASSERT, so a function that is no stream is reported and then answered with an empty string.
  auto samples_of = [&](QPDFObjectHandle shading) {
    QPDFObjectHandle dict = shading.isStream() ? shading.getDict() : shading;
    QPDFObjectHandle fn = dict.getKey("/Function");
    EXPECT_TRUE(fn.isStream());
    if (!fn.isStream()) return std::string();
    EXPECT_EQ(fn.getDict().getKey("/FunctionType").getIntValue(), 0);
    return stream_text(fn);
  };
  // Goes through unsigned char because a plain char may be signed, and 0xff would then compare as
  // -1. The at() call throws on a short string, so it does not read past the end.
  auto u = [](const std::string& s, std::size_t i) { return static_cast<int>(static_cast<unsigned char>(s.at(i))); };

  QPDFObjectHandle axial = b.obj(
      "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] /Background [1 0 0] "
      "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>");
  ASSERT_TRUE(gray::gray_shading(b.pdf, axial));
  EXPECT_EQ(axial.getKey("/ColorSpace").unparse(), "/DeviceGray");
  EXPECT_EQ(axial.getKey("/Background").unparse(), "[ 0.299 ]");
  std::string s = samples_of(axial);
  ASSERT_EQ(s.size(), 256u);
  EXPECT_EQ(u(s, 0), 76);    // red
  EXPECT_EQ(u(s, 255), 29);  // blue
  // Halfway the colour is about half red and half blue, so its gray lies between the two ends: (76
  // + 29) / 2 is 52 in integers, and 1 either way allows for step 128 of 255 lying slightly past
  // the middle.
  EXPECT_NEAR(u(s, 128), (76 + 29) / 2, 1);

  // Stitched CMYK: white to black to cyan.
  QPDFObjectHandle stitched = b.obj(
      "<< /ShadingType 3 /ColorSpace /DeviceCMYK /Coords [0 0 0 0 0 50] /Function << /FunctionType 3 "
      "/Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions ["
      "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 0 1] /N 1 >> "
      "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 1] /C1 [1 0 0 0] /N 1 >> ] >> >>");
  ASSERT_TRUE(gray::gray_shading(b.pdf, stitched));
  s = samples_of(stitched);
  ASSERT_EQ(s.size(), 256u);
  EXPECT_EQ(u(s, 0), 255);
  // Step 127 is 127 / 255 = 0.498 of the domain, just before the bound at 0.5. The first part then
  // runs to 0.996 of its way to black, which leaves a gray of about 1, not exactly 0.
  EXPECT_LE(u(s, 127), 3);
  EXPECT_EQ(u(s, 255), 179);  // 0.70100003 * 255

  // A sampled RGB function (red, green) given as one function per
  // component would need an array; here one stream with three outputs.
  QPDFObjectHandle sampled_fn = b.stream(std::string("\xff\x00\x00\x00\xff\x00", 6),
      "<< /FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /Size [2] /BitsPerSample 8 >>");
  QPDFObjectHandle function_based = b.obj("<< /ShadingType 2 /ColorSpace /RGB /Coords [0 0 1 0] >>");
  function_based.replaceKey("/Function", sampled_fn);
  ASSERT_TRUE(gray::gray_shading(b.pdf, function_based));
  s = samples_of(function_based);
  // The two RGB samples are red and green, so the ends give 76 and 0.587 * 255 = 149.7, rounded to
  // 150.
  EXPECT_EQ(u(s, 0), 76);
  EXPECT_EQ(u(s, 255), 150);

  // PostScript calculator functions run on a small stack machine.
  struct Calc { const char* program; int first, last; };
  // The colour is taken from the top three values of the stack. The first program turns x into x,
  // 0, 1 - x: blue at 0, red at 1. In the last, "2 copy pop" makes 0 0 1 0 and "3 1 roll" turns
  // that into 0 0 0 1; the top three are 0 0 1, which is blue, and the extra value below them is
  // ignored.
  const Calc calcs[] = {
      {"{ dup 1 exch sub 0 exch }", 29, 76},                    // blue to red
      {"{ 0.5 gt { 1 0 0 } { 0 1 0 } ifelse }", 150, 76},       // green, then red
      {"{ pop 0 0 1 2 copy pop 3 1 roll }", 29, 29},            // always blue
  };
  for (const auto& c : calcs) {
    SCOPED_TRACE(c.program);
    QPDFObjectHandle sh = b.obj("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] >>");
    sh.replaceKey("/Function", b.stream(c.program, "<< /FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1] >>"));
    ASSERT_TRUE(gray::gray_shading(b.pdf, sh));
    s = samples_of(sh);
    EXPECT_EQ(u(s, 0), c.first);
    EXPECT_EQ(u(s, 255), c.last);
  }
  // A division by zero, too few results, an unclosed brace and an unknown operator. In these cases
  // the shading must be refused as a whole, so its colour space still has to say /DeviceRGB
  // afterwards.
  for (const char* bad : {"{ 1 0 div 0 0 }", "{ pop }", "{ 1 2 3", "{ 1 foo 2 3 }"}) {
    SCOPED_TRACE(bad);
    QPDFObjectHandle sh = b.obj("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] >>");
    sh.replaceKey("/Function", b.stream(bad, "<< /FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1] >>"));
    EXPECT_FALSE(gray::gray_shading(b.pdf, sh));
    EXPECT_EQ(sh.getKey("/ColorSpace").unparse(), "/DeviceRGB");
  }

  // Two inputs: a function-based shading samples a grid.
  QPDFObjectHandle grid = b.obj(
      "<< /ShadingType 1 /ColorSpace /DeviceRGB /Function [ "
      "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> "
      "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [0] /N 1 >> "
      "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [0] /N 1 >> ] >>");
  // An array of single-output functions takes one input only: stays.
  EXPECT_FALSE(gray::gray_shading(b.pdf, grid));

  // In order: already gray, a separation space, a mesh type without a function, a calculator
  // function without the stream that would hold its program, and end colours with two components
  // where RGB needs three.
  for (const char* text : {
           "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1 0] /Function << /FunctionType 2 /Domain [0 1] /N 1 >> >>",
           "<< /ShadingType 2 /ColorSpace [/Separation /S /DeviceRGB 0] /Coords [0 0 1 0] /Function << /FunctionType 2 /Domain [0 1] /N 1 >> >>",
           "<< /ShadingType 4 /ColorSpace /DeviceRGB >>",
           "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] /Function << /FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1] >> >>",
           "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0] /C1 [0 0] /N 1 >> >>",
       }) {
    SCOPED_TRACE(text);
    QPDFObjectHandle sh = b.obj(text);
    // The text is taken before the call so that a half-made change shows up: a refusal must leave
    // the space, the background and the function alike.
    const std::string before = sh.unparse();
    EXPECT_FALSE(gray::gray_shading(b.pdf, sh));
    EXPECT_EQ(sh.unparse(), before);
  }
}

// ---------------------------------------------------------------------------
// Whole documents.

TEST(GrayscalePdf, RefusesJunkEncryptedAndJsonBodies) {
  auto junk = grayscale_pdf("this is not a PDF at all");
  ASSERT_FALSE(junk.has_value());
  EXPECT_TRUE(junk.error().starts_with("Couldn't read the PDF: ")) << junk.error();

  for (const char* user : {"secret", ""}) {
    SCOPED_TRACE(user);
    Builder b;
    b.page(b.stream("1 0 0 rg 0 0 10 10 re f"), b.obj("<< >>"));
    // Output to memory and encryption have to be set before write(), and the buffer can be fetched
    // only after it. The result is copied with its size because PDF bytes may include zeros.
    QPDFWriter w(b.pdf);
    w.setOutputMemory();
    w.setR6EncryptionParameters(user, "owner", true, true, true, true, true, true,
                                qpdf_r3p_full, true);
    w.write();
    auto buf = w.getBufferSharedPointer();
    auto out = grayscale_pdf(std::string(reinterpret_cast<const char*>(buf->getBuffer()),
                                         buf->getSize()));
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), "This PDF is password-protected. Unlock it first.");
  }

}

TEST(GrayscalePdf, CommandRepliesWithRawBytesOrItsText) {
  Builder b;
  b.page(b.stream("1 0 0 rg 0 0 10 10 re f"), b.obj("<< >>"));
  const std::string pdf = b.save();
  auto call = [](const std::string& body) {
    testing::FakeApp app;
    Request req;
    req.name = "grayscale_pdf";
    req.raw = true;
    req.body = body;
    std::optional<Reply> reply;
    EXPECT_TRUE(dispatch_command(req, app, [&](Reply r) { reply = std::move(r); }));
    return reply.value_or(Reply::error("no reply"));
  };
  Reply ok = call(pdf);
  ASSERT_EQ(ok.kind, Reply::Kind::bytes) << ok.data;
  auto doc = reload(ok.data);
  ASSERT_TRUE(doc);
  EXPECT_EQ(page_text(page_of(*doc, 0)), "0.299 g\n0 0 10 10 re\nf");

  testing::expect_refuses_json_and_junk("grayscale_pdf");
}

TEST(GrayscalePdf, PageContentsAreReplacedAsTheirShapeAllows) {
  Builder b;
  // 1: one referenced stream, resources by reference; 2: an array of one;
  // 3: three streams with colour; 4: three streams without colour.
  QPDFObjectHandle res = b.pdf.makeIndirectObject(b.obj("<< /ColorSpace << >> >>"));
  QPDFObjectHandle icc = b.stream("p", "<< /N 3 >>");
  QPDFObjectHandle cs0 = b.obj("[ /ICCBased ]");
  cs0.appendItem(icc);
  res.getKey("/ColorSpace").replaceKey("/CS0", cs0);
  // Compressed content has to be decoded before it is parsed, and /CS0 is found only by following
  // the page's reference to its resources. The colour gives 0.0299 + 0.1174 + 0.0342 = 0.1815.
  b.page(b.stream(deflate("/CS0 cs 0.1 0.2 0.3 scn 0 0 5 5 re f"), "<< /Filter /FlateDecode >>"), res);
  QPDFObjectHandle one = QPDFObjectHandle::newArray();
  one.appendItem(b.stream("1 0 0 rg"));
  b.page(one, b.obj("<< >>"));
  QPDFObjectHandle three = QPDFObjectHandle::newArray();
  // The red fill is split across two streams, so no piece can be converted alone. The pieces must
  // also be joined with white space: "q 1 0" directly followed by "0 rg" would read as the
  // operands 1 and 00, one too few for rg.
  for (const char* part : {"q 1 0", "0 rg", "0 0 5 5 re f Q"}) three.appendItem(b.stream(part));
  b.page(three, b.obj("<< >>"));
  QPDFObjectHandle plain = QPDFObjectHandle::newArray();
  for (const char* part : {"q", "0 0 5 5 re", "f Q"}) plain.appendItem(b.stream(part));
  b.page(plain, b.obj("<< >>"));

  auto doc = reload(converted(b.save()));
  ASSERT_TRUE(doc);
  auto pages = doc->getAllPages();
  ASSERT_EQ(pages.size(), 4u);
  EXPECT_EQ(page_text(pages[0]), "/DeviceGray cs\n0.1815 scn\n0 0 5 5 re\nf");
  EXPECT_EQ(page_text(pages[1]), "0.299 g");
  // The three pieces join into one stream (the split operation reads whole).
  QPDFObjectHandle c3 = pages[2].getKey("/Contents");
  ASSERT_TRUE(c3.isStream());
  EXPECT_EQ(stream_text(c3), "q\n0.299 g\n0 0 5 5 re\nf\nQ");
  // Without any colour there is nothing to rewrite, so the array keeps its three streams and is
  // not joined.
  QPDFObjectHandle c4 = pages[3].getKey("/Contents");
  ASSERT_TRUE(c4.isArray());
  EXPECT_EQ(c4.getArrayNItems(), 3);
  EXPECT_EQ(page_text(pages[3]), "q0 0 5 5 ref Q");
}

TEST(GrayscalePdf, SharedContentAndInheritedResources) {
  Builder b;
  // Both pages refer to this one stream, so converting the second page meets a stream that is
  // already gray and must leave it that way.
  QPDFObjectHandle shared = b.stream("0 0 1 RG 0 0 5 5 re S");
  b.page(shared, b.obj("<< >>"));
  b.page(shared, b.obj("<< >>"));
  // Resources inherited from the page tree are not looked up: the named
  // space is unknown here, so the page stays as it was.
  QPDFObjectHandle icc = b.stream("p", "<< /N 3 >>");
  QPDFObjectHandle cs = b.obj("[ /ICCBased ]");
  cs.appendItem(icc);
  QPDFObjectHandle inherited = b.obj("<< /ColorSpace << >> >>");
  inherited.getKey("/ColorSpace").replaceKey("/CS0", cs);
  b.pdf.getRoot().getKey("/Pages").replaceKey("/Resources", inherited);
  b.page(b.stream("/CS0 cs 1 0 0 scn"), QPDFObjectHandle());

  auto doc = reload(converted(b.save()));
  ASSERT_TRUE(doc);
  EXPECT_EQ(page_text(page_of(*doc, 0)), "0.114 G\n0 0 5 5 re\nS");
  EXPECT_EQ(page_text(page_of(*doc, 1)), "0.114 G\n0 0 5 5 re\nS");
  // The same object number on both pages shows that the shared stream was replaced in place and
  // not copied for each page.
  EXPECT_EQ(page_of(*doc, 0).getKey("/Contents").getObjGen(), page_of(*doc, 1).getKey("/Contents").getObjGen());
  EXPECT_EQ(page_text(page_of(*doc, 2)), "/CS0 cs 1 0 0 scn");
}

TEST(GrayscalePdf, FormsAndAnnotationAppearancesAreConverted) {
  Builder b;
  QPDFObjectHandle form = b.stream(deflate("0 0 1 rg 0 0 5 5 re f"),
                                   "<< /Type /XObject /Subtype /Form /BBox [0 0 5 5] /Filter /FlateDecode >>");
  // No page draws this form; it hangs from the catalog under a key of its own. That it still turns
  // gray shows that the conversion reaches forms through the document's objects and not only
  // through page resources.
  QPDFObjectHandle unused_form =
      b.stream("1 0 0 RG", "<< /Type /XObject /Subtype /Form /BBox [0 0 5 5] >>");
  QPDFObjectHandle ap = b.stream("0 0 0 1 k 0 0 9 9 re f", "<< /Subtype /Form /BBox [0 0 9 9] >>");
  QPDFObjectHandle res = b.obj("<< /XObject << >> >>");
  res.getKey("/XObject").replaceKey("/Fm0", form);
  QPDFObjectHandle page = b.page(b.stream("/Fm0 Do"), res);
  QPDFObjectHandle annot = b.pdf.makeIndirectObject(
      b.obj("<< /Type /Annot /Subtype /Square /Rect [10 10 19 19] /C [1 0 0] /AP << >> >>"));
  // An annotation draws itself through the stream under /AP /N, outside the page's content and
  // resources, so it has to be converted separately.
  annot.getKey("/AP").replaceKey("/N", ap);
  QPDFObjectHandle annots = QPDFObjectHandle::newArray();
  annots.appendItem(annot);
  page.replaceKey("/Annots", annots);
  // Keep the unused form reachable so it is written out.
  b.pdf.getTrailer().getKey("/Root").replaceKey("/Extra", unused_form);

  auto doc = reload(converted(b.save()));
  ASSERT_TRUE(doc);
  QPDFObjectHandle p = page_of(*doc, 0);
  EXPECT_EQ(page_text(p), "/Fm0 Do");
  QPDFObjectHandle f = p.getKey("/Resources").getKey("/XObject").getKey("/Fm0");
  EXPECT_EQ(stream_text(f), "0.114 g\n0 0 5 5 re\nf");
  // The rewritten content is plain text at first; it must be compressed again with the filter
  // entry matching, or readers could not decode it.
  EXPECT_EQ(pdf::filter_names(f), std::vector<std::string>{"FlateDecode"});
  QPDFObjectHandle a = p.getKey("/Annots").getArrayItem(0);
  EXPECT_EQ(stream_text(a.getKey("/AP").getKey("/N")), "0 g\n0 0 9 9 re\nf");
  // Colour entries of the annotation dictionary itself stay.
  EXPECT_EQ(a.getKey("/C").unparse(), "[ 1 0 0 ]");
  EXPECT_EQ(stream_text(doc->getTrailer().getKey("/Root").getKey("/Extra")), "0.299 G");
}

// Fills a w by h image with red growing to the right, green growing downwards and blue fixed at
// 0x40. The last column and row reach 255 exactly: for w = 100, 99 * 255 / 99. The std::max keeps
// a width or height of 1 from dividing by zero.
std::string rgb_pattern(int w, int h) {
  std::string s;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      s += static_cast<char>(x * 255 / std::max(1, w - 1));
      s += static_cast<char>(y * 255 / std::max(1, h - 1));
      s += static_cast<char>(0x40);
    }
  return s;
}

TEST(GrayscalePdf, ImagesThatQualifyBecomeGrayAndTheRestStay) {
  Builder b;
  // 100 x 50 pixels of three bytes are 15000 bytes. The sizes used below follow from that: 14999
  // is one short, and 20000 is the full length of the same image in CMYK.
  const std::string rgb = rgb_pattern(100, 50);
  auto image_dict = [](const std::string& extra) {
    return "<< /Type /XObject /Subtype /Image /Width 100 /Height 50 /BitsPerComponent 8 " + extra +
           " >>";
  };
  struct Entry { const char* name; QPDFObjectHandle image; bool converts; };
  std::vector<Entry> entries;
  // The position in this list ties everything together: it names the image /Im0, /Im1 and so on in
  // the resources, and the same key finds it again in both reloaded documents.
  auto add = [&](const char* name, QPDFObjectHandle img, bool converts) {
    entries.push_back({name, img, converts});
  };
  // An image qualifies with a single Flate filter, 8 bits, an RGB space and enough data; surplus
  // bytes are ignored. Each refused entry departs from that in one respect, such as one missing
  // byte, a second filter or a /Decode array, so a failure points at the rule concerned.
  add("flate rgb", b.stream(deflate(rgb), image_dict("/ColorSpace /DeviceRGB /Filter /FlateDecode")), true);
  add("flate rgb with surplus", b.stream(deflate(rgb + "xyz"), image_dict("/ColorSpace /DeviceRGB /Filter /FlateDecode")), true);
  add("flate rgb one byte short", b.stream(deflate(rgb.substr(0, 14999)), image_dict("/ColorSpace /DeviceRGB /Filter /FlateDecode")), false);
  add("uncompressed rgb", b.stream(rgb, image_dict("/ColorSpace /DeviceRGB")), false);
  add("two filters", b.stream(deflate(deflate(rgb)), image_dict("/ColorSpace /DeviceRGB /Filter [/FlateDecode /FlateDecode]")), false);
  add("16-bit", b.stream(deflate(rgb + rgb), "<< /Subtype /Image /Width 100 /Height 25 /BitsPerComponent 16 /ColorSpace /DeviceRGB /Filter /FlateDecode >>"), false);
  add("decode array", b.stream(deflate(rgb), image_dict("/ColorSpace /DeviceRGB /Filter /FlateDecode /Decode [1 0 1 0 1 0]")), false);
  add("cmyk", b.stream(deflate(rgb + rgb.substr(0, 5000)), image_dict("/ColorSpace /DeviceCMYK /Filter /FlateDecode")), false);
  add("too wide", b.stream(deflate(std::string(20001 * 3, 'x')), "<< /Subtype /Image /Width 20001 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /FlateDecode >>"), false);
  add("stencil", b.stream(deflate(rgb), image_dict("/ColorSpace /DeviceRGB /Filter /FlateDecode /ImageMask true")), false);
  // The dictionary gives the right width, but through a reference. The converter takes only a
  // direct number here, so the image stays as it is.
  QPDFObjectHandle width_ref = b.stream(deflate(rgb), image_dict("/ColorSpace /DeviceRGB /Filter /FlateDecode"));
  width_ref.getDict().replaceKey("/Width", b.pdf.makeIndirectObject(QPDFObjectHandle::newInteger(100)));
  add("width by reference", width_ref, false);
  // An RGB image used as another image's soft mask is alpha, not colour.
  QPDFObjectHandle mask = b.stream(deflate(rgb), image_dict("/ColorSpace /DeviceRGB /Filter /FlateDecode"));
  QPDFObjectHandle masked = b.stream(deflate(rgb), image_dict("/ColorSpace /DeviceRGB /Filter /FlateDecode"));
  // Nothing in the mask's own dictionary says that it is one; only this entry in another image
  // does. The masks in use must therefore be known before any image is converted, or the order of
  // objects would decide the outcome.
  masked.getDict().replaceKey("/SMask", mask);
  add("soft mask target", mask, false);
  add("masked image", masked, true);
  QPDFObjectHandle icc = b.stream("p", "<< /N 3 >>");
  QPDFObjectHandle icc_img = b.stream(deflate(rgb), image_dict("/Filter /FlateDecode"));
  QPDFObjectHandle icc_space = b.obj("[ /ICCBased ]");
  icc_space.appendItem(icc);
  icc_img.getDict().replaceKey("/ColorSpace", icc_space);
  add("icc rgb", icc_img, true);

  QPDFObjectHandle res = b.obj("<< /XObject << >> >>");
  std::string content;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string key = "/Im" + std::to_string(i);
    res.getKey("/XObject").replaceKey(key, entries[i].image);
    content += key + " Do ";
  }
  b.page(b.stream(content), res);
  // The comparison document is the saved input loaded again, not the builder's objects, so both
  // sides have been through the same writer.
  const std::string before = b.save();
  auto doc_before = reload(before);
  auto doc = reload(converted(before));
  ASSERT_TRUE(doc && doc_before);
  QPDFObjectHandle xo_before = page_of(*doc_before, 0).getKey("/Resources").getKey("/XObject");
  QPDFObjectHandle xo = page_of(*doc, 0).getKey("/Resources").getKey("/XObject");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].name);
    const std::string key = "/Im" + std::to_string(i);
    QPDFObjectHandle img = xo.getKey(key);
    QPDFObjectHandle orig = xo_before.getKey(key);
    if (entries[i].converts) {
      EXPECT_EQ(img.getDict().getKey("/ColorSpace").unparse(), "/DeviceGray");
      EXPECT_EQ(pdf::filter_names(img), std::vector<std::string>{"FlateDecode"});
      const std::string samples = stream_text(img);
      // One byte for each pixel: 100 * 50 = 5000, a third of the RGB data. The assertion is fatal
      // because the checks below index the first and the last sample.
      ASSERT_EQ(samples.size(), 5000u);
      // Top-left is (0, 0, 0x40), bottom-right (255, 255, 0x40).
      // Image luma weighs 0.2126, 0.7152, 0.0722: about 4.6 and 241.2.
      EXPECT_NEAR(static_cast<unsigned char>(samples[0]), 5, 1);
      EXPECT_NEAR(static_cast<unsigned char>(samples[4999]), 241, 1);
      EXPECT_EQ(img.getDict().getKey("/BitsPerComponent").getIntValue(), 8);
      EXPECT_EQ(img.getDict().getKey("/Width").getIntValue(), 100);
    } else {
      EXPECT_EQ(img.getDict().getKey("/ColorSpace").unparse(),
                orig.getDict().getKey("/ColorSpace").unparse());
      // Decoded bytes are compared, since saving may compress a stream that was uncompressed.
      // EXPECT_TRUE keeps a mismatch from printing thousands of binary bytes.
      EXPECT_TRUE(stream_text(img) == stream_text(orig));
    }
  }
}

// Hostile functions and images found crashing the conversion: each file
// converts, and the object at fault is left exactly as it was.
TEST(GrayscalePdf, HostileFunctionsAndColourKeyMasksStayAsTheyWere) {
  struct Case { const char* name; const char* function; std::string data; };  // no data: a dictionary
  const std::string red_green("\xff\x00\x00\x00\xff\x00", 6);
  // The numbers are chosen to leave the range of the type they end up in. A float reaches about
  // 3.4e38, so 3e38 fits, but the distance from -3e38 to 3e38 is 6e38 and becomes infinite. The
  // quotient of 1e300 and -1 fits no integer type. A converter that evaluates such a function must
  // notice and give up on that shading alone.
  const Case shadings[] = {
      {"calculator idiv", "<< /FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1] >>", "{ pop 1e300 -1 idiv 0 0 }"},
      {"calculator mod", "<< /FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1] >>", "{ pop 1e300 -1 mod 0 0 }"},
      {"sampled encode to infinity",
       "<< /FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /Size [2] /BitsPerSample 8 /Encode [-3e38 3e38] >>",
       red_green},
      {"sampled encode past a float",
       "<< /FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /Size [2] /BitsPerSample 8 /Encode [0 1e300] >>",
       red_green},
      {"sampled size past a float",
       "<< /FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /Size [1e300] /BitsPerSample 8 >>", red_green},
      {"stitching bounds overflow",
       "<< /FunctionType 3 /Domain [-3e38 3e38] /Bounds [] /Encode [-3e38 3e38] /Functions [ "
       "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 1 1] /N 1 >> ] >>", ""},
      {"exponential colour overflow",
       "<< /FunctionType 2 /Domain [0 3e38] /C0 [-3e38 0 0] /C1 [3e38 0 0] /N 2 >>", ""},
  };
  Builder b;
  QPDFObjectHandle res = b.obj("<< /Shading << >> /XObject << >> >>");
  std::string content;
  for (std::size_t i = 0; i < std::size(shadings); ++i) {
    QPDFObjectHandle sh = b.obj("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 0] >>");
    // A PDF number has no exponent: the dictionaries spell them out.
    std::string text = shadings[i].function;
    // Replaces the short forms in the dictionary text with plain digits. The inner loop ends
    // because the replacement holds no "e" and so cannot match again. Programs in the data field
    // are not touched and keep 1e300 as written.
    for (auto [exp, digits] : {std::pair{"1e300", "1" + std::string(300, '0') + ".0"},
                               std::pair{"3e38", "3" + std::string(38, '0') + ".0"}})
      for (std::size_t at; (at = text.find(exp)) != std::string::npos;) text.replace(at, std::strlen(exp), digits);
    QPDFObjectHandle fn = b.obj(text);
    // Sampled and calculator functions need a stream for their samples or program, so the parsed
    // dictionary is moved onto one. Stitching and exponential functions are plain dictionaries and
    // are used directly.
    if (!shadings[i].data.empty()) {
      QPDFObjectHandle stream = b.stream(shadings[i].data);
      stream.replaceDict(fn);
      fn = stream;
    }
    sh.replaceKey("/Function", fn);
    res.getKey("/Shading").replaceKey("/Sh" + std::to_string(i), b.pdf.makeIndirectObject(sh));
    content += "/Sh" + std::to_string(i) + " sh ";
  }
  // Transparent where all three components are near black, as written for RGB.
  QPDFObjectHandle keyed = b.stream(deflate(rgb_pattern(100, 50)),
      "<< /Type /XObject /Subtype /Image /Width 100 /Height 50 /BitsPerComponent 8 "
      "/ColorSpace /DeviceRGB /Filter /FlateDecode /Mask [250 255 0 5 0 5] >>");
  // A colour-key mask has one range for each component: here red 250 to 255, green 0 to 5 and blue
  // 0 to 5. A gray image has a single component, and one gray range cannot pick out the same
  // pixels, so the image has to keep both its colours and its mask.
  res.getKey("/XObject").replaceKey("/Im0", keyed);
  content += "/Im0 Do 1 0 0 rg 0 0 10 10 re f";
  b.page(b.stream(content), res);
  const std::string before = b.save();

  auto doc_before = reload(before);
  auto doc = reload(converted(before));
  ASSERT_TRUE(doc && doc_before);
  QPDFObjectHandle res_before = page_of(*doc_before, 0).getKey("/Resources");
  QPDFObjectHandle res_after = page_of(*doc, 0).getKey("/Resources");
  for (std::size_t i = 0; i < std::size(shadings); ++i) {
    SCOPED_TRACE(shadings[i].name);
    const std::string key = "/Sh" + std::to_string(i);
    QPDFObjectHandle was = res_before.getKey("/Shading").getKey(key);
    QPDFObjectHandle now = res_after.getKey("/Shading").getKey(key);
    EXPECT_EQ(now.getKey("/ColorSpace").unparse(), "/DeviceRGB");
    // Saving compresses a stream it finds uncompressed; the function is
    // otherwise the one written.
    QPDFObjectHandle fn_now = now.getKey("/Function"), fn_was = was.getKey("/Function");
    // Gives a function's dictionary as text without the two entries that saving may change. It
    // works on a shallow copy, because removing keys from the real dictionary would make the
    // stream undecodable for the comparison that follows.
    auto dict_of = [](QPDFObjectHandle fn) {
      QPDFObjectHandle d = fn.isStream() ? fn.getDict().shallowCopy() : fn;
      if (fn.isStream()) {
        d.removeKey("/Filter");
        d.removeKey("/Length");
      }
      return d.unparse();
    };
    EXPECT_EQ(dict_of(fn_now), dict_of(fn_was));
    if (fn_was.isStream()) EXPECT_TRUE(stream_text(fn_now) == stream_text(fn_was));
  }
  QPDFObjectHandle img = res_after.getKey("/XObject").getKey("/Im0");
  EXPECT_EQ(img.getDict().getKey("/ColorSpace").unparse(), "/DeviceRGB");
  EXPECT_EQ(img.getDict().getKey("/Mask").unparse(), "[ 250 255 0 5 0 5 ]");
  EXPECT_TRUE(stream_text(img) == stream_text(res_before.getKey("/XObject").getKey("/Im0")));
  // The rest of the page still turns gray.
  EXPECT_NE(page_text(page_of(*doc, 0)).find("0.299 g"), std::string::npos);
}

TEST(GrayscalePdf, JpegImagesAndIndexedSpaces) {
  Builder b;
  auto rgb = image::from_samples(64, 32, image::PixelFormat::rgb8, rgb_pattern(64, 32));
  ASSERT_TRUE(rgb.has_value());
  auto jpeg = image::encode_jpeg(*rgb, 90);
  ASSERT_TRUE(jpeg.has_value());
  QPDFObjectHandle jpg = b.stream(*jpeg,
      "<< /Subtype /Image /Width 64 /Height 32 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /DCTDecode >>");
  // The same JPEG wrapped in Flate. With two filters in the chain it is not converted, which the
  // check on /FJ below relies on.
  QPDFObjectHandle flate_jpg = b.stream(deflate(*jpeg),
      "<< /Subtype /Image /Width 64 /Height 32 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter [/FlateDecode /DCTDecode] >>");
  // The four samples are indexes, not colours: 0 stands for red and 1 for blue. Turning the table
  // gray is enough, so these bytes must not change.
  QPDFObjectHandle indexed = b.stream(std::string("\x00\x01\x01\x00", 4),
      "<< /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB 1 <FF00000000FF>] /Decode [0 1] >>");
  QPDFObjectHandle res = b.obj("<< /XObject << >> >>");
  res.getKey("/XObject").replaceKey("/J", jpg);
  res.getKey("/XObject").replaceKey("/FJ", flate_jpg);
  res.getKey("/XObject").replaceKey("/I", indexed);
  b.page(b.stream("/J Do /FJ Do /I Do"), res);
  auto doc = reload(converted(b.save()));
  ASSERT_TRUE(doc);
  QPDFObjectHandle xo = page_of(*doc, 0).getKey("/Resources").getKey("/XObject");

  QPDFObjectHandle j = xo.getKey("/J");
  EXPECT_EQ(j.getDict().getKey("/ColorSpace").unparse(), "/DeviceGray");
  EXPECT_EQ(pdf::filter_names(j), std::vector<std::string>{"DCTDecode"});
  // The raw bytes behind a DCTDecode filter are a complete JPEG file, so they go straight to the
  // JPEG decoder. It must report one gray channel, matching the /DeviceGray in the dictionary; a
  // mismatch would make readers misread the samples.
  auto decoded = image::decode_jpeg(*pdf::raw_stream_data(j));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->format, image::PixelFormat::gray8);
  EXPECT_EQ(decoded->width, 64u);

  QPDFObjectHandle fj = xo.getKey("/FJ");
  EXPECT_EQ(fj.getDict().getKey("/ColorSpace").unparse(), "/DeviceRGB");

  QPDFObjectHandle i = xo.getKey("/I");
  QPDFObjectHandle cs = i.getDict().getKey("/ColorSpace");
  ASSERT_TRUE(cs.isArray());
  EXPECT_EQ(cs.getArrayItem(1).getName(), "/DeviceGray");
  EXPECT_EQ(cs.getArrayItem(3).getStringValue(), std::string("\x4c\x1d"));
  // Samples and the rest of the dictionary stay.
  EXPECT_EQ(stream_text(i), std::string("\x00\x01\x01\x00", 4));
  EXPECT_TRUE(i.getDict().hasKey("/Decode"));
}

TEST(GrayscalePdf, ConvertingTwiceChangesNoContentStream) {
  Builder b;
  b.page(b.stream("1 0 0 rg 0 0 5 5 re f"), b.obj("<< >>"));
  b.page(b.stream("BT /F1 9 Tf (x) Tj ET"), b.obj("<< >>"));
  const std::string once = converted(b.save());
  const std::string twice = converted(once);
  // The second pass meets "0.299 g" where the first found "1 0 0 rg". The second page has no
  // colour at any time, so its text must also keep its original spacing and not be split into
  // lines.
  auto d1 = reload(once), d2 = reload(twice);
  ASSERT_TRUE(d1 && d2);
  for (int p = 0; p < 2; ++p)
    EXPECT_EQ(page_text(QPDFObjectHandle(d1->getAllPages()[p])), page_text(QPDFObjectHandle(d2->getAllPages()[p])));
  EXPECT_EQ(page_text(QPDFObjectHandle(d2->getAllPages()[1])), "BT /F1 9 Tf (x) Tj ET");
}

// ---------------------------------------------------------------------------
// Rendering: after the conversion no pixel keeps colour.

struct Raster {
  int width = 0, height = 0;
  // Three bytes for each pixel in the order red, green, blue, without padding between rows.
  std::string rgb;
  // The largest difference between the channels of any pixel.
  int max_chroma() const {
    int worst = 0;
    // Testing i + 2 keeps all three reads inside the string. An empty image gives 0, and an
    // incomplete last pixel is ignored.
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
      int r = static_cast<unsigned char>(rgb[i]), g = static_cast<unsigned char>(rgb[i + 1]),
          bl = static_cast<unsigned char>(rgb[i + 2]);
      worst = std::max({worst, std::abs(r - g), std::abs(g - bl), std::abs(r - bl)});
    }
    return worst;
  }
  // Pixels that are not (nearly) white: the drawing is still there.
  std::size_t inked() const {
    std::size_t n = 0;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
      if (std::min({static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
                    static_cast<unsigned char>(rgb[i + 2])}) < 235)
        ++n;
    return n;
  }
};

// Draws the first page with the pdftoppm tool and reads the picture back. At 36 dots per inch a
// page of 200 points becomes 100 pixels wide. Nothing is returned when the command fails, for
// instance because the tool is not installed. File names in dir are fixed, so a second call
// overwrites the files of the first; the returned Raster holds its own copy.
std::optional<Raster> render(const std::string& pdf_bytes, const fs::path& dir) {
  const fs::path in = dir / "render.pdf";
  testing::write_bytes(in, pdf_bytes);
  const fs::path out = dir / "page";
  const std::string cmd = "pdftoppm -r 36 -f 1 -l 1 -singlefile '" + in.string() + "' '" +
                          out.string() + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  const std::string ppm = testing::read_bytes(dir / "page.ppm");
  Raster r;
  int maxval = 0, consumed = 0;
  // The header is the text P6 followed by width, height and the largest value. %n stores how many
  // characters were read and is not counted in the result, so success is 3, not 4.
  if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &r.width, &r.height, &maxval, &consumed) != 3)
    return std::nullopt;
  // Exactly one white-space character separates the header from the pixels. Skipping more could
  // swallow a first pixel byte that happens to look like white space.
  r.rgb = ppm.substr(static_cast<std::size_t>(consumed) + 1);
  return r;
}

TEST(GrayscalePdf, RenderedPageKeepsNoColour) {
  Builder b;
  auto jpeg_src = image::from_samples(32, 32, image::PixelFormat::rgb8, rgb_pattern(32, 32));
  auto jpeg = image::encode_jpeg(*jpeg_src, 90);
  ASSERT_TRUE(jpeg.has_value());
  QPDFObjectHandle jpg = b.stream(*jpeg,
      "<< /Subtype /Image /Width 32 /Height 32 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /DCTDecode >>");
  QPDFObjectHandle flate = b.stream(deflate(rgb_pattern(40, 40)),
      "<< /Subtype /Image /Width 40 /Height 40 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /FlateDecode >>");
  QPDFObjectHandle form = b.stream("0 0.8 0.2 rg 0 0 30 30 re f 0.9 0.1 0.9 RG 4 w 2 2 26 26 re S",
      "<< /Subtype /Form /BBox [0 0 30 30] >>");
  QPDFObjectHandle icc = b.stream(std::string(), "<< /N 3 /Alternate /DeviceRGB >>");
  QPDFObjectHandle res = b.obj(
      "<< /XObject << >> /ColorSpace << >> /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> "
      "/Shading << /Sh0 << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 0] /Extend [true true] "
      "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> >> "
      "/Pattern << /P0 << /PatternType 2 /Shading << /ShadingType 3 /ColorSpace /DeviceCMYK "
      "/Coords [150 30 0 150 30 30] /Function << /FunctionType 2 /Domain [0 1] /C0 [0 1 1 0] /C1 [1 0 0 0] /N 1 >> >> >> >> >>");
  res.getKey("/XObject").replaceKey("/J", jpg);
  res.getKey("/XObject").replaceKey("/I", flate);
  res.getKey("/XObject").replaceKey("/Fm", form);
  QPDFObjectHandle cs = b.obj("[ /ICCBased ]");
  cs.appendItem(icc);
  res.getKey("/ColorSpace").replaceKey("/CS0", cs);
  // Puts each route by which colour can reach the page into one drawing: direct operators, a named
  // ICC space, text, images, a form, a shading and a pattern. The pattern covers the same square
  // as the ICC fill, but its circle of radius 30 around (150, 30) is not extended, so the ICC
  // colour still shows in the corners.
  const std::string content =
      "1 0 0 rg 0 0 60 60 re f "
      "0 0 1 0 k 60 0 60 60 re f "
      "0 0.5 1 RG 6 w 10 70 m 190 70 l S "
      "1 0 1 0 K 10 80 m 190 80 l S "
      "/CS0 cs 0.2 0.9 0.3 scn 120 0 60 60 re f "
      "/DeviceCMYK CS 0 1 1 0 SCN 3 w 10 90 m 190 90 l S "
      "BT /F1 24 Tf 0.8 0.2 0 rg 10 100 Td (Gray) Tj ET "
      "q 32 0 0 32 10 130 cm /J Do Q "
      "q 40 0 0 40 60 130 cm /I Do Q "
      "q 1 0 0 1 120 130 cm /Fm Do Q "
      "q 0 165 100 35 re W n /Sh0 sh Q "
      "/Pattern cs /P0 scn 120 0 60 60 re f";
  QPDFObjectHandle page = b.page(b.stream(content), res);
  QPDFObjectHandle ap = b.stream("0.9 0.6 0 rg 0 0 20 20 re f", "<< /Subtype /Form /BBox [0 0 20 20] >>");
  QPDFObjectHandle annot = b.pdf.makeIndirectObject(
      b.obj("<< /Type /Annot /Subtype /Square /Rect [170 170 190 190] /F 4 /AP << >> >>"));
  annot.getKey("/AP").replaceKey("/N", ap);
  QPDFObjectHandle annots = QPDFObjectHandle::newArray();
  annots.appendItem(annot);
  page.replaceKey("/Annots", annots);

  testing::TempDir dir;
  const std::string before = b.save();
  // The original is rendered first because it serves twice: it tells whether the tool works,
  // skipping the test otherwise, and it supplies the size and the amount of ink to compare with.
  auto original = render(before, dir.path());
  if (!original) GTEST_SKIP() << "pdftoppm is not available";
  // Guards against an empty success: if the drawing had no colour to begin with, the low limit
  // after the conversion would prove nothing.
  ASSERT_GT(original->max_chroma(), 100) << "the fixture should start out colourful";
  auto after = render(converted(before), dir.path());
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->width, original->width);
  EXPECT_LE(after->max_chroma(), 8);
  // A page gone blank would have no colour either, so the drawing must still be there. Pale
  // colours survive the threshold of 235: the yellow 0 0 1 0 k becomes 0.886, about 226. The limit
  // of four fifths leaves room for edge pixels that grow lighter.
  EXPECT_GT(after->inked(), original->inked() * 8 / 10);
}

// ---------------------------------------------------------------------------
// Hostile files: a few hundred kilobytes that decode to hundreds of
// megabytes. Each is left as it was, and the conversion never asks for
// memory on the scale the file's numbers claim.

constexpr std::size_t kMiB = std::size_t{1} << 20;

TEST(GrayscaleMemory, ContentsNamingOneBombManyTimesIsLeftAsItWas) {
  Builder b;
  // 45 MB of real colour operators; four times over is past the page cap.
  QPDFObjectHandle bomb = b.stream(testing::deflated_repeats("1 0 0 rg\n", 5'000'000), "<< /Filter /FlateDecode >>");
  QPDFObjectHandle contents = QPDFObjectHandle::newArray();
  // The array names one object four times, so the file stays small while the page unpacks to 4 *
  // 45 = 180 MB. A limit applied to single streams would miss that sum.
  for (int i = 0; i < 4; ++i) contents.appendItem(bomb);
  b.page(contents, QPDFObjectHandle());
  const std::string in = b.save();
  ASSERT_LT(in.size(), 300'000u);
  std::string out;
  // Only the conversion runs inside the measurement. Building the input and loading the result
  // happen outside, so their memory does not count against the limits.
  auto used = testing::allocated_by([&] { out = converted(in); });
  auto doc = reload(out);
  ASSERT_TRUE(doc);
  QPDFObjectHandle after = page_of(*doc, 0).getKey("/Contents");
  ASSERT_TRUE(after.isArray());
  EXPECT_EQ(after.getArrayNItems(), 4);
  // Compares the compressed bytes, which avoids unpacking 180 MB just for the check.
  EXPECT_EQ(*pdf::raw_stream_data(after.getArrayItem(0)), *pdf::raw_stream_data(bomb));
  EXPECT_LE(used.largest, gray::content_cap * 2);
  EXPECT_LT(used.peak, 512 * kMiB);
}

TEST(GrayscaleMemory, ContentThatWouldParseIntoGigabytesIsLeftAsItWas) {
  struct Case {
    const char* name;
    std::string content;
  };
  auto repeated = [](const std::string& s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  // These are small to moderate in bytes but expensive as parsed objects: three million numbers
  // take 6 MB of text and would become three million objects. Each starts with "1 0 0 rg", which
  // would be rewritten if the content were accepted, so unchanged text shows a refusal and not
  // merely a lack of colour.
  const Case cases[] = {
      {"one array of three million numbers", "1 0 0 rg [" + repeated("1 ", 3'000'000) + "] TJ"},
      {"a dictionary of a million entries", "1 0 0 rg << " + repeated("/a 1 ", 1'000'000) + ">> BDC"},
      {"three million operands, no operator", "1 0 0 rg " + repeated("1 ", 3'000'000)},
      {"a hundred thousand nested saves", "1 0 0 rg " + repeated("q ", 100'000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Builder b;
    QPDFObjectHandle content = b.stream(deflate(c.content), "<< /Filter /FlateDecode >>");
    b.page(content, QPDFObjectHandle());
    const std::string in = b.save();
    std::string out;
    auto used = testing::allocated_by([&] { out = converted(in); });
    auto doc = reload(out);
    ASSERT_TRUE(doc);
    EXPECT_EQ(page_text(page_of(*doc, 0)), c.content);
    // The content three or four times over, never the parser's hundredfold.
    EXPECT_LT(used.peak, 64 * kMiB);
  }
}

TEST(GrayscaleMemory, PaletteAndImageDataAreReadOnlyAsFarAsUsed) {
  Builder b;
  // 300 MB of red palette entries for a palette of 256, and 300 MB of blue
  // samples for a 10 x 10 image.
  QPDFObjectHandle lookup = b.stream(testing::deflated_repeats(std::string_view("\xFF\x00\x00", 3), 100'000'000), "<< /Filter /FlateDecode >>");
  QPDFObjectHandle indexed = b.stream(std::string(4, '\0'),
      "<< /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 >>");
  QPDFObjectHandle space = b.obj("[/Indexed /DeviceRGB 255 null]");
  // The lookup belongs at index 3 of an indexed space. The parsed text can only hold a null there,
  // which is now replaced by the stream.
  space.setArrayItem(3, lookup);
  indexed.getDict().replaceKey("/ColorSpace", space);
  QPDFObjectHandle flate = b.stream(testing::deflated_repeats(std::string("\x00\x00\xFF", 3), 100'000'000),
      "<< /Subtype /Image /Width 10 /Height 10 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /FlateDecode >>");
  QPDFObjectHandle res = b.obj("<< /XObject << >> >>");
  res.getKey("/XObject").replaceKey("/I", indexed);
  res.getKey("/XObject").replaceKey("/F", flate);
  b.page(b.stream("/I Do /F Do"), res);
  const std::string in = b.save();
  ASSERT_LT(in.size(), 800'000u);
  std::string out;
  auto used = testing::allocated_by([&] { out = converted(in); });
  auto doc = reload(out);
  ASSERT_TRUE(doc);
  QPDFObjectHandle xo = page_of(*doc, 0).getKey("/Resources").getKey("/XObject");
  QPDFObjectHandle cs = xo.getKey("/I").getDict().getKey("/ColorSpace");
  ASSERT_TRUE(cs.isArray());
  EXPECT_EQ(cs.getArrayItem(1).getName(), "/DeviceGray");
  // The 256 entries need 768 bytes of the lookup, so reading can stop there. Each is red and
  // becomes 76, or 0x4c.
  EXPECT_EQ(cs.getArrayItem(3).getStringValue(), std::string(256, '\x4c'));
  QPDFObjectHandle f = xo.getKey("/F");
  EXPECT_EQ(f.getDict().getKey("/ColorSpace").unparse(), "/DeviceGray");
  // Ten by ten pixels need 300 bytes. Samples use other weights than operators and palettes do:
  // blue is 0.0722 * 255 = 18.4, stored as 0x12, where the palette weights would give 0x1d.
  EXPECT_EQ(stream_text(f), std::string(100, '\x12'));
  EXPECT_LT(used.peak, 32 * kMiB);
}

TEST(GrayscaleMemory, AnImagesSamplesAreHeldOnce) {
  Builder b;
  // 2000 x 2000 RGB: 12 MB of samples from a stream of a few kilobytes.
  constexpr std::size_t side = 2000;
  constexpr std::size_t samples = side * side * 3;
  QPDFObjectHandle img = b.stream(testing::deflated_repeats(std::string_view("\x20\x40\x60", 3), side * side),
      "<< /Subtype /Image /Width 2000 /Height 2000 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /FlateDecode >>");
  QPDFObjectHandle res = b.obj("<< /XObject << >> >>");
  res.getKey("/XObject").replaceKey("/B", img);
  b.page(b.stream("/B Do"), res);
  const std::string in = b.save();
  std::string out;
  auto used = testing::allocated_by([&] { out = converted(in); });
  auto doc = reload(out);
  ASSERT_TRUE(doc);
  QPDFObjectHandle after = page_of(*doc, 0).getKey("/Resources").getKey("/XObject").getKey("/B");
  EXPECT_EQ(after.getDict().getKey("/ColorSpace").unparse(), "/DeviceGray");
  const std::string gray = stream_text(after);
  // Four million gray bytes are expected, one for each pixel. The next check then asks that they
  // are equal, as the input repeats a single colour, which catches rows or blocks put together
  // wrongly.
  ASSERT_EQ(gray.size(), side * side);
  EXPECT_EQ(gray.find_first_not_of(gray[0]), std::string::npos);
  // The decoded samples once and their gray third, with room to spare for
  // the rest; a copy of the samples, or a buffer regrown while decoding, is
  // another whole image on top.
  EXPECT_LT(used.peak, samples + samples / 3 + samples / 4);
}

TEST(GrayscaleMemory, JpegClaimingFarMoreThanItsDictionaryIsLeftAsItWas) {
  Builder b;
  // 13000 x 13000 RGB would decode to 507 MB, just under the pixel cap.
  const std::string jpeg = testing::jpeg_claiming(13000, 13000);
  QPDFObjectHandle img = b.stream(jpeg,
      "<< /Subtype /Image /Width 16 /Height 16 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /DCTDecode >>");
  QPDFObjectHandle res = b.obj("<< /XObject << >> >>");
  res.getKey("/XObject").replaceKey("/J", img);
  b.page(b.stream("/J Do"), res);
  // The dictionary promises 16 x 16 pixels, or 768 bytes of RGB, while the JPEG header claims 507
  // MB. The two must be compared from the header alone, because decoding first would already ask
  // for the memory.
  const std::string in = b.save();
  std::string out;
  auto used = testing::allocated_by([&] { out = converted(in); });
  auto doc = reload(out);
  ASSERT_TRUE(doc);
  QPDFObjectHandle j = page_of(*doc, 0).getKey("/Resources").getKey("/XObject").getKey("/J");
  EXPECT_EQ(j.getDict().getKey("/ColorSpace").unparse(), "/DeviceRGB");
  EXPECT_EQ(*pdf::raw_stream_data(j), jpeg);
  // Limits the largest single request, since a decoder would ask for its picture buffer in one
  // piece.
  EXPECT_LT(used.largest, 16 * kMiB);
}

// ---------------------------------------------------------------------------
// Real-world and malformed files: no crash, no hang, only the known texts.

TEST(GrayscalePdf, CorpusGivesADocumentOrAKnownText) {
  // Any outcome but a crash is acceptable for these files, provided it is consistent: a converted
  // document must load again, and a refusal must carry a message.
  for (const auto& file : testing::corpus_pdfs()) {
    SCOPED_TRACE(file.filename().string());
    auto out = grayscale_pdf(testing::read_bytes(file));
    if (out) {
      EXPECT_TRUE(pdf::load_pdf(*out).has_value());
    } else {
      // Loading and the Encrypt test have their own texts; a save failure
      // passes on the library's description, which must at least say something.
      EXPECT_FALSE(out.error().empty());
    }
  }
}

}  // namespace
}  // namespace vno
