/*
 * Checks the gate that decides whether a command key may run for a given page origin and window
 * label, and the fixed list of granted plugin commands behind it. A key that starts with "plugin:"
 * needs a grant, while a plain program command needs only the right origin and window. A refusal
 * carries a text that quotes the key; a pass carries the number of grants and the key split into
 * its parts. The list tests pin the sorted order and the count for each plugin, so adding or
 * removing a grant means changing the numbers here too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "permissions.hpp"

namespace {

// The origin the gate accepts as the program's own page. The table also passes it with a path
// added, which still counts as the same origin.
constexpr const char* own = "vno://localhost";

TEST(PermissionGate, KeyOriginAndWindow) {
  vno::PermissionAuthority gate;
  struct Case {
    const char* name;
    std::string key;
    const char* origin;
    const char* window;
    bool allowed;
    const char* text;  // refusal text, when refused
    // Compared only when the call is allowed. It is 0 for program commands too, since they pass
    // without any grant being looked up.
    int grants;
  };
  const Case cases[] = {
      {"granted window call", "plugin:window|minimize", own, "main", true, "", 1},
      {"granted twice", "plugin:window|is_maximized", own, "main", true, "", 2},
      {"dialog open", "plugin:dialog|open", own, "main", true, "", 1},
      {"app version", "plugin:app|version", own, "main", true, "", 1},
      {"event listen", "plugin:event|listen", own, "main", true, "", 1},
      {"double-click maximise", "plugin:window|internal_toggle_maximize", own, "main", true, "", 1},
      {"full page URL as origin", "plugin:window|close", "vno://localhost/index.html", "main", true, "", 1},
      {"maximize is defined but not granted", "plugin:window|maximize", own, "main", false,
       "Command plugin:window|maximize not allowed by ACL", 0},
      {"dialog message", "plugin:dialog|message", own, "main", false,
       "Command plugin:dialog|message not allowed by ACL", 0},
      {"dialog confirm", "plugin:dialog|confirm", own, "main", false,
       "Command plugin:dialog|confirm not allowed by ACL", 0},
      {"shell open", "plugin:shell|open", own, "main", false, "Command plugin:shell|open not allowed by ACL", 0},
      {"updater", "plugin:updater|check", own, "main", false, "Command plugin:updater|check not allowed by ACL", 0},
      {"made-up window command is refused, not missing", "plugin:window|fly", own, "main", false,
       "Command plugin:window|fly not allowed by ACL", 0},
      {"no bar", "plugin:window", own, "main", false, "Command plugin:window not allowed by ACL", 0},
      {"letter case differs", "plugin:Window|minimize", own, "main", false,
       "Command plugin:Window|minimize not allowed by ACL", 0},
      {"trailing space", "plugin:window|minimize ", own, "main", false,
       "Command plugin:window|minimize  not allowed by ACL", 0},
      {"another window", "plugin:window|minimize", own, "second", false,
       "Command plugin:window|minimize not allowed by ACL", 0},
      {"window label case", "plugin:window|minimize", own, "Main", false,
       "Command plugin:window|minimize not allowed by ACL", 0},
      {"remote page, granted key", "plugin:window|minimize", "https://example.com", "main", false,
       "Command plugin:window|minimize not allowed by ACL", 0},
      {"program command from our page", "read_file", own, "main", true, "", 0},
      {"unknown program command passes to the bridge", "nope", own, "main", true, "", 0},
      {"program command from a remote page", "read_file", "https://example.com", "main", false,
       "Command read_file not allowed by ACL", 0},
      {"program command from another window", "read_file", own, "other", false,
       "Command read_file not allowed by ACL", 0},
      {"no origin at all", "read_file", "", "main", false, "Command read_file not allowed by ACL", 0},
      {"null origin", "plugin:window|minimize", "null", "main", false,
       "Command plugin:window|minimize not allowed by ACL", 0},
      {"look-alike host", "read_file", "vno://localhost.evil.com", "main", false,
       "Command read_file not allowed by ACL", 0},
      {"other port is another origin", "read_file", "vno://localhost:8080", "main", false,
       "Command read_file not allowed by ACL", 0},
      {"http on our host name is another origin", "read_file", "http://localhost", "main", false,
       "Command read_file not allowed by ACL", 0},
      {"user part is another origin", "read_file", "vno://localhost@evil.com", "main", false,
       "Command read_file not allowed by ACL", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = gate.check(c.key, c.origin, c.window);
    // Ends the test on a mismatch, so the branch below reads grants or error() only in the state
    // the row expects.
    ASSERT_EQ(r.has_value(), c.allowed) << (r ? "allowed" : r.error());
    if (r)
      EXPECT_EQ(r->grants, c.grants);
    else
      EXPECT_EQ(r.error(), c.text);
  }
}

TEST(PermissionGate, SplitsBuiltinKeys) {
  vno::PermissionAuthority gate;
  auto r = gate.check("plugin:window|start_dragging", own, "main");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->builtin);
  // The plugin is what stands between "plugin:" and the bar, and the command is what follows the
  // bar. A key without the prefix is not builtin and its command is the whole key, as write_file
  // shows below.
  EXPECT_EQ(r->plugin, "window");
  EXPECT_EQ(r->command, "start_dragging");
  auto p = gate.check("write_file", own, "main");
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->builtin);
  EXPECT_EQ(p->command, "write_file");
  EXPECT_EQ(vno::builtin_not_found_text("tray_thing"), "Command tray_thing not found");
}

TEST(GrantedKeys, OneHundredSortedAndByPlugin) {
  auto keys = vno::granted_command_keys();
  // The counts in the table below add up to this: 8 + 2 + 4 + 5 + 22 + 8 + 1 + 12 + 4 + 34 = 100.
  // A new grant changes both places.
  ASSERT_EQ(keys.size(), 100u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // Finds duplicates only because the list is sorted, which puts equal keys next to each other.
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
  std::map<std::string, int> per_plugin;
  for (auto k : keys) {
    ASSERT_TRUE(k.starts_with("plugin:")) << k;
    auto bar = k.find('|');
    ASSERT_NE(bar, std::string_view::npos) << k;
    // "plugin:" is 7 characters long, so the plugin name starts at 7 and runs up to the bar. For
    // "plugin:app|version" the bar is at 10, which leaves the 3 characters of "app".
    ++per_plugin[std::string(k.substr(7, bar - 7))];
  }
  const std::map<std::string, int> expected = {{"app", 8},   {"dialog", 2},    {"event", 4}, {"image", 5},
                                               {"menu", 22}, {"path", 8},      {"resources", 1},
                                               {"tray", 12}, {"webview", 4},   {"window", 34}};
  EXPECT_EQ(per_plugin, expected);
  // The thirteen the front end calls are all among them.
  for (auto k : {"plugin:window|minimize", "plugin:window|toggle_maximize", "plugin:window|close",
                 "plugin:window|destroy", "plugin:window|is_maximized", "plugin:window|set_fullscreen",
                 "plugin:window|start_dragging", "plugin:window|internal_toggle_maximize", "plugin:event|listen",
                 "plugin:event|unlisten", "plugin:dialog|open", "plugin:dialog|save", "plugin:app|version"}) {
    SCOPED_TRACE(k);
    // A binary search gives right answers only on sorted keys, so this leans on the order checked
    // above.
    EXPECT_TRUE(std::binary_search(keys.begin(), keys.end(), std::string_view(k)));
  }
}

}  // namespace
