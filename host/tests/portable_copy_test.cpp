/*
 * Tests copying the installed program onto another drive as a portable copy, with the user's
 * settings and signatures if asked for. The fixture builds a small installation, a data folder and
 * a target in a temporary directory, and hands them to copy_portable through a CopyEnv whose
 * callbacks the tests can replace. Success is judged by the files on disk and the progress events,
 * failure by the exact error text and by what was left unwritten. The remaining tests cover the
 * helpers: size texts, program file names, option parsing, and the local storage file that a
 * portable copy hands to its page and later clears.
 */
#include "portable_copy.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"

namespace vno {
namespace {

using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

// Unit of both the progress pieces and the reserve of free space, so the sizes below can be worked
// out by hand.
constexpr std::uint64_t MiB = 1024 * 1024;

// Lists files by their path relative to root. A folder shows up only when it is empty, with a
// slash at the end, so "Data/" in an expected set means the folder was made but nothing was put in
// it.
std::set<std::string> files_below(const fs::path& root) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    auto rel = fs::relative(it->path(), root).generic_string();
    if (it->is_directory()) {
      if (fs::is_empty(it->path())) out.insert(rel + "/");
    } else {
      out.insert(rel);
    }
  }
  return out;
}

// Names one external program and two resources. The external program is looked for by its last
// path part, so "binaries/qpdf" is the file qpdf beside the executable.
const char* kConfig = R"({
  "bundle": {
    "externalBin": ["binaries/qpdf"],
    "resources": {
      "licenses/qpdf-LICENSE.txt": "licenses/qpdf-LICENSE.txt",
      "licenses/OFL-Lato.txt": "licenses/OFL-Lato.txt"
    }
  }
})";

// Each test gets a fresh installation, data folder and target. The callbacks in env capture this,
// so changing data or space in a test takes effect without setting up env again.
struct PortableCopy : ::testing::Test {
  // Has to stay the first member: the paths below are initialised from it, and members are
  // initialised in the order they are declared.
  TempDir dir;
  fs::path inst = dir / "install";
  fs::path data = dir / "data";
  fs::path stick = dir / "stick";
  std::vector<CopyProgress> progress;
  CopyEnv env;
  std::optional<platform::DiskSpace> space;  // none: the free space can't be read

  void SetUp() override {
    // 2 MiB and 100 bytes make three progress pieces: two full ones and one of 100 bytes. With a
    // smaller file, copying in pieces would go untested.
    write_bytes(inst / "vornelo-pdf", std::string(2 * MiB + 100, 'e'));
    ::chmod((inst / "vornelo-pdf").c_str(), 0755);
    write_bytes(inst / "libvornelo-shell.so", "shell");
    // Empty but still expected in the copy. It adds nothing to the total and must not cause a
    // progress event.
    write_bytes(inst / "libvornelo-notice.so", "");
    write_bytes(inst / "qpdf", "qpdf program");
    ::chmod((inst / "qpdf").c_str(), 0755);
    write_bytes(inst / "licenses" / "qpdf-LICENSE.txt", "licence");
    // licenses/OFL-Lato.txt is missing: the copy runs without it.
    write_bytes(data / "prefs.json", R"({"usage_stats":false})");
    // This file and telemetry.json are here to be left behind: with settings chosen, only
    // prefs.json appears in the expected sets.
    write_bytes(data / "recent.json", "[]");
    write_bytes(data / "telemetry.json", "{}");
    write_bytes(data / "signatures" / "a.png", "sig a");
    // The capital extension shows that signatures are picked without regard to letter case. The
    // .bak file below shows that ".png" has to be the end of the name.
    write_bytes(data / "signatures" / "b.PNG", "sig b");
    write_bytes(data / "signatures" / "c.png.bak", "not a signature");
    fs::create_directories(stick);

    env.running_exe = inst / "vornelo-pdf";
    env.app_folder = inst;
    env.data_dir = [this]() -> std::expected<fs::path, std::string> { return data; };
    env.config_document = kConfig;
    env.disk_space = [this](const fs::path&) { return space; };
    env.progress = [this](const CopyProgress& p) { progress.push_back(p); };
  }

  // Targets the stick folder and, unless told otherwise, carries no local storage. Tests that need
  // another target change it in the returned value.
  CopyOptions options(bool settings, bool signatures, std::optional<std::string> ls = std::nullopt) {
    return CopyOptions{stick.string(), settings, signatures, std::move(ls)};
  }
};

TEST_F(PortableCopy, EachOptionCombinationCopiesItsFiles) {
  // Expected whatever the options are. "portable" isn't in the installation; the copy writes it
  // itself as its marker. The font licence isn't listed because the fixture leaves it out.
  const std::set<std::string> program = {"vornelo-pdf", "libvornelo-shell.so", "libvornelo-notice.so", "qpdf",
                                         "licenses/qpdf-LICENSE.txt", "portable"};
  struct Case {
    const char* name;
    bool settings, signatures;
    std::optional<std::string> local_storage;
    // Files expected on top of the program set. Local storage is written only along with settings,
    // so the row that passes it with signatures alone expects no import file.
    std::set<std::string> extra;
  } cases[] = {
      {"program only", false, false, std::nullopt, {"Data/"}},
      {"settings with local storage", true, false, R"({"theme":"dark"})",
       {"Data/prefs.json", "Data/localstorage-import.json"}},
      {"settings without local storage", true, false, std::nullopt, {"Data/prefs.json"}},
      {"local storage is settings only", false, true, R"({"theme":"dark"})",
       {"Data/signatures/a.png", "Data/signatures/b.PNG"}},
      {"everything", true, true, R"({"k":"v"})",
       {"Data/prefs.json", "Data/localstorage-import.json", "Data/signatures/a.png", "Data/signatures/b.PNG"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous row's copy; otherwise files left from it would show up in the listing
    // and spoil the exact comparison.
    fs::remove_all(stick / "Vornelo PDF");
    auto dest = copy_portable(options(c.settings, c.signatures, c.local_storage), env);
    ASSERT_TRUE(dest) << dest.error();
    EXPECT_EQ(*dest, stick / "Vornelo PDF");
    auto want = program;
    want.insert(c.extra.begin(), c.extra.end());
    EXPECT_EQ(files_below(*dest), want);
    EXPECT_EQ(read_bytes(*dest / "vornelo-pdf"), read_bytes(inst / "vornelo-pdf"));
    // The executable bit has to come along with the bytes, or the copied program could not be
    // started.
    EXPECT_EQ(::access((*dest / "vornelo-pdf").c_str(), X_OK), 0);
    EXPECT_TRUE(read_bytes(*dest / "portable").ends_with("\r\n"));
    if (c.extra.count("Data/localstorage-import.json"))
      EXPECT_EQ(read_bytes(*dest / "Data" / "localstorage-import.json"), *c.local_storage);
    if (c.settings) EXPECT_EQ(read_bytes(*dest / "Data" / "prefs.json"), R"({"usage_stats":false})");
  }
}

TEST_F(PortableCopy, ProgressIsMonotonicAndEndsAtTotal) {
  auto dest = copy_portable(options(true, true), env);
  ASSERT_TRUE(dest) << dest.error();
  ASSERT_FALSE(progress.empty());
  // The first event comes before any bytes are copied, so it already holds the full total with
  // done at 0.
  const std::uint64_t total = progress.front().total;
  EXPECT_EQ(progress.front().done, 0u);
  std::uint64_t sizes = 0;
  for (auto f : {"vornelo-pdf", "libvornelo-shell.so", "libvornelo-notice.so", "qpdf", "licenses/qpdf-LICENSE.txt"})
    sizes += fs::file_size(inst / f);
  sizes += fs::file_size(data / "prefs.json") + fs::file_size(data / "signatures/a.png") +
           fs::file_size(data / "signatures/b.PNG");
  // The total is made of source file sizes only. The marker that the copy writes itself is not
  // counted.
  EXPECT_EQ(total, sizes);
  for (std::size_t i = 1; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i].total, total);
    // Strictly greater, not just equal: an event for the empty notice module would repeat the
    // previous figure and fail here.
    EXPECT_GT(progress[i].done, progress[i - 1].done);
  }
  EXPECT_EQ(progress.back().done, total);
  // One event per 1 MiB piece of every file that has bytes (the empty
  // notice module has none), after the first one.
  EXPECT_EQ(progress.size(), 1u + 3u + 1u + 1u + 1u + 3u);
}

TEST_F(PortableCopy, TheTargetIsTrimmedOfUnicodeWhiteSpace) {
  CopyOptions o = options(false, false);
  // Puts an ideographic space in front and a no-break space behind, besides ASCII blanks. Both
  // take several bytes in UTF-8, so trimming byte by byte with isspace would not be enough and the
  // folder would not be found.
  o.target = "\u3000 \t" + stick.string() + "\u00a0\n";
  auto dest = copy_portable(o, env);
  ASSERT_TRUE(dest) << dest.error();
  EXPECT_EQ(*dest, stick / "Vornelo PDF");

  o.target = "  " + (dir / "nowhere").string() + " ";
  auto missing = copy_portable(o, env);
  ASSERT_FALSE(missing);
  // The message shows the path after trimming, without the blanks that were passed in.
  EXPECT_EQ(missing.error(), (dir / "nowhere").string() + " isn't available.");
}

TEST_F(PortableCopy, RefusalsWriteNothing) {
  write_bytes(dir / "a-file", "x");
  // Made in advance and left empty, so one check at the end of each row can tell whether anything
  // was written. It also gives the running-copy rows a real folder to point at.
  fs::create_directories(stick / "Vornelo PDF");
  // Reaches the same folder under another path. Comparing the path texts alone would miss that the
  // target holds the running copy.
  fs::create_directory_symlink(stick, dir / "link-to-stick");
  struct Case {
    const char* name;
    // Changes this row's own copies of the environment and options. The bodies run inside the
    // loop, after the empty-install folder below has been made.
    std::function<void(CopyEnv&, CopyOptions&)> arrange;
    std::string expected;
  } cases[] = {
      {"a file, not a folder", [&](CopyEnv&, CopyOptions& o) { o.target = (dir / "a-file").string(); },
       (dir / "a-file").string() + " isn't available."},
      {"onto the running copy", [&](CopyEnv& e, CopyOptions&) { e.app_folder = stick / "Vornelo PDF"; },
       "That's the copy you're running right now. Pick another drive or folder."},
      {"onto the running copy through a link",
       [&](CopyEnv& e, CopyOptions& o) {
         e.app_folder = stick / "Vornelo PDF";
         o.target = (dir / "link-to-stick").string();
       },
       "That's the copy you're running right now. Pick another drive or folder."},
      {"no running executable", [&](CopyEnv& e, CopyOptions&) { e.running_exe.reset(); },
       "Couldn't find the running app."},
      {"no program folder", [&](CopyEnv& e, CopyOptions&) { e.app_folder.reset(); }, "Couldn't find the app folder."},
      {"a program file is missing",
       [&](CopyEnv& e, CopyOptions&) {
         // Neither file exists in the installation, but only the library is fatal. A missing
         // licence is tolerated, as the fixture's absent font licence shows in the other tests.
         e.config_document = R"({"bundle":{"resources":["libextra.so","licenses/x.txt"]}})";
       },
       "libextra.so is missing from this installation, so the copy wouldn't run. Reinstall Vornelo PDF and try "
       "again."},
      {"the shell module is missing", [&](CopyEnv& e, CopyOptions&) { e.app_folder = dir / "empty-install"; },
       "libvornelo-shell.so is missing from this installation, so the copy wouldn't run. Reinstall Vornelo PDF and "
       "try again."},
      {"no data folder",
       [&](CopyEnv& e, CopyOptions&) {
         // The callback's error must come out word for word, with nothing put in front of it.
         e.data_dir = []() -> std::expected<fs::path, std::string> { return std::unexpected("unknown path"); };
       },
       "unknown path"},
  };
  fs::create_directories(dir / "empty-install");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Copied for each row so that one row's change can't reach the next. The copied callbacks
    // still capture the fixture, so events still land in its progress list.
    CopyEnv e = env;
    CopyOptions o = options(true, true, "{}");
    c.arrange(e, o);
    progress.clear();
    auto result = copy_portable(o, e);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.expected);
    // No event at all, not even the first one at 0: a refusal comes before the copy has begun to
    // report.
    EXPECT_TRUE(progress.empty());
    EXPECT_TRUE(fs::is_empty(stick / "Vornelo PDF"));
  }
}

TEST_F(PortableCopy, FailuresWhileWritingNameTheirFile) {
  // A file where the copy's folder should be.
  write_bytes(stick / "Vornelo PDF", "in the way");
  auto blocked = copy_portable(options(false, false), env);
  ASSERT_FALSE(blocked);
  // The tail is the system's error text with its Linux number: 20 is ENOTDIR here and 21 is EISDIR
  // in the case below.
  EXPECT_EQ(blocked.error(), "Couldn't create " + (stick / "Vornelo PDF").string() + ": Not a directory (os error 20)");
  fs::remove(stick / "Vornelo PDF");

  // A source that opens but can't be read.
  fs::create_directories(dir / "odd" / "program");
  // On Linux a folder can be opened for reading, but the read then fails, so the error arises in
  // the middle of the copy and not in the checks before it. The message uses the last part of this
  // path, "program".
  env.running_exe = dir / "odd" / "program";
  auto unreadable = copy_portable(options(false, false), env);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), "Couldn't copy program: Is a directory (os error 21)");
  EXPECT_FALSE(fs::exists(stick / "Vornelo PDF" / "portable")) << "no marker on a failed copy";
}

TEST_F(PortableCopy, FreeSpaceMustHoldTheCopyAndEightMegabytes) {
  progress.clear();
  // Measure the copy's total first, with no space test.
  ASSERT_TRUE(copy_portable(options(false, false), env));
  // Taken from the first event, so the limits below follow the fixture if its file sizes change.
  const std::uint64_t total = progress.front().total;
  fs::remove_all(stick / "Vornelo PDF");

  // One byte less than needed. The second number is the same in both runs, so only the free space
  // decides the outcome.
  space = platform::DiskSpace{total + 8 * MiB - 1, 1ull << 40};
  auto refused = copy_portable(options(false, false), env);
  ASSERT_FALSE(refused);
  // The texts are built with megabytes_text because a byte doesn't show after rounding. The files
  // add up to 2 MiB and 124 bytes, so with the 8 MiB reserve both figures read "10 MB".
  EXPECT_EQ(refused.error(), "Not enough space on " + stick.string() + ": the copy needs " +
                                 megabytes_text(total + 8 * MiB) + ", only " + megabytes_text(total + 8 * MiB - 1) +
                                 " is free.");
  EXPECT_FALSE(fs::exists(stick / "Vornelo PDF"));

  // Exactly enough is accepted: the limit itself counts as room for the copy.
  space = platform::DiskSpace{total + 8 * MiB, 1ull << 40};
  EXPECT_TRUE(copy_portable(options(false, false), env));
}

TEST(PortableCopySizes, MegabytesAreRoundedHalfToEven) {
  // An exact half goes to the even neighbour: 0.5 gives 0, 1.5 gives 2 and 2.5 gives 2. One byte
  // more than half a MiB is no longer a tie and gives 1.
  struct Case {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {8 * MiB, "8 MB"},          {308 * MiB, "308 MB"}, {MiB / 2, "0 MB"},       {MiB + MiB / 2, "2 MB"},
      {2 * MiB + MiB / 2, "2 MB"}, {MiB / 2 + 1, "1 MB"}, {0, "0 MB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(megabytes_text(c.bytes), c.text);
  }
}

TEST_F(PortableCopy, AnExternalProgramFromTheSystemTravelsWithTheCopy) {
  // With the file gone from the installation, the only qpdf that can be found is the one in the
  // folder PATH is set to below.
  fs::remove(inst / "qpdf");
  write_bytes(dir / "bin" / "qpdf", "system qpdf");
  ::chmod((dir / "bin" / "qpdf").c_str(), 0755);
  const char* old = std::getenv("PATH");
  // Kept as a string of its own, because the pointer from getenv may no longer be valid once
  // setenv has changed the variable.
  const std::string saved = old ? old : "";
  ::setenv("PATH", (dir / "bin").c_str(), 1);
  auto dest = copy_portable(options(false, false), env);
  ::setenv("PATH", saved.c_str(), 1);
  // Checked only after PATH has been put back, so a failure that ends the test here doesn't leave
  // the changed value to later tests.
  ASSERT_TRUE(dest) << dest.error();
  EXPECT_EQ(read_bytes(*dest / "qpdf"), "system qpdf");
}

TEST(PortableCopyNames, ProgramFilesComeFromTheStoredDocument) {
  // External programs are cut to the part after the last slash or backslash: "binaries/qpdf" gives
  // qpdf and a\b\tool gives tool. The number 7 and "dir/", which has nothing after its slash, are
  // dropped. From a resources object the values are taken, not the keys, and the number under z is
  // skipped. The result is sorted.
  EXPECT_EQ(program_file_names(R"({"bundle":{"externalBin":["binaries/qpdf","a\\b\\tool",7,"dir/"],
                                   "resources":{"x":"licenses/b.txt","y":"lib.so","z":3}}})"),
            (std::vector<std::string>{"lib.so", "licenses/b.txt", "qpdf", "tool"}));
  // Resources may also be a plain array, whose entries are then the names themselves.
  EXPECT_EQ(program_file_names(R"({"bundle":{"resources":["b","a"]}})"), (std::vector<std::string>{"a", "b"}));
  // A document that can't be parsed gives an empty list and no exception.
  EXPECT_TRUE(program_file_names("not json").empty());
}

TEST(PortableCopyOptions, MembersAreCheckedBeforeAnythingHappens) {
  struct Case {
    const char* name;
    json value;
    // Compared whole, so the wording is fixed, down to how a wrong value is quoted: a string in
    // quotes, a number in backticks.
    std::string error;  // empty: accepted
  } cases[] = {
      {"complete", {{"target", "/x"}, {"settings", true}, {"signatures", false}, {"local_storage", "{}"}}, ""},
      {"local storage absent", {{"target", "/x"}, {"settings", true}, {"signatures", false}}, ""},
      {"local storage null", {{"target", "/x"}, {"settings", true}, {"signatures", false}, {"local_storage", nullptr}}, ""},
      {"extra members ignored", {{"target", "/x"}, {"settings", true}, {"signatures", false}, {"x", 1}}, ""},
      {"no target", {{"settings", true}, {"signatures", false}}, "missing field `target`"},
      {"no signatures", {{"target", "/x"}, {"settings", true}}, "missing field `signatures`"},
      {"settings not a flag", {{"target", "/x"}, {"settings", "yes"}, {"signatures", false}},
       "invalid type: string \"yes\", expected a boolean"},
      {"local storage a number", {{"target", "/x"}, {"settings", true}, {"signatures", false}, {"local_storage", 3}},
       "invalid type: integer `3`, expected a string"},
      {"not an object", json::array(), "invalid type: sequence, expected struct CopyOptions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = copy_options_from_json(c.value);
    if (c.error.empty()) {
      EXPECT_TRUE(got) << got.error();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
  }
  testing::FakeApp app;
  Request request;
  request.args = {{"options", {{"settings", true}, {"signatures", true}}}};
  // Goes through the command itself to show how the parser's message is wrapped: the argument and
  // command names come first, then the same text as in the "no target" row.
  Reply reply = cmd_make_portable_copy(Call{request, app});
  EXPECT_EQ(reply.data, "invalid args `options` for command `make_portable_copy`: missing field `target`");
}

TEST(LocalStorageImport, HandedOverUntilClearedAndOnlyToAPortableCopy) {
  TempDir dir;
  // Passed as a function, so a lookup that fails can be tried further down by passing another one.
  auto data_dir = [&]() -> std::expected<fs::path, std::string> { return dir.path(); };
  const auto file = dir / "localstorage-import.json";
  write_bytes(file, R"({"theme":"dark"})");

  EXPECT_FALSE(take_local_storage_import(false, data_dir));
  // Reports success although nothing was done: for an installed copy there is nothing to clear.
  EXPECT_TRUE(clear_local_storage_import(false, data_dir));
  EXPECT_TRUE(fs::exists(file)) << "an installed copy leaves the file alone";

  // A page that fails before it has stored everything gets it again.
  EXPECT_EQ(take_local_storage_import(true, data_dir), R"({"theme":"dark"})");
  // Taking the import only reads it. The file goes away when the page confirms through the clear
  // call, so a second take gives the same text.
  EXPECT_EQ(take_local_storage_import(true, data_dir), R"({"theme":"dark"})");
  EXPECT_TRUE(clear_local_storage_import(true, data_dir));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(take_local_storage_import(true, data_dir));
  EXPECT_TRUE(clear_local_storage_import(true, data_dir)) << "clearing twice is fine";

  // 0xff can't occur in UTF-8, so this content can't be handed over as text. Taking it gives
  // nothing and deletes the file, where a readable import stays until it is cleared.
  write_bytes(file, "\xff\xfe not text");
  EXPECT_FALSE(take_local_storage_import(true, data_dir));
  EXPECT_FALSE(fs::exists(file)) << "an import no page can store is removed";

  auto no_dir = []() -> std::expected<fs::path, std::string> { return std::unexpected("unknown path"); };
  // Without a data folder, taking just finds no import, while clearing passes the lookup's error
  // on to the caller.
  EXPECT_FALSE(take_local_storage_import(true, no_dir));
  auto cleared = clear_local_storage_import(true, no_dir);
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), "unknown path");
}

TEST(LocalStorageImport, AFileThatWontGoIsReported) {
  TempDir dir;
  auto data_dir = [&]() -> std::expected<fs::path, std::string> { return dir.path(); };
  // A folder of that name can't be removed as a file.
  fs::create_directories(dir / "localstorage-import.json" / "inside");
  auto cleared = clear_local_storage_import(true, data_dir);
  ASSERT_FALSE(cleared);
  // Only the start is compared, since the rest is the system's own text. The folder holds another
  // one because std::filesystem::remove would delete an empty folder without complaint.
  EXPECT_TRUE(cleared.error().starts_with("Couldn't remove " + (dir / "localstorage-import.json").string() + ": "))
      << cleared.error();
}

}  // namespace
}  // namespace vno
