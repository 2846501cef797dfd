#include "page_tree.hpp"

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compress.hpp"
#include "dispatch.hpp"
#include "extract.hpp"
#include "grayscale.hpp"
#include "page_boxes.hpp"
#include "pdf_util.hpp"
#include "qpdf.hpp"
#include "support/child.hpp"
#include "support/fake_app.hpp"
#include "support/pdf_builder.hpp"
#include "support/run_handler.hpp"
#include "support/saved_env.hpp"
#include "support/temp_dir.hpp"

namespace vno {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_bytes;

// A chain of `levels` page-tree nodes (the root among them) over one page.
std::string deep_tree(std::size_t levels) {
  std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>"};
  for (std::size_t i = 0; i < levels; ++i) {
    const std::size_t id = i + 2;
    const std::string parent = i == 0 ? "" : " /Parent " + std::to_string(id - 1) + " 0 R";
    objects.push_back("<< /Type /Pages /Kids [" + std::to_string(id + 1) + " 0 R] /Count 1" + parent + " >>");
  }
  objects.push_back("<< /Type /Page /Parent " + std::to_string(levels + 1) +
                    " 0 R /MediaBox [0 0 200 200] /Contents " + std::to_string(levels + 3) + " 0 R >>");
  objects.push_back("<< /Length 18 >>\nstream\n1 0 0 rg 0 0 9 9 re f\nendstream");
  return testing::handmade_pdf(objects);
}

std::string book(int pages) { return testing::text_pdf(pages, 40); }

// A book cut short, as a download that stopped: the catalog and the first
// cross-reference section of a linearized file survive, the page tree
// doesn't, so libqpdf's repair rebuilds a document without pages.
std::string truncated_book() {
  const std::string whole = testing::text_pdf(40, 40, true);
  return whole.substr(0, whole.size() * 4 / 10);
}

std::size_t qpdf_page_count(const std::string& bytes, const std::string& password = {}) {
  QPDF q;
  q.setSuppressWarnings(true);
  q.processMemoryFile("out.pdf", bytes.data(), bytes.size(), password.empty() ? nullptr : password.c_str());
  return q.getAllPages().size();
}

// How a command ended, run in a child: a crash shows as its signal.
struct Outcome {
  int signal = 0;
  bool ok = false;
  std::string text;  // the error text, or the reply's bytes
};

Outcome in_child(const std::function<Reply()>& work) {
  const auto child = testing::in_child([&] {
    Reply r = work();
    return std::string(r.ok() ? "1" : "0") + r.data;
  });
  Outcome out;
  out.signal = child.signal;
  if (!child.text.empty()) {
    out.ok = child.text[0] == '1';
    out.text = child.text.substr(1);
  }
  return out;
}


// The commands that read a document's pages, each on `pdf` as the front end
// sends it; `scratch` is a folder the command may write in.
struct PageCommand {
  const char* name;
  std::function<Reply(const std::string& pdf, const fs::path& scratch)> run;
};

std::vector<PageCommand> page_commands() {
  return {
      {"read_page_boxes",
       [](const std::string& pdf, const fs::path& scratch) {
         write_bytes(scratch / "in.pdf", pdf);
         testing::FakeApp app;
         Request request;
         request.args = {{"path", (scratch / "in.pdf").string()}};
         return testing::run_handler(cmd_read_page_boxes, request, app);
       }},
      {"grayscale_pdf", [](const std::string& pdf, const fs::path&) { return testing::run_raw(cmd_grayscale_pdf, pdf, {}); }},
      {"compress_pdf",
       [](const std::string& pdf, const fs::path&) {
         return testing::run_raw(cmd_compress_pdf, pdf, {{"x-preset", "high"}});
       }},
      {"extract_images",
       [](const std::string& pdf, const fs::path& scratch) {
         return testing::run_raw(cmd_extract_images, pdf, {{"x-out-dir", (scratch / "images").string()}, {"x-stem", "p"}});
       }},
      {"protect_pdf",
       [](const std::string& pdf, const fs::path&) {
         return testing::run_raw(cmd_protect_pdf, pdf, {{"x-user-pw", "pw"}, {"x-owner-pw", ""}});
       }},
      {"unlock_pdf", [](const std::string& pdf, const fs::path&) { return testing::run_raw(cmd_unlock_pdf, pdf, {{"x-pw", ""}}); }},
      {"optimize_pdf", [](const std::string& pdf, const fs::path&) { return testing::run_raw(cmd_optimize_pdf, pdf, {}); }},
  };
}

// $TMPDIR points at the test's own folder while a command runs.
class PageCommands : public ::testing::Test {
 protected:
  void SetUp() override { testing::SavedEnv::put("TMPDIR", tmp_.path().c_str()); }
  TempDir tmp_;
  testing::SavedEnv env_{"TMPDIR"};
};

TEST_F(PageCommands, TreesTensOfThousandsDeepAnswerWithASentence) {
  for (std::size_t levels : {30'000u, 50'000u}) {
    const std::string pdf = deep_tree(levels);
    for (const auto& c : page_commands()) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(levels) + " levels");
      TempDir scratch;
      const Outcome out = in_child([&] { return c.run(pdf, scratch.path()); });
      EXPECT_EQ(out.signal, 0) << "killed by signal " << out.signal;
      EXPECT_FALSE(out.ok);
      EXPECT_EQ(out.text, pdf::deep_tree_text);
      // Refused before anything is written.
      EXPECT_FALSE(fs::exists(scratch / "images"));
    }
  }
}

TEST_F(PageCommands, ATruncatedBookIsDamagedNeverAnEmptyResult) {
  const std::string cut = truncated_book();
  // The fixture is what it claims: libqpdf repairs it to no pages at all.
  ASSERT_EQ(qpdf_page_count(cut), 0u);
  for (const auto& c : page_commands()) {
    if (c.name == std::string("read_page_boxes") || c.name == std::string("extract_images")) continue;
    SCOPED_TRACE(c.name);
    TempDir scratch;
    const Reply r = c.run(cut, scratch.path());
    EXPECT_EQ(r.kind, Reply::Kind::error);
    EXPECT_EQ(r.data, pdf::damaged_text);
  }
}

TEST_F(PageCommands, SoundDocumentsKeepEveryPage) {
  // The check passes what it should: every writing command on a sound
  // three-page book answers with three pages.
  const std::string pdf = book(3);
  for (const auto& c : page_commands()) {
    if (c.name == std::string("read_page_boxes") || c.name == std::string("extract_images")) continue;
    SCOPED_TRACE(c.name);
    TempDir scratch;
    const Reply r = c.run(pdf, scratch.path());
    ASSERT_EQ(r.kind, Reply::Kind::bytes) << r.data;
    EXPECT_EQ(qpdf_page_count(r.data, c.name == std::string("protect_pdf") ? "pw" : ""), 3u);
  }
}

TEST(PageTreeWalk, LimitsAndShapes) {
  auto walk = [](const std::string& bytes) {
    auto pdf = pdf::load_pdf(bytes);
    if (!pdf) throw std::runtime_error(pdf.error());
    return pdf::walk_page_tree(**pdf);
  };
  // Within the depth limit and one past it.
  EXPECT_EQ(walk(deep_tree(pdf::max_tree_depth)), 1u);
  EXPECT_EQ(walk(deep_tree(pdf::max_tree_depth + 1)).error(), pdf::deep_tree_text);

  // A node whose kid is its own ancestor: the loop is not followed.
  EXPECT_EQ(walk(testing::handmade_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                          "<< /Type /Pages /Kids [2 0 R 5 0 R] /Count 1 /Parent 2 0 R >>",
                          "<< /Type /Page /Parent 2 0 R >>", "<< /Type /Page /Parent 3 0 R >>"})),
            2u);

  // Forty levels of a node named twice by its parent: a few dozen objects
  // that stand for 2^40 paths.
  std::vector<std::string> shared{"<< /Type /Catalog /Pages 2 0 R >>"};
  for (int i = 0; i < 40; ++i)
    shared.push_back("<< /Type /Pages /Kids [" + std::to_string(i + 3) + " 0 R " + std::to_string(i + 3) +
                     " 0 R] /Count 2 >>");
  shared.push_back("<< /Type /Page >>");
  EXPECT_EQ(walk(testing::handmade_pdf(shared)).error(), pdf::large_tree_text);

  // Kids that aren't dictionaries are passed over; a missing tree has no pages.
  EXPECT_EQ(walk(testing::handmade_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 9 0 R 7] /Count 3 >>",
                          "<< /Type /Page /Parent 2 0 R >>"})),
            1u);
  EXPECT_EQ(walk(testing::handmade_pdf({"<< /Type /Catalog >>"})), 0u);
}

TEST(PageCounts, AResultIsKeptOnlyWithTheInputsPages) {
  const std::string two = book(2), three = book(3);
  EXPECT_EQ(pdf::keep_if_same_pages(three, 3).value(), three);
  EXPECT_EQ(pdf::keep_if_same_pages(two, 3).error(),
            "The result came out with 2 pages where the PDF has 3 pages, so it was discarded.");
  EXPECT_EQ(pdf::keep_if_same_pages(book(1), 2).error(),
            "The result came out with 1 page where the PDF has 2 pages, so it was discarded.");
  EXPECT_EQ(pdf::keep_if_same_pages(std::string("not a PDF"), 3).error(),
            "The result came out with 0 pages where the PDF has 3 pages, so it was discarded.");
  // An input libqpdf couldn't count: any result with pages will do.
  EXPECT_EQ(pdf::keep_if_same_pages(two, std::nullopt).value(), two);
  EXPECT_EQ(pdf::keep_if_same_pages(truncated_book(), std::nullopt).error(), pdf::damaged_text);
  // An operation's own error goes through unchanged.
  EXPECT_EQ(pdf::keep_if_same_pages(std::unexpected(std::string("qpdf failed")), 3).error(), "qpdf failed");
}

TEST(PageCounts, AnOptimisePassThatLosesPagesIsPassedOver) {
  TempDir bin, root;
  // A stand-in for qpdf that answers with a one-page file, whatever it is given.
  write_bytes(bin / "one.pdf", book(1));
  write_bytes(bin / "qpdf", "#!/bin/sh\nargs=\"${1#@}\"\nout=$(tail -n 1 \"$args\")\ncp '" +
                                (bin / "one.pdf").string() + "' \"$out\"\n");
  fs::permissions(bin / "qpdf", fs::perms::owner_all);
  // Its answer is smaller than the input, so taken it would have been.
  auto r = compress_pdf_bytes(book(4), compress_preset("high"), QpdfSetup{root.path(), {bin / "qpdf"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(qpdf_page_count(*r), 4u);
}

}  // namespace
}  // namespace vno
