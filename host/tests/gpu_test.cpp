/*
 * Checks the three decisions that move the web view between GPU and CPU drawing. A folder listing
 * decides whether a render node exists, prefer_cpu_rendering fills in WebKit's environment
 * variables, and webview_composites combines the GPU answer with one of those variables. The tests
 * run as tables of cases. The last two share the process environment, so both hold a SavedEnv
 * while they change it.
 */
#include "platform/gpu.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "support/saved_env.hpp"
#include "support/temp_dir.hpp"

namespace vno {
namespace {

using testing::SavedEnv;
using testing::TempDir;
using testing::write_bytes;

TEST(RenderNode, FoundOnlyWhereARenderNodeCanBeOpened) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    bool expected;
  };
  const Case cases[] = {
      {"no device folder at all", {}, false},
      {"a display card without a render node", {"card0"}, false},
      {"a render node beside the card", {"card0", "renderD128"}, true},
      {"a name that only looks alike", {"render"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // With an empty list nothing is written, so the dri folder of that case is not created here.
    // The others hold plain empty files, so a match depends on the name and on being able to open
    // it, not on being a device.
    for (const auto& f : c.files) write_bytes(dir / "dri" / f, "");
    EXPECT_EQ(platform::has_render_node(dir / "dri"), c.expected);
  }
}

TEST(RenderNode, WithoutOneWebKitIsToldToSkipItsGpuSetUpUnlessTheUserChoseOtherwise) {
  struct Case {
    const char* name;
    const char* compositing_before;  // null: unset
    const char* dmabuf_before;
    const char* device_before;
    const char* compositing_after;
    const char* dmabuf_after;
    const char* device_after;
  };
  const Case cases[] = {
      {"nothing set: both off, and a device that is none", nullptr, nullptr, nullptr, "1", "1", "/dev/null"},
      {"the user's own choice stays", "0", nullptr, "/dev/dri/renderD129", "0", "1", "/dev/dri/renderD129"},
      {"an empty value counts as the user's", nullptr, "", "", "1", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SavedEnv keep{"WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_DISABLE_DMABUF_RENDERER",
                  "WEBKIT_WEB_RENDER_DEVICE_FILE"};
    const auto put = SavedEnv::put;
    put("WEBKIT_DISABLE_COMPOSITING_MODE", c.compositing_before);
    put("WEBKIT_DISABLE_DMABUF_RENDERER", c.dmabuf_before);
    put("WEBKIT_WEB_RENDER_DEVICE_FILE", c.device_before);
    platform::prefer_cpu_rendering();
    // A failed ASSERT returns from the whole test body, so the remaining cases would not run after
    // it.
    ASSERT_NE(getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), nullptr);
    ASSERT_NE(getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), nullptr);
    ASSERT_NE(getenv("WEBKIT_WEB_RENDER_DEVICE_FILE"), nullptr);
    EXPECT_STREQ(getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), c.compositing_after);
    EXPECT_STREQ(getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), c.dmabuf_after);
    EXPECT_STREQ(getenv("WEBKIT_WEB_RENDER_DEVICE_FILE"), c.device_after);
  }
}

TEST(RenderNode, CompositingIsOffWithoutAGpuOrWhenTheEnvironmentSaysSo) {
  struct Case {
    const char* name;
    bool gpu;
    const char* compositing_mode;  // null: unset
    bool expected;
  };
  const Case cases[] = {
      {"a GPU and nothing set", true, nullptr, true},
      {"a GPU, compositing turned off", true, "1", false},
      {"a GPU, an empty value turns it off as well", true, "", false},
      {"a GPU, \"0\" keeps it on", true, "0", true},
      {"no GPU: the window never accelerates", false, nullptr, false},
      {"no GPU, even with \"0\"", false, "0", false},
  };
  // Only an unset variable or "0" leaves compositing on, and then only with a GPU: (true, "0")
  // gives true, (false, "0") gives false.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SavedEnv keep{"WEBKIT_DISABLE_COMPOSITING_MODE"};
    SavedEnv::put("WEBKIT_DISABLE_COMPOSITING_MODE", c.compositing_mode);
    EXPECT_EQ(platform::webview_composites(c.gpu), c.expected);
  }
}

}  // namespace
}  // namespace vno
