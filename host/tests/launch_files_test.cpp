/*
 * Follows file paths from a command line to the page that gets them. The filter drops the program
 * path, options and whatever isn't an existing PDF; the survivors wait in a holder that empties
 * when taken, or are written as a literal into a page script. A launch can also be packed with its
 * folder and activation token into one frame, which is decoded and then filtered against the
 * sender's folder. Real files in a temporary folder are used, since links and folders matter to
 * the filter.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launch_files.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using vno::testing::TempDir;
using vno::testing::write_bytes;
using Paths = std::vector<std::string>;

// A folder with PDFs, look-alikes and links, as a user's might hold them.
struct Fixture {
  TempDir dir;
  Fixture() {
    write_bytes(dir / "a.pdf", "%PDF-1.7");
    write_bytes(dir / "B.PDF", "%PDF-1.4");
    write_bytes(dir / "notes.txt", "text");
    write_bytes(dir / "fake.Pdf", "not really a pdf");  // content is never read
    // For ".pdf" std::filesystem reports no extension at all, and for "ends." on the next line
    // just the dot.
    write_bytes(dir / ".pdf", "hidden");
    write_bytes(dir / "ends.", "dot");
    write_bytes(dir / "report.pdf.bak", "x");
    write_bytes(dir / "a|b.pdf", "%PDF");
    // Nothing here makes sub first, so write_bytes has to create the missing parent folder.
    write_bytes(dir / "sub/c.pdf", "%PDF");
    write_bytes(dir / "-dash.pdf", "%PDF");
    fs::create_directory(dir / "folder.pdf");
    fs::create_symlink(dir / "a.pdf", dir / "link.pdf");
    // A link can be made without its target, so this one names a file that doesn't exist.
    fs::create_symlink(dir / "missing.pdf", dir / "dangling.pdf");
    fs::create_directory_symlink(dir / "folder.pdf", dir / "dirlink.pdf");
  }
  // Joining doesn't normalise, so "./sub/../a.pdf" keeps its dots, and that is the form the filter
  // is expected to return.
  std::string p(const std::string& name) const { return (dir / name).string(); }
};

TEST(CollectLaunchFiles, LinuxPaths) {
  Fixture f;
  const std::string d = f.dir.path().string();
  struct Case {
    const char* name;
    Paths args;  // after the program path
    bool with_cwd;
    Paths expected;
  };
  // The rows lean on a file system that tells upper from lower case: A.pdf must not find a.pdf.
  // The folder is joined on as it stands, and both order and duplicates are kept.
  const std::vector<Case> cases = {
      {"relative and absolute, options and non-PDFs dropped",
       {"-x", f.p("a.pdf"), "notes.txt", "B.PDF"}, true, {f.p("a.pdf"), f.p("B.PDF")}},
      {"duplicates stay", {"a.pdf", "a.pdf"}, true, {f.p("a.pdf"), f.p("a.pdf")}},
      {"extension in any case, content not read", {"fake.Pdf"}, true, {f.p("fake.Pdf")}},
      {"names compare exactly: A.pdf is not a.pdf", {"A.pdf", "b.PDF"}, true, {}},
      {"folder, missing file, hidden .pdf, trailing dot", {"folder.pdf", "x.pdf", ".pdf", "ends.", "report.pdf.bak"},
       true, {}},
      {"link to a file counts, dangling link and link to folder don't",
       {"link.pdf", "dangling.pdf", "dirlink.pdf"}, true, {f.p("link.pdf")}},
      {"a bar is part of the name", {"a|b.pdf"}, true, {f.p("a|b.pdf")}},
      {"sub-folder path", {"sub/c.pdf", "./sub/../a.pdf"}, true, {f.p("sub/c.pdf"), f.p("./sub/../a.pdf")}},
      {"an option-looking name is an option", {"-dash.pdf", "./-dash.pdf"}, true, {f.p("./-dash.pdf")}},
      {"relaunch flag and pid", {"--portable-relaunch", "1234", "a.pdf"}, true, {f.p("a.pdf")}},
      {"empty argument is not a file", {""}, true, {}},
      {"absolute path ignores the folder", {f.p("B.PDF")}, true, {f.p("B.PDF")}},
      {"name that isn't UTF-8 is skipped", {"\xFF.pdf"}, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Paths args = {"/usr/bin/vornelo-pdf"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::optional<fs::path> cwd;
    if (c.with_cwd) cwd = f.dir.path();
    EXPECT_EQ(vno::collect_launch_files(args, cwd), c.expected);
  }
  // The program path itself is never a launch file, even when it is a PDF.
  EXPECT_EQ(vno::collect_launch_files(Paths{f.p("a.pdf")}, f.dir.path()), Paths{});
  // With no entries there isn't even a program path to skip.
  EXPECT_EQ(vno::collect_launch_files(Paths{}, f.dir.path()), Paths{});
}

TEST(CollectLaunchFiles, WithoutAFolderRelativePathsStayRelative) {
  Fixture f;
  const fs::path before = fs::current_path();
  // Without a folder, the existence test runs against the process's own working folder, so the
  // test moves there. That setting is shared by the whole process, so it is put back before the
  // result is checked.
  fs::current_path(f.dir.path());
  auto files = vno::collect_launch_files(Paths{"prog", "a.pdf", "notes.txt"}, std::nullopt);
  fs::current_path(before);
  EXPECT_EQ(files, Paths{"a.pdf"});
}

TEST(LaunchFiles, TakenOnce) {
  vno::LaunchFiles files({"/x/a.pdf", "/x/a.pdf"});
  int hooked = 0;
  // The hook belongs to the first take; a second take finds the list empty and must leave the
  // count at 1.
  files.when_taken([&] { ++hooked; });
  // Looking leaves the list for the take.
  EXPECT_EQ(files.waiting(), (Paths{"/x/a.pdf", "/x/a.pdf"}));
  EXPECT_EQ(hooked, 0);
  EXPECT_EQ(files.take(), (Paths{"/x/a.pdf", "/x/a.pdf"}));
  EXPECT_EQ(hooked, 1);
  EXPECT_EQ(files.take(), Paths{});
  EXPECT_EQ(files.waiting(), Paths{});
  EXPECT_EQ(hooked, 1);
  // Built without files or a hook, so take has neither to work with.
  vno::LaunchFiles empty;
  EXPECT_EQ(empty.take(), Paths{});
}

TEST(LaterFiles, KeptUntilTakenAndHandedOutOnce) {
  vno::testing::FakeApp app;
  vno::Request r;
  r.name = "take_later_files";
  const vno::Call call{r, app};
  // Before the state exists (a page that asks early): nothing.
  EXPECT_EQ(vno::cmd_take_later_files(call).data, "[]");
  auto later = std::make_shared<vno::LaterFiles>();
  // The test keeps its own pointer, so files added through it later are seen by the command that
  // looks the object up in the app's state.
  app.state().manage(later);
  // Two launches while no page listened: both kept, in order.
  later->add(Paths{"/x/b.pdf"});
  later->add(Paths{"/x/c.pdf", "/x/d.pdf"});
  EXPECT_EQ(vno::cmd_take_later_files(call).data, R"(["/x/b.pdf","/x/c.pdf","/x/d.pdf"])");
  EXPECT_EQ(vno::cmd_take_later_files(call).data, "[]");
  later->add(Paths{"/x/e.pdf"});
  EXPECT_EQ(later->take(), Paths{"/x/e.pdf"});
}

// The literal the script assigns, from "const files = " to the end of its line.
std::string files_literal(const std::string& script) {
  const std::string head = "const files = ";
  auto from = script.find(head);
  if (from == std::string::npos) return {};
  from += head.size();
  // The first semicolon followed by a real line break ends the literal. A path can hold both, but
  // its break has to be written as an escape, so it can't match here. If either end is missing the
  // result is empty, which isn't valid JSON.
  auto to = script.find(";\n", from);
  return to == std::string::npos ? std::string() : script.substr(from, to - from);
}

TEST(LaunchFilesScript, AHostilePathStaysInsideItsString) {
  const std::string empty_script = vno::launch_files_script(Paths{});
  ASSERT_EQ(files_literal(empty_script), "[]");
  struct Case {
    const char* name;
    Paths files;
    Paths read_back;  // what the page gets
  };
  // Only the last row reads back differently: the byte 0xff is not valid UTF-8, so U+FFFD takes
  // its place. In the others the page must get back the very bytes of the path.
  const Case cases[] = {
      {"plain", {"/home/u/a.pdf", "/home/u/b.pdf"}, {"/home/u/a.pdf", "/home/u/b.pdf"}},
      {"quotes and a backslash", {"/d/\");alert(1);(\".pdf", "/d/it's \\ `${x}`.pdf"},
       {"/d/\");alert(1);(\".pdf", "/d/it's \\ `${x}`.pdf"}},
      {"line breaks and control bytes", {"/d/a\n})();alert(1);//.pdf", "/d/\r\t\x01\x7f.pdf"},
       {"/d/a\n})();alert(1);//.pdf", "/d/\r\t\x01\x7f.pdf"}},
      {"line and paragraph separators", {"/d/\u2028x\u2029.pdf"}, {"/d/\u2028x\u2029.pdf"}},
      {"markup and comments", {"/d/</script><!-- */ .pdf"}, {"/d/</script><!-- */ .pdf"}},
      {"letters outside ASCII", {"/d/R\u00e9sum\u00e9 \u65e5\u672c \U0001F600.pdf"},
       {"/d/R\u00e9sum\u00e9 \u65e5\u672c \U0001F600.pdf"}},
      {"bytes that aren't UTF-8 are replaced, not thrown", {"/d/\xff.pdf"}, {"/d/\uFFFD.pdf"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string script = vno::launch_files_script(c.files);
    // Plain printable ASCII with line ends only: nothing a path brings can
    // end a line or a string in the script.
    for (unsigned char ch : script) ASSERT_TRUE(ch == '\n' || (ch >= 0x20 && ch < 0x7f)) << int(ch);
    const std::string literal = files_literal(script);
    // Parsing stands in for the page: the literal has to be valid JSON that gives the paths back.
    EXPECT_EQ(vno::json::parse(literal).get<Paths>(), c.read_back);
    // Every other byte of the script is the same as without files.
    std::string rest = script;
    rest.replace(rest.find(literal), literal.size(), "[]");
    EXPECT_EQ(rest, empty_script);
  }
  // Our own page's top frame only.
  EXPECT_NE(empty_script.find("window.top !== window"), std::string::npos);
  EXPECT_NE(empty_script.find("location.protocol !== \"vno:\" || location.host !== \"localhost\""), std::string::npos);
}

TEST(Handover, RoundTripKeepsEveryByte) {
  struct Case {
    const char* name;
    std::string cwd;
    Paths args;
    std::string token;
  };
  // Fields end in a zero byte, which no path or argument on the platform can hold, so bars, spaces
  // and empty fields need no escaping.
  const Case cases[] = {
      {"plain", "/home/u", {"/usr/bin/vornelo-pdf", "a.pdf"}, ""},
      {"bars and spaces stay inside their field", "/home/u/a|b", {"prog", "x|y.pdf", "with space.pdf"}, ""},
      {"empty folder", "", {"prog", "a.pdf"}, ""},
      {"program path only", "/", {"prog"}, ""},
      {"empty argument kept", "/w", {"prog", "", "b.pdf"}, ""},
      {"bytes that aren't UTF-8", "/w/\xFF", {"prog", "\xFE.pdf"}, ""},
      {"a Wayland activation token", "/w", {"prog", "a.pdf"}, "4a6f1c2e-9b1d-4b7e-8f0a-1c2d3e4f5a6b"},
      {"an X11 start-up id with its time", "/w", {"prog"}, "files-1234-host-vornelo-pdf-0_TIME98765"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto frame = vno::encode_handover(c.cwd, c.args, c.token);
    auto back = vno::decode_handover(frame);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->cwd, c.cwd);
    EXPECT_EQ(back->args, c.args);
    EXPECT_EQ(back->activation_token, c.token);
  }
  // Pins the layout: folder, token, then the arguments, each closed by a zero byte, so 3 + 2 + 2 +
  // 2 = 9. The length is passed because building from the bare literal would stop at the first
  // zero.
  EXPECT_EQ(vno::encode_handover("/w", Paths{"p", "a"}, "t"), std::string("/w\0t\0p\0a\0", 9));
}

TEST(Handover, MalformedFramesAreRefused) {
  // Nothing at all, a folder without its zero byte, a folder alone, a folder and token with no
  // program path, and a last argument whose zero byte is missing.
  for (std::string frame : {std::string(), std::string("/w"), std::string("/w\0", 3), std::string("/w\0t\0", 5),
                            std::string("/w\0t\0prog", 9)}) {
    SCOPED_TRACE(testing::PrintToString(frame));
    EXPECT_FALSE(vno::decode_handover(frame).has_value());
  }
}

TEST(Handover, TakesTheDesktopsTokenWaylandFirst) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string token;
  };
  const Case cases[] = {
      {"none", {}, ""},
      {"Wayland", {{"XDG_ACTIVATION_TOKEN", "wl"}}, "wl"},
      {"X11", {{"DESKTOP_STARTUP_ID", "x11_TIME5"}}, "x11_TIME5"},
      {"both: Wayland's", {{"XDG_ACTIVATION_TOKEN", "wl"}, {"DESKTOP_STARTUP_ID", "x11"}}, "wl"},
      {"an empty one is none", {{"XDG_ACTIVATION_TOKEN", ""}, {"DESKTOP_STARTUP_ID", "x11"}}, "x11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A lookup function stands in for the real environment, so no process-wide variable is
    // touched. Unset gives nullopt and set-but-empty gives an empty string; both have to count as
    // no token.
    auto env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(vno::launch_activation_token(env), c.token);
  }
}

TEST(Handover, PdfPathsResolveAgainstTheSendersFolder) {
  Fixture f;
  auto frame = vno::encode_handover(f.dir.path().string(), Paths{"prog", "a.pdf", "notes.txt", "a|b.pdf"});
  auto h = vno::decode_handover(frame);
  ASSERT_TRUE(h);
  EXPECT_EQ(vno::handover_pdf_paths(*h), (Paths{f.p("a.pdf"), f.p("a|b.pdf")}));

  // An empty folder leaves relative paths to the running copy's own folder.
  const fs::path before = fs::current_path();
  // The sub folder holds c.pdf but not a.pdf, so only c.pdf is found from there, and it comes back
  // relative.
  fs::current_path(f.dir.path() / "sub");
  // The braces follow the struct's order of folder, arguments, token, while in the frame the token
  // comes second.
  auto relative = vno::handover_pdf_paths({"", {"prog", "c.pdf", "a.pdf"}, ""});
  fs::current_path(before);
  EXPECT_EQ(relative, Paths{"c.pdf"});
}

}  // namespace
