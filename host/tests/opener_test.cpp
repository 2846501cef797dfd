#include "platform/opener.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "support/saved_env.hpp"

namespace vno {
namespace {

using testing::SavedEnv;

// The value a launched program would see for `name`, or "(unset)".
std::string launched_value(GAppLaunchContext* context, const char* name) {
  gchar** env = g_app_launch_context_get_environment(context);
  const char* value = g_environ_getenv(env, name);
  std::string out = value ? std::string(value) : std::string("(unset)");
  g_strfreev(env);
  return out;
}

TEST(Opener, ProgramsWeStartGetTheEnvironmentWeWereGivenNotWhatWeSetForOurselves) {
  SavedEnv keep{"VNO_TEST_ENGINE_SETTING", "PATH"};
  const std::string path = getenv("PATH") ? getenv("PATH") : "";
  ASSERT_FALSE(path.empty());
  // Set after start, as the engine's settings are.
  SavedEnv::put("VNO_TEST_ENGINE_SETTING", "ours");
  SavedEnv::put("PATH", "changed after start");

  auto context = platform::launch_context_for_others();
  EXPECT_EQ(launched_value(context.get(), "VNO_TEST_ENGINE_SETTING"), "(unset)");
  EXPECT_EQ(launched_value(context.get(), "PATH"), path);
  // What the user gave us and we left alone goes along.
  ASSERT_NE(getenv("HOME"), nullptr);
  EXPECT_EQ(launched_value(context.get(), "HOME"), getenv("HOME"));
  // Our own process keeps its settings: the web engine reads them here.
  EXPECT_STREQ(getenv("VNO_TEST_ENGINE_SETTING"), "ours");
}

}  // namespace
}  // namespace vno
