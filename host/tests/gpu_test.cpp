#include "platform/gpu.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace vno {
namespace {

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
    for (const auto& f : c.files) write_bytes(dir / "dri" / f, "");
    EXPECT_EQ(platform::has_render_node(dir / "dri"), c.expected);
  }
}

}  // namespace
}  // namespace vno
