/*
 * Compares the page boxes and rotations read through qpdf with a stored JSON reading of the same
 * fixture PDF. One test calls page_boxes on a loaded document; the others go through the
 * read_page_boxes command, so they also cover the path argument, the JSON reply and the error
 * texts. Files that are absent, not PDFs or locked with a password have to end in an error reply.
 */
#include "page_boxes.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "dispatch.hpp"
#include "pdf_util.hpp"
#include "support/fake_app.hpp"
#include "support/pdf_builder.hpp"
#include "support/run_handler.hpp"
#include "support/temp_dir.hpp"

namespace vno {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;

const fs::path fixture = fs::path(VNO_TEST_DATA) / "pdf" / "page-boxes.pdf";

// The renderer's reading of the fixture, shared with the front end's tests.
nlohmann::json expected_pages() {
  // The element belongs to a temporary document, but returning by value copies it before that
  // document is destroyed.
  return nlohmann::json::parse(read_bytes(fs::path(VNO_TEST_DATA) / "pdf" / "page-boxes.json"))["pages"];
}

// Sends the path in the request arguments and runs the handler against a fake app, so the tests
// see the reply a caller would get.
Reply read_boxes(const fs::path& path) {
  testing::FakeApp app;
  Request request;
  request.name = "read_page_boxes";
  request.args = {{"path", path.string()}};
  return testing::run_handler(cmd_read_page_boxes, request, app);
}

TEST(PageBoxes, EveryPageReadsAsTheRendererReadsIt) {
  auto pdf = pdf::load_pdf_file(fixture);
  ASSERT_TRUE(pdf) << pdf.error();
  auto boxes = page_boxes(**pdf);
  ASSERT_TRUE(boxes) << boxes.error();
  const auto expected = expected_pages();
  // Has to stop on a mismatch, because the loop below uses one index for both lists.
  ASSERT_EQ(boxes->size(), expected.size());
  for (std::size_t i = 0; i < boxes->size(); ++i) {
    SCOPED_TRACE(expected[i]["case"].get<std::string>());
    const auto& want = expected[i]["box"];
    const auto& got = (*boxes)[i];
    // Each expected box is five numbers: indexes 0 to 3 are the view rectangle and index 4 is the
    // rotation.
    for (std::size_t k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(got.view[k], want[k].get<double>());
    EXPECT_EQ(got.rotate, want[4].get<int>());
  }
}

TEST(PageBoxes, TheCommandGivesTheFileLengthBesideTheBoxes) {
  Reply reply = read_boxes(fixture);
  ASSERT_TRUE(reply.ok()) << reply.data;
  const auto answer = nlohmann::json::parse(reply.data);
  EXPECT_EQ(answer["length"].get<std::uintmax_t>(), fs::file_size(fixture));
  const auto expected = expected_pages();
  ASSERT_EQ(answer["boxes"].size(), expected.size());
  // Indexes count from zero, so these are the fourth and fourteenth pages. The second one reads as
  // the rectangle 10, 20, 60, 120 turned by 180 degrees.
  EXPECT_EQ(answer["boxes"][3], (nlohmann::json{0, 0, 612, 792, 0}));
  EXPECT_EQ(answer["boxes"][13], (nlohmann::json{10, 20, 60, 120, 180}));
}

TEST(PageBoxes, FilesThatCantBeReadAreErrors) {
  testing::TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;  // empty: no file at all
  };
  const Case cases[] = {
      {"no such file", ""},
      {"not a PDF", "just some text, no PDF here\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / (std::string(c.name) + ".pdf");
    if (!c.bytes.empty()) testing::write_bytes(path, c.bytes);
    Reply reply = read_boxes(path);
    // Only a non-empty message is asked for, as the wording differs with the cause.
    EXPECT_FALSE(reply.ok());
    EXPECT_FALSE(reply.data.empty());
  }
}

TEST(PageBoxes, AFileWithAUserPasswordIsRefusedWithTheEncryptedText) {
  testing::TempDir dir;
  testing::PdfBuilder b;
  QPDFObjectHandle page = b.pdf.makeIndirectObject(b.obj("<< /Type /Page /MediaBox [0 0 100 100] >>"));
  QPDFPageDocumentHelper(b.pdf).addPage(page, false);
  testing::write_bytes(dir / "plain.pdf", b.save());
  // qpdf itself locks the file with a user password.
  const std::string locked = (dir / "locked.pdf").string();
  QPDF in;
  in.processFile((dir / "plain.pdf").c_str());
  QPDFWriter w(in, locked.c_str());
  // The first argument is the user password. It must not be empty: with only an owner password
  // set, a PDF still opens without asking, and the refusal tested here would not happen.
  w.setR6EncryptionParameters("secret", "owner", true, true, true, true, true, true, qpdf_r3p_full, true);
  w.write();
  Reply reply = read_boxes(locked);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.data, pdf::encrypted_text);
}

}  // namespace
}  // namespace vno
