// The frameless window's resize edges and the paths of dropped files.
#include <gtest/gtest.h>

#include "shell/window_rules.hpp"

namespace vno::shell {
namespace {

// Corners win over borders and reach further along each side than the border band is deep: at
// depth 3, x = 12 still gives north_west while x = 20 gives plain north, and depth 6 is already
// page.
TEST(ResizeEdges, BordersAndWiderCornersOfA1200By800Window) {
  struct Case {
    const char* name;
    // Measured from the window's top-left corner, with the far sides exclusive: at width 1200, x =
    // 1199 is the right border and x = 1200 is outside.
    double x, y;
    Edge edge;
  };
  const Case cases[] = {
      {"inside the page", 600, 400, Edge::none},
      {"top border", 600, 2, Edge::north},
      {"just below the top band", 600, 6, Edge::none},
      {"bottom border", 600, 797, Edge::south},
      {"left border", 0, 400, Edge::west},
      {"right border", 1199, 400, Edge::east},
      {"top-left corner", 1, 1, Edge::north_west},
      {"top edge near the left corner", 12, 3, Edge::north_west},
      {"left edge near the top corner", 3, 12, Edge::north_west},
      {"top edge past the corner", 20, 3, Edge::north},
      {"top-right corner", 1195, 10, Edge::north_east},
      {"bottom-left corner", 4, 790, Edge::south_west},
      {"bottom-right corner", 1190, 797, Edge::south_east},
      {"outside the window", -1, 400, Edge::none},
      {"past the right side", 1200, 400, Edge::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The points near the right and bottom are chosen for this size, so changing it means moving
    // them too.
    EXPECT_EQ(edge_at(1200, 800, c.x, c.y), c.edge);
  }
}

// A rejected entry is skipped without failing the rest of the drop. An empty host or localhost
// counts as local, and %FF is refused because it does not decode to valid UTF-8.
TEST(DroppedFiles, OnlyLocalFilesBecomePaths) {
  std::vector<std::string> uris = {
      "file:///home/ann/report.pdf",
      "file:///home/ann/with%20space%7C%C3%BC.pdf",
      "https://example.com/file.pdf",
      "file://otherhost/share/x.pdf",
      "file://localhost/srv/local.pdf",
      "not a uri",
      "file:///home/ann/bad%FFname.pdf",
  };
  // Vector equality also pins the count and the input order. %7C becomes one byte, %C3%BC the two
  // bytes of one UTF-8 character.
  EXPECT_EQ(local_drop_paths(uris),
            (std::vector<std::string>{"/home/ann/report.pdf", "/home/ann/with space|\xC3\xBC.pdf",
                                      "/srv/local.pdf"}));
}

// A plain prefix match on the origin would not do: localhost.example.com and localhost:8080 both
// begin with it, yet must be dropped.
TEST(Navigation, OnlyOurOwnOriginLoadsWebAddressesAreAskedAboutTheRestGoes) {
  struct Case {
    const char* name;
    const char* uri;
    Navigation rule;
  };
  const Case cases[] = {
      {"the page", "vno://localhost/", Navigation::load},
      {"a page of ours with a query", "vno://localhost/index.html?x=1#top", Navigation::load},
      {"the bare origin", "vno://localhost", Navigation::load},
      {"an empty frame", "about:blank", Navigation::load},
      {"a longer host", "vno://localhost.example.com/", Navigation::drop},
      {"another port", "vno://localhost:8080/", Navigation::drop},
      {"a web page", "https://example.com/a?b", Navigation::ask},
      {"plain http", "http://example.com", Navigation::ask},
      {"a mail address", "mailto:someone@example.com", Navigation::ask},
      {"a local file", "file:///home/u/secret.pdf", Navigation::drop},
      {"script", "javascript:alert(1)", Navigation::drop},
      {"data", "data:text/html,<b>x</b>", Navigation::drop},
      {"the command scheme", "vno-ipc://localhost/open", Navigation::drop},
      {"nothing", "", Navigation::drop},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The origin is passed without a trailing slash, so the bare address has to match as well.
    EXPECT_EQ(navigation_for(c.uri, "vno://localhost"), c.rule);
  }
}

}  // namespace
}  // namespace vno::shell
