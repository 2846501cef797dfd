/*
 * Checks parse_schedule_ms on literal texts, then sets three environment variables and compares
 * what the override functions return with what automation_build() permits. The second test
 * collects its results first, clears the variables, and only then asserts, so a failed assertion
 * can't leave them set for a later test.
 */
#include "test_overrides.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

namespace vno {
namespace {

TEST(TestOverrides, ScheduleTextIsTwoWholeMillisecondCounts) {
  struct Case {
    const char* text;
    std::optional<std::pair<long, long>> schedule;
  } cases[] = {
      {"500,1000", std::pair{500L, 1000L}},
      {"0,1", std::pair{0L, 1L}},
      {"500,0", std::nullopt},  // no rest: the loop would spin
      {"500", std::nullopt},
      {",1000", std::nullopt},
      {"5x,1000", std::nullopt},
      {"-5,1000", std::nullopt},
      {"1,2,3", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto s = parse_schedule_ms(c.text);
    // A mismatch ends the test here, so the reads of c.schedule below happen only when both sides
    // hold a value: "500,1000" gives first 500 and every 1000.
    ASSERT_EQ(s.has_value(), c.schedule.has_value());
    if (s) {
      EXPECT_EQ(s->first.count(), c.schedule->first);
      EXPECT_EQ(s->every.count(), c.schedule->second);
    }
  }
}

TEST(TestOverrides, TheEnvironmentCountsOnlyInAnAutomationBuild) {
  const json compiled = {{"pubkey", "shipped"}, {"endpoints", {"https://example.invalid/feed.json"}}};
  ::setenv("VNO_TEST_UPDATE_FEED", "http://127.0.0.1:9/feed.json", 1);
  ::setenv("VNO_TEST_UPDATE_PUBKEY", "test-key", 1);
  ::setenv("VNO_TEST_PING_SCHEDULE_MS", "10,20", 1);
  const json got = effective_updater_config(compiled);
  const bool allowed = loopback_feed_allowed();
  const auto ping = ping_schedule_override();
  ::unsetenv("VNO_TEST_UPDATE_FEED");
  ::unsetenv("VNO_TEST_UPDATE_PUBKEY");
  ::unsetenv("VNO_TEST_PING_SCHEDULE_MS");

  // One test covers both kinds of build: with automation the variables replace key, endpoint and
  // schedule, otherwise the compiled configuration comes back unchanged.
  if (automation_build()) {
    EXPECT_EQ(got, (json{{"pubkey", "test-key"}, {"endpoints", {"http://127.0.0.1:9/feed.json"}}}));
    EXPECT_TRUE(allowed);
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->every.count(), 20);
  } else {
    EXPECT_EQ(got, compiled);
    EXPECT_FALSE(allowed);
    EXPECT_FALSE(ping);
  }
  EXPECT_EQ(effective_updater_config(compiled), compiled) << "nothing set, nothing changed";
  EXPECT_FALSE(loopback_feed_allowed());
}

}  // namespace
}  // namespace vno
