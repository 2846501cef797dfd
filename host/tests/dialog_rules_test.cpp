// The file dialogs' answers when the chosen names aren't all UTF-8.
#include <gtest/gtest.h>

#include "command.hpp"
#include "shell/dialog_rules.hpp"

namespace vno::shell {
namespace {

using nlohmann::json;

// Chosen names may hold bytes that aren't UTF-8, which JSON text can't carry, so dialog_answer
// drops such names from the value and hands them back in left_out.
TEST(DialogAnswer, NamesThatAreNotTextAreLeftOutAndNamed) {
  const std::string bad = "/home/ann/\xff.pdf";
  const std::string good = "/home/ann/\xc3\xa9t\xc3\xa9.pdf";
  struct Case {
    const char* name;
    std::vector<std::string> chosen;
    bool multiple;
    json value;
    std::size_t left_out;
  };
  // With several names the good ones stay in the order chosen. If none is left the value is null
  // and not an empty list, so the page gets the same answer as for a cancel.
  const Case cases[] = {
      {"cancelled", {}, false, nullptr, 0},
      {"one good name", {good}, false, good, 0},
      {"one bad name reads as a cancel", {bad}, false, nullptr, 1},
      {"several, one bad", {bad, good, "/tmp/a.pdf"}, true, json::array({good, "/tmp/a.pdf"}), 1},
      {"several, all bad", {bad, bad + "x"}, true, nullptr, 2},
      {"several cancelled", {}, true, nullptr, 0},
      {"cut-off sequence", {"/tmp/\xc3"}, false, nullptr, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DialogAnswer a = dialog_answer(c.chosen, c.multiple);
    EXPECT_EQ(a.value, c.value);
    EXPECT_EQ(a.left_out.size(), c.left_out);
    // The reply the dialog sends is built without throwing and parses back.
    Reply r;
    ASSERT_NO_THROW(r = Reply::value(a.value));
    EXPECT_EQ(json::parse(r.data), c.value);
  }
}

TEST(DialogAnswer, TheNoticeShowsEachLeftOutNameReadably) {
  // 0xFF can occur nowhere in UTF-8, so the notice shows U+FFFD, the bytes EF BF BD, in its place.
  const std::string one = left_out_notice({"/home/ann/\xff.pdf"});
  EXPECT_TRUE(text::is_valid_utf8(one));
  EXPECT_NE(one.find("/home/ann/\xEF\xBF\xBD.pdf"), std::string::npos) << one;
  EXPECT_NE(one.find("Rename it and try again."), std::string::npos);
  // Two names switch the wording to the plural.
  const std::string two = left_out_notice({"/a/\xfe", "/b/\xff"});
  EXPECT_NE(two.find("These names"), std::string::npos);
  EXPECT_NE(two.find("Rename them"), std::string::npos);
}

// Any reply holding bytes from the system: replaced, never thrown.
TEST(ReplyValue, BytesThatAreNotUtf8AreReplacedNotThrown) {
  Reply r;
  ASSERT_NO_THROW(r = Reply::value(json{{"path", "/tmp/\xff\xfe.pdf"}}));
  // Each bad byte gets its own replacement character: two in, two out.
  EXPECT_EQ(r.data, "{\"path\":\"/tmp/\xEF\xBF\xBD\xEF\xBF\xBD.pdf\"}");
}

}  // namespace
}  // namespace vno::shell
