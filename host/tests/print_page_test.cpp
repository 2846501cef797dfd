// What the system print dialog starts with: the page's chosen sheets as
// ranges, and the document's paper by its standard name when it has one.
#include <gtest/gtest.h>

#include "print_page.hpp"
#include "support/fake_app.hpp"
#include "support/run_handler.hpp"

namespace vno {
namespace {

// Records the setup the command hands to the print operation.
class PrintingApp : public testing::FakeApp {
 public:
  std::expected<bool, std::string> print_page(const PrintSetup& setup) override {
    seen.push_back(setup);
    return true;
  }
  std::vector<PrintSetup> seen;
};

Reply print(PrintingApp& app, const json& setup) {
  Request request;
  request.name = "print_page";
  request.args = {{"setup", setup}};
  return testing::run_handler(cmd_print_page, request, app);
}

TEST(PrintSetup, TheChosenPagesAndTheDocumentsPaperReachThePrintOperation) {
  PrintingApp app;
  auto reply = print(app, {{"ranges", {{2, 3}}}, {"width", 612}, {"height", 792}});
  ASSERT_TRUE(reply.ok()) << reply.data;
  EXPECT_EQ(reply.data, R"({"printed":true})");
  ASSERT_EQ(app.seen.size(), 1u);
  const PrintSetup& setup = app.seen[0];
  // Pages 2-3 are the second and third sheets, counted from zero.
  EXPECT_EQ(setup.ranges, (std::vector<std::pair<int, int>>{{1, 2}}));
  ASSERT_TRUE(setup.paper);
  EXPECT_EQ(setup.paper->name, "na_letter");
  EXPECT_FALSE(setup.paper->landscape);

  // No ranges and no size: every sheet on the print system's own paper.
  ASSERT_TRUE(print(app, json::object()).ok());
  EXPECT_TRUE(app.seen[1].ranges.empty());
  EXPECT_FALSE(app.seen[1].paper);

  ASSERT_TRUE(print(app, {{"ranges", {{1, 1}, {4, 6}}}}).ok());
  EXPECT_EQ(app.seen[2].ranges, (std::vector<std::pair<int, int>>{{0, 0}, {3, 5}}));
}

TEST(PrintSetup, PaperByNameInEitherOrientationElseTheDocumentsOwnSize) {
  struct Case {
    double width, height;
    const char* name;
    bool landscape;
    double paper_width, paper_height;
  };
  const Case cases[] = {
      {612, 792, "na_letter", false, 612, 792},
      {792, 612, "na_letter", true, 612, 792},
      {595.28, 841.89, "iso_a4", false, 595.28, 841.89},
      // A4 as most files round it.
      {595, 842, "iso_a4", false, 595.28, 841.89},
      {842, 595, "iso_a4", true, 595.28, 841.89},
      {612, 1008, "na_legal", false, 612, 1008},
      {1224, 792, "na_ledger", true, 792, 1224},
      {419.53, 595.28, "iso_a5", false, 419.53, 595.28},
      // Near Letter but not it.
      {612, 800, "", false, 612, 800},
      {500, 300, "", true, 300, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    PrintPaper paper = paper_for(c.width, c.height);
    EXPECT_EQ(paper.name, c.name);
    EXPECT_EQ(paper.landscape, c.landscape);
    EXPECT_NEAR(paper.width, c.paper_width, 0.01);
    EXPECT_NEAR(paper.height, c.paper_height, 0.01);
  }
}

TEST(PrintSetup, ASetupThatDoesntReadPrintsNothing) {
  const json bad[] = {
      json::array(),
      {{"ranges", "2-3"}},
      {{"ranges", {{3, 2}}}},
      {{"ranges", {{0, 1}}}},
      {{"ranges", {{1}}}},
      {{"ranges", {{1.5, 2}}}},
      {{"width", 612}},
      {{"width", 0}, {"height", 792}},
      {{"width", -612}, {"height", 792}},
      {{"width", "612"}, {"height", 792}},
      {{"width", 1e9}, {"height", 792}},
  };
  for (const auto& setup : bad) {
    SCOPED_TRACE(setup.dump());
    PrintingApp app;
    EXPECT_FALSE(print(app, setup).ok());
    EXPECT_TRUE(app.seen.empty());
  }
}

}  // namespace
}  // namespace vno
