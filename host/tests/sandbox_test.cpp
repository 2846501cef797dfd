/*
 * Tests the check that decides whether the web sandbox can be used, which tries bubblewrap out
 * instead of just looking for it. Small shell scripts play bubblewrap and xdg-dbus-proxy, so each
 * outcome can be produced on any machine. The last script records its arguments to show what the
 * trial asks for.
 */
#include "platform/sandbox.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace vno::platform {
namespace {

namespace fs = std::filesystem;
using vno::testing::TempDir;
using vno::testing::write_bytes;

// The file needs its execute bit before it can be started. Writing the same name again replaces
// the earlier script.
fs::path script(const TempDir& dir, const std::string& name, const std::string& body) {
  const fs::path p = dir / name;
  write_bytes(p, "#!/bin/sh\n" + body + "\n");
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

TEST(WebSandbox, AskedForOnlyWhereBubblewrapMakesItsNamespaces) {
  TempDir dir;
  const fs::path proxy = script(dir, "xdg-dbus-proxy", "exit 0");
  struct Case { const char* name; std::string bwrap_body; bool present; const char* error; };
  // What bubblewrap prints on stderr is added to the message. The killed script dies by a signal
  // and prints nothing, so only the general text is expected. A null error means the check must
  // succeed.
  const Case cases[] = {
      {"no bubblewrap", "", false, "bubblewrap is not installed"},
      // As in a container that forbids user namespaces.
      {"namespaces refused", "echo 'bwrap: No permissions to create new namespace' >&2; exit 1", true,
       "bubblewrap can't make its namespaces here: bwrap: No permissions to create new namespace"},
      {"killed", "kill -9 $$", true, "bubblewrap can't make its namespaces here"},
      {"works", "exit 0", true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path bwrap = c.present ? script(dir, "bwrap", c.bwrap_body) : dir / "none";
    auto usable = web_sandbox_usable(bwrap, proxy);
    if (c.error) {
      ASSERT_FALSE(usable);
      EXPECT_TRUE(usable.error().starts_with(c.error)) << usable.error();
    } else {
      EXPECT_TRUE(usable) << usable.error();
    }
  }
  auto no_proxy = web_sandbox_usable(script(dir, "bwrap", "exit 0"), dir / "none");
  ASSERT_FALSE(no_proxy);
  EXPECT_TRUE(no_proxy.error().starts_with("xdg-dbus-proxy is not installed")) << no_proxy.error();

  // The trial asks for every namespace and runs bubblewrap itself inside.
  const fs::path seen = dir / "args";
  // Prints each argument on its own line, so a search that includes the line break matches to the
  // end of an argument. Two adjacent lines prove that the recorder's path is directly followed by
  // --version.
  const fs::path recorder = script(dir, "bwrap", "printf '%s\\n' \"$@\" > " + seen.string());
  ASSERT_TRUE(web_sandbox_usable(recorder, proxy));
  const std::string args = vno::testing::read_bytes(seen);
  EXPECT_NE(args.find("--unshare-all\n"), std::string::npos) << args;
  EXPECT_NE(args.find(recorder.string() + "\n--version\n"), std::string::npos) << args;
}

}  // namespace
}  // namespace vno::platform
