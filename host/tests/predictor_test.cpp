// A predictor's row size is the file's to choose: these tests hold the
// decoders to what the stream itself could decode to.
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "compress.hpp"
#include "extract.hpp"
#include "grayscale.hpp"
#include "pdf_util.hpp"
#include "qpdf.hpp"
#include "support/alloc_watch.hpp"
#include "support/child.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_dir.hpp"

namespace vno {
namespace {

using testing::PdfBuilder;

constexpr const char* hostile = "<< /Predictor 15 /Columns 2147483647 >>";
constexpr const char* sound = "<< /Predictor 15 /Columns 16 /Colors 3 >>";

// 16 x 16 RGB samples, each row tagged for the PNG predictor "None".
std::string tagged_rows() {
  std::string rows;
  for (int y = 0; y < 16; ++y) {
    rows += '\0';
    for (int x = 0; x < 16; ++x) rows += std::string("\xff\x20\x20", 3);
  }
  return rows;
}

std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out + ">";
}

// The form's content as rows of 48 bytes tagged "None", padded with spaces.
std::string tagged_content() {
  std::string text = "0 0 1 rg 0 0 5 5 re f";
  text.resize(48, ' ');
  return '\0' + text;
}

// One page that draws an RGB image and a form, both with `parms` as their
// predictor; the form's content goes through two filters, which the writer
// would decode to re-encode. About two kilobytes.
std::string predicted_file(const std::string& parms) {
  PdfBuilder b;
  auto image = b.stream(testing::deflate(tagged_rows()),
                        "<< /Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceRGB "
                        "/BitsPerComponent 8 /Filter /FlateDecode /DecodeParms " + parms + " >>");
  auto form = b.stream(hex(testing::deflate(tagged_content())),
                       "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Filter [/ASCIIHexDecode /FlateDecode] "
                       "/DecodeParms [null " + parms + "] >>");
  auto content = b.stream("q 100 0 0 100 0 0 cm /Im0 Do Q /Fm0 Do 1 0 0 rg 0 0 9 9 re f");
  auto page = b.pdf.makeIndirectObject(b.obj("<< /Type /Page /MediaBox [0 0 200 200] >>"));
  auto resources = b.obj("<< /XObject << >> >>");
  resources.getKey("/XObject").replaceKey("/Im0", image);
  resources.getKey("/XObject").replaceKey("/Fm0", form);
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", content);
  QPDFPageDocumentHelper(b.pdf).addPage(QPDFPageObjectHelper(page), false);
  return b.save();
}

bool sanitized_build() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

TEST(PredictorMemory, ColumnsPastTheStreamCostNothing) {
  const std::string pdf = predicted_file(hostile);
  ASSERT_LT(pdf.size(), 4096u);
  testing::TempDir out;
  struct Op {
    const char* name;
    std::function<bool()> run;  // true when the operation answered
  };
  const Op ops[] = {
      {"grayscale", [&] { return grayscale_pdf(pdf).has_value(); }},
      {"compress", [&] { return recompress_images(pdf, compress_preset("high")).has_value(); }},
      {"extract", [&] { return extract_images_to_folder(pdf, (out / "images").string(), "p").has_value(); }},
  };
  for (const auto& op : ops) {
    SCOPED_TRACE(op.name);
    // In a child under the 2 GiB the program holds to, so a regression
    // can't take the machine's memory; the address-space limit doesn't fit
    // a sanitizer's shadow memory, whose builds go without it.
    const auto child = testing::in_child([&] {
      if (!sanitized_build()) {
        const rlimit limit{2ull << 30, 2ull << 30};
        ::setrlimit(RLIMIT_AS, &limit);
      }
      bool answered = false;
      const auto used = testing::allocated_by([&] { answered = op.run(); });
      return std::string(answered ? "1 " : "0 ") + std::to_string(used.largest);
    });
    ASSERT_EQ(child.signal, 0);
    ASSERT_FALSE(child.text.empty());
    EXPECT_EQ(child.text[0], '1') << "the operation failed";
    EXPECT_LT(std::stoull(child.text.substr(2)), 16ull << 20) << "the largest single request, in bytes";
  }
}

TEST(PredictorMemory, QpdfsPassIsNotGivenRowsThatDontFit) {
  // qpdf itself takes a gigabyte over such a file; the optimise pass is
  // left out for it, and run for the sound one.
  testing::TempDir bin, root;
  const auto marker = bin / "ran";
  testing::write_bytes(bin / "qpdf", "#!/bin/sh\ntouch '" + marker.string() + "'\nexit 2\n");
  std::filesystem::permissions(bin / "qpdf", std::filesystem::perms::owner_all);
  const QpdfSetup setup{root.path(), {bin / "qpdf"}};
  auto hostile_result = compress_pdf_bytes(predicted_file(hostile), compress_preset("high"), setup);
  ASSERT_TRUE(hostile_result) << hostile_result.error();
  EXPECT_FALSE(std::filesystem::exists(marker));
  ASSERT_TRUE(compress_pdf_bytes(predicted_file(sound), compress_preset("high"), setup));
  EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST(PredictorMemory, SoundPredictedStreamsStillDecode) {
  const std::string pdf = predicted_file(sound);
  auto gray = grayscale_pdf(pdf);
  ASSERT_TRUE(gray) << gray.error();
  auto doc = pdf::load_pdf(*gray);
  ASSERT_TRUE(doc);
  QPDFObjectHandle page = (*doc)->getAllPages().at(0);
  auto xobjects = page.getKey("/Resources").getKey("/XObject");
  EXPECT_EQ(xobjects.getKey("/Im0").getDict().getKey("/ColorSpace").getName(), "/DeviceGray");
  // The form's blue fill became a gray level.
  auto form = pdf::decode_stream(xobjects.getKey("/Fm0"));
  ASSERT_TRUE(form);
  EXPECT_NE(form->find(" g"), std::string::npos) << *form;

  testing::TempDir out;
  auto extracted = extract_images_to_folder(pdf, (out / "images").string(), "p");
  ASSERT_TRUE(extracted) << extracted.error();
  EXPECT_EQ(extracted->saved, 1u);
}

TEST(PredictorMemory, RowsAreHeldToTheStreamsDecodedSize) {
  PdfBuilder b;
  const std::string raw = testing::deflate(std::string(1000, 'a'));
  // Flate turns a byte into at most 1032, so this stream decodes to at most
  // (raw + 16) x 1032 bytes; a row is its columns plus the PNG tag byte.
  const std::uint64_t bound = (raw.size() + 16) * 1032;
  auto fits = [&](const std::string& filters, const std::string& parms, const std::string& data) {
    return pdf::predictor_rows_fit(b.stream(data, "<< /Filter " + filters + " /DecodeParms " + parms + " >>"));
  };
  auto columns = [](std::uint64_t n) { return "<< /Predictor 12 /Columns " + std::to_string(n) + " >>"; };
  struct Case {
    const char* name;
    std::string filters, parms;
    bool fits;
  };
  const Case cases[] = {
      {"a row that fills the bound", "/FlateDecode", columns(bound - 1), true},
      {"one byte more", "/FlateDecode", columns(bound), false},
      {"colours and bits count", "/FlateDecode",
       "<< /Predictor 15 /Columns " + std::to_string(bound / 6) + " /Colors 3 /BitsPerComponent 16 >>", false},
      {"the parameters of the filter that predicts", "[/ASCIIHexDecode /FlateDecode]", "[null " + columns(bound) + "]",
       false},
      {"no predictor", "/FlateDecode", "<< /Predictor 1 /Columns 2147483647 >>", true},
      {"parameters libqpdf doesn't decode with", "/FlateDecode", "<< /Predictor 12 /Columns 2147483647.0 >>", true},
      {"zero columns", "/FlateDecode", columns(0), false},
      // After a filter without a bound only the cap holds.
      {"after a JPEG, within the cap", "[/DCTDecode /FlateDecode]", "[null " + columns(1 << 20) + "]", true},
      {"after a JPEG, past the cap", "[/DCTDecode /FlateDecode]", "[null " + columns(pdf::decode_cap) + "]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fits(c.filters, c.parms, raw), c.fits);
  }
}

}  // namespace
}  // namespace vno
