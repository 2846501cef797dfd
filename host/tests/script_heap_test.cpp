/*
 * Checks that the script engine's memory setting is filled in when the environment leaves it
 * unset, and kept as it is otherwise.
 */
#include "platform/script_heap.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/saved_env.hpp"

namespace vno {
namespace {

using testing::SavedEnv;

TEST(ScriptHeap, TheEngineIsToldTheBudgetUnlessTheUserChoseOtherwise) {
  struct Case {
    const char* name;
    const char* before;  // null: unset
    const char* after;
  };
  // 536870912 is 512 × 1024 × 1024. The empty string must survive too, so the code has to test for
  // presence, not for content.
  const Case cases[] = {
      {"nothing set: the budget in bytes", nullptr, "536870912"},
      {"the user's own figure stays", "2147483648", "2147483648"},
      {"an empty value counts as the user's", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SavedEnv keep{"JSC_forceRAMSize"};
    SavedEnv::put("JSC_forceRAMSize", c.before);
    platform::bound_script_heap();
    ASSERT_NE(getenv("JSC_forceRAMSize"), nullptr);
    EXPECT_STREQ(getenv("JSC_forceRAMSize"), c.after);
  }
}

}  // namespace
}  // namespace vno
