/*
 * Checks that a default goes into the environment only when the variable is absent, and that the
 * environment the process started with can still be read after later changes. Both tests alter
 * real process variables, so the names are handed to SavedEnv before the first change.
 */
#include "platform/env.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string>

#include "support/saved_env.hpp"

namespace vno {
namespace {

using testing::SavedEnv;

TEST(EnvDefault, SetsOnlyWhatTheUserLeftUnset) {
  struct Case {
    const char* name;
    const char* variable;
    const char* before;  // null: unset
    bool set_here;
    const char* after;
  };
  const Case cases[] = {
      {"unset: set", "VNO_TEST_ENV_A", nullptr, true, "ours"},
      {"the user's value stays", "VNO_TEST_ENV_B", "theirs", false, "theirs"},
      {"an empty value counts as the user's", "VNO_TEST_ENV_C", "", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SavedEnv keep{c.variable};
    SavedEnv::put(c.variable, c.before);
    EXPECT_EQ(platform::set_env_default(c.variable, "ours"), c.set_here);
    ASSERT_NE(getenv(c.variable), nullptr);
    EXPECT_STREQ(getenv(c.variable), c.after);
  }
}

TEST(EnvDefault, TheInitialEnvironmentIsWhatTheProcessWasStartedWith) {
  SavedEnv keep{"VNO_TEST_ENV_LATER", "PATH"};
  // Copied into a string because the pointer from getenv may go stale once PATH is changed, and a
  // null pointer can't build a string.
  const std::string path = getenv("PATH") ? getenv("PATH") : "";
  SavedEnv::put("VNO_TEST_ENV_LATER", "set after start");
  SavedEnv::put("PATH", "changed after start");
  const auto initial = platform::initial_environment();
  ASSERT_TRUE(initial.has_value());
  const auto has = [&](const std::string& entry) {
    return std::find(initial->begin(), initial->end(), entry) != initial->end();
  };
  EXPECT_TRUE(has("PATH=" + path));
  EXPECT_FALSE(has("PATH=changed after start"));
  // Matching on the prefix catches the late variable whatever value it carries.
  EXPECT_TRUE(std::none_of(initial->begin(), initial->end(),
                           [](const std::string& e) { return e.starts_with("VNO_TEST_ENV_LATER="); }));
}

}  // namespace
}  // namespace vno
