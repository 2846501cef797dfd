#include "platform/window_allocator.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/saved_env.hpp"

namespace vno {
namespace {

using testing::SavedEnv;

// The window's process asks for the system allocator, and the processes the
// engine starts afterwards inherit nothing of it; a value the user set is
// theirs, and stays for every process.
TEST(WindowAllocator, OnlyTheWindowsProcessTakesTheSystemAllocatorUnlessTheUserChose) {
  struct Case {
    const char* name;
    const char* before;  // null: unset
    bool set_here;
    const char* in_window;  // while the engine starts in this process
    const char* after;      // what the engine's processes inherit; null: unset
  };
  const Case cases[] = {
      {"nothing set: ours, then taken back", nullptr, true, "1", nullptr},
      {"the user's own choice stays", "0", false, "0", "0"},
      {"an empty value counts as the user's", "", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SavedEnv keep{platform::engine_allocator_env};
    SavedEnv::put(platform::engine_allocator_env, c.before);
    const bool set = platform::use_system_allocator_for_engine();
    EXPECT_EQ(set, c.set_here);
    ASSERT_NE(getenv(platform::engine_allocator_env), nullptr);
    EXPECT_STREQ(getenv(platform::engine_allocator_env), c.in_window);
    platform::keep_engine_allocator_to_this_process(set);
    if (c.after) {
      ASSERT_NE(getenv(platform::engine_allocator_env), nullptr);
      EXPECT_STREQ(getenv(platform::engine_allocator_env), c.after);
    } else {
      EXPECT_EQ(getenv(platform::engine_allocator_env), nullptr);
    }
  }
}

}  // namespace
}  // namespace vno
