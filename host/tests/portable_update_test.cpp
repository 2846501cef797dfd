/*
 * Runs updates against a small program folder in a temporary directory, with packages built as zip
 * archives in memory, and compares the complete file tree before and after. An update moves each
 * file it replaces to an ".old" name and notes that name in ".update-replaced", which the clean-up
 * reads later; a failed update has to put everything back. The install functions add the restart:
 * release the instance lock, start the new program with this process's id, then exit. Tests
 * replace the launcher and the app with fakes, so nothing is really restarted except in the last
 * test, which spawns a shell script.
 */
#include "portable_update.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

#include "portable.hpp"
#include "support/fake_app.hpp"
#include "support/packages.hpp"
#include "support/temp_dir.hpp"

namespace vno {
namespace {

using testing::FakeApp;
using testing::make_zip;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;
using testing::ZipEntry;

// Every file below `root` (relative path → content), links as "-> target".
std::map<std::string, std::string> tree(const fs::path& root) {
  // Sorted by path, so two snapshots compare equal whatever order the file system lists entries
  // in.
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = fs::relative(it->path(), root).generic_string();
    // The link check comes first because the other two checks follow links and would report the
    // target instead.
    if (it->is_symlink()) out[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file()) out[rel] = read_bytes(it->path());
    else if (it->is_directory() && fs::is_empty(it->path())) out[rel + "/"] = "";
  }
  return out;
}

// Gives each test its own program folder, with a space in its name. The members depend on their
// order: app is built from dir, and target from app. Tests may change target before they pass it
// on.
struct PortableUpdate : ::testing::Test {
  TempDir dir;
  fs::path app = dir / "Vornelo PDF";
  UpdateTarget target{app, app / "vornelo-pdf"};

  // Lays out a portable copy: two program files that updates replace, and the marker and user data
  // that updates must leave alone.
  void SetUp() override {
    write_bytes(app / "vornelo-pdf", "old exe");
    ::chmod((app / "vornelo-pdf").c_str(), 0755);
    write_bytes(app / "libvornelo-shell.so", "old shell");
    write_bytes(app / "portable", "marker");
    write_bytes(app / "Data" / "prefs.json", "user prefs");
  }
};

TEST_F(PortableUpdate, AGoodPackageSwapsInAndLeavesOldFilesForTheNextStart) {
  // Two entries replace existing files and one is new. The new file pushes nothing aside, so it
  // gets neither an ".old" twin nor a line in the record.
  const auto package = make_zip({{"vornelo-pdf", "new exe", true, 0755},
                                 {"libvornelo-shell.so", "new shell", false},
                                 {"licenses/new.txt", "licence"}});
  auto exe = apply_portable_update(package, target);
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_EQ(*exe, app / "vornelo-pdf");
  // The record's length is given explicitly because a plain string literal would end at its first
  // NUL: "vornelo-pdf.old" is 15 bytes and "libvornelo-shell.so.old" 23, which with a NUL each
  // makes 40.
  EXPECT_EQ(tree(app), (std::map<std::string, std::string>{
                           {"Data/prefs.json", "user prefs"},
                           {"libvornelo-shell.so", "new shell"},
                           {"libvornelo-shell.so.old", "old shell"},
                           {"licenses/new.txt", "licence"},
                           {"portable", "marker"},
                           {"vornelo-pdf", "new exe"},
                           {"vornelo-pdf.old", "old exe"},
                           // What it pushed aside, for the clean-up.
                           {".update-replaced", std::string("vornelo-pdf.old\0libvornelo-shell.so.old\0", 40)},
                       }));
  EXPECT_EQ(::access(exe->c_str(), X_OK), 0) << "the new program must be executable";

  // The next start of the portable copy clears what the swap left.
  clean_update_leftovers_in(app);
  EXPECT_FALSE(fs::exists(app / "vornelo-pdf.old"));
  EXPECT_FALSE(fs::exists(app / "libvornelo-shell.so.old"));
  EXPECT_EQ(read_bytes(app / "Data" / "prefs.json"), "user prefs");
}

// "blocker" is a file, so the folder for "blocker/second.dll" can't be made and the swap fails
// although the other entries could be placed. The rollback has to restore the old program, remove
// "added.dll" and leave no staging folder, record or ".old" file, since the snapshot would show
// any of them.
TEST_F(PortableUpdate, AFailedSwapRollsBackToTheOldFilesExactly) {
  write_bytes(app / "blocker", "a file where the package wants a folder");
  const auto before = tree(app);
  const auto package = make_zip({{"vornelo-pdf", "new exe"},
                                 {"added.dll", "new file"},
                                 {"blocker/second.dll", "can't be placed"},
                                 {"libvornelo-shell.so", "new shell"}});
  auto result = apply_portable_update(package, target);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("(os error"), std::string::npos) << result.error();
  EXPECT_EQ(tree(app), before);
}

// Entries with refused names are skipped while the rest of the package still installs.
// "a/../b.dll" stays inside the folder and lands as "b.dll". The marker and data folder names are
// reserved only at the top level, so "sub/portable" is installed.
TEST_F(PortableUpdate, EntriesOutsideTheProgramFilesChangeNothing) {
  const auto before_outside = tree(dir.path());
  const auto package = make_zip({{"vornelo-pdf", "new exe"},
                                 {"../escaped.dll", "x"},
                                 {"sub/../../escaped2.dll", "x"},
                                 {"/absolute.dll", "x"},
                                 {"C:/drive.dll", "x"},
                                 {"Data/prefs.json", "replaced prefs"},
                                 {"data/prefs.json", "replaced prefs"},
                                 {"DATA\\x.txt", "x"},
                                 {"PORTABLE", "x"},
                                 {"portable", "x"},
                                 {"a/../b.dll", "b"},
                                 {"sub/portable", "kept"},
                                 {"bin/vornelo-pdf", "not the program"}});
  auto exe = apply_portable_update(package, target);
  ASSERT_TRUE(exe) << exe.error();
  auto after = tree(app);
  // Indexing the map adds an empty value for a missing path, so a lost file shows as a mismatch
  // with an empty string.
  EXPECT_EQ(after["Data/prefs.json"], "user prefs");
  EXPECT_EQ(after["portable"], "marker");
  EXPECT_EQ(after.count("Data/x.txt") + after.count("DATA/x.txt") + after.count("data/prefs.json"), 0u);
  EXPECT_EQ(after["b.dll"], "b");
  EXPECT_EQ(after["sub/portable"], "kept");
  EXPECT_EQ(after["bin/vornelo-pdf"], "not the program");
  EXPECT_EQ(after["vornelo-pdf"], "new exe");
  EXPECT_FALSE(fs::exists(dir / "escaped.dll"));
  EXPECT_FALSE(fs::exists(dir / "escaped2.dll"));
  EXPECT_FALSE(fs::exists("/absolute.dll"));
  // Nothing beside the program folder changed.
  auto beside = [](std::map<std::string, std::string> files) {
    // Drops the program folder's own files from a copy of the snapshot, leaving only what lies
    // beside it for the comparison.
    std::erase_if(files, [](const auto& f) { return f.first.starts_with("Vornelo PDF/"); });
    return files;
  };
  EXPECT_EQ(beside(tree(dir.path())), beside(before_outside));
}

// Backslashes count as separators, and the path is normalised before it is judged: "x/../Data/y"
// becomes "Data/y" and is refused, while "a/../../x.dll" climbs above the root. Drive letters are
// refused even without a slash, as are names ending in a separator. The reserved names match in
// any letter case.
TEST(PortableUpdateNames, EntryPathsAreCheckedBeforeTheyAreJoined) {
  struct Case {
    const char* name;
    // The cleaned relative path with forward slashes, or nullopt when the entry must be refused.
    std::optional<std::string> path;
  } cases[] = {
      {"a.dll", "a.dll"},         {"dir\\b.dll", "dir/b.dll"}, {"./c.dll", "c.dll"},
      {"a/../b.dll", "b.dll"},    {"../x.dll", std::nullopt}, {"a/../../x.dll", std::nullopt},
      {"/x.dll", std::nullopt},   {"\\x.dll", std::nullopt},  {"C:/x.dll", std::nullopt},
      {"c:x.dll", std::nullopt},  {"dir/", std::nullopt},     {"Data/prefs.json", std::nullopt},
      {"dAtA/x", std::nullopt},   {"portable", std::nullopt}, {"Portable", std::nullopt},
      {"sub/portable", "sub/portable"}, {"sub/Data/x", "sub/Data/x"}, {"x/../Data/y", std::nullopt},
      {"..", std::nullopt},       {".", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = package_entry_path(c.name);
    if (c.path) {
      ASSERT_TRUE(got);
      EXPECT_EQ(got->generic_string(), *c.path);
    } else {
      EXPECT_FALSE(got) << got->generic_string();
    }
  }
  // Unlike the reserved names, the program's name must match exactly, in letter case and at the
  // top level.
  EXPECT_TRUE(is_app_exe_name("vornelo-pdf"));
  EXPECT_FALSE(is_app_exe_name("bin/vornelo-pdf"));
  EXPECT_FALSE(is_app_exe_name("Vornelo-pdf"));
}

TEST_F(PortableUpdate, RefusedPackagesLeaveEverythingAsItWas) {
  const auto good = make_zip({{"vornelo-pdf", std::string(4000, 'n')}});
  // Flip a byte of the stored data, past the local header: the checksum
  // can't match any more.
  auto stored = make_zip({{"vornelo-pdf", std::string(4000, 'n'), false}});
  // The entry is stored uncompressed, so its content appears as it is in the archive. The file
  // name has a single "n", so the first run of 40 is the start of the data, and 100 bytes further
  // is still well within its 4000.
  auto at = stored.find(std::string(40, 'n'));
  ASSERT_NE(at, std::string::npos);
  stored[at + 100] = 'X';

  struct Case {
    const char* name;
    std::string package;
    // Only the start of the message is compared, which tells apart an archive that can't be read
    // from an entry that fails while being unpacked.
    std::string prefix;
  } cases[] = {
      {"not an archive", "this is not a zip file at all", "The update package is damaged: "},
      {"cut short", good.substr(0, good.size() / 2), "The update package is damaged: "},
      {"checksum mismatch", stored, "Couldn't unpack the update: "},
      {"no program at the top level", make_zip({{"bin/vornelo-pdf", "x"}, {"a.dll", "y"}}),
       "The update package has no vornelo-pdf."},
  };
  // One snapshot serves all rows, because each refused package must leave the folder exactly as
  // the row before it did.
  const auto before = tree(app);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = apply_portable_update(c.package, target);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(c.prefix)) << result.error();
    EXPECT_EQ(tree(app), before);
  }
}

// The folder and the running executable are both required, and each has its own message when it is
// missing.
TEST_F(PortableUpdate, NoProgramFolderOrExecutable) {
  auto a = apply_portable_update(make_zip({{"vornelo-pdf", "x"}}), {std::nullopt, app / "vornelo-pdf"});
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "Couldn't find the app folder.");
  auto b = apply_portable_update(make_zip({{"vornelo-pdf", "x"}}), {app, std::nullopt});
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), "Couldn't find the running app.");
}

// The packaged "vornelo-pdf" is installed under the name of the running executable, here
// "my-copy", so a copy the user renamed keeps its name.
TEST_F(PortableUpdate, TheProgramTakesTheRunningExecutablesNameAndATakenOldName) {
  fs::rename(app / "vornelo-pdf", app / "my-copy");
  target.running_exe = app / "my-copy";
  // An earlier leftover that can't be deleted (a non-empty folder).
  write_bytes(app / "my-copy.old" / "stuck", "x");
  auto exe = apply_portable_update(make_zip({{"vornelo-pdf", "new exe"}}), target);
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_EQ(*exe, app / "my-copy");
  EXPECT_EQ(read_bytes(app / "my-copy"), "new exe");
  // "my-copy.old" is taken by a folder that can't simply be removed, so the old program moves to
  // the next free name, with a number before ".old".
  EXPECT_EQ(read_bytes(app / "my-copy.1.old"), "old exe");
  // The packaged name must not appear as a second program beside the renamed one.
  EXPECT_FALSE(fs::exists(app / "vornelo-pdf"));
}

TEST_F(PortableUpdate, InstallStartsTheNewProgramAndEndsThisOne) {
  FakeApp app_handle;
  bool released = false;
  // The install finds this callback through the app's managed state and calls it to give up the
  // single-instance lock.
  app_handle.state().manage(std::make_shared<InstanceLockRelease>(InstanceLockRelease{[&] { released = true; }}));
  fs::path started;
  std::vector<std::string> args;
  bool released_before_start = false;
  Launcher launch = [&](const fs::path& exe, const std::vector<std::string>& a) -> std::expected<void, std::string> {
    started = exe;
    args = a;
    // Records whether the lock was already free at the moment of the launch. A new program started
    // earlier could find the lock still held by this one.
    released_before_start = released;
    return {};
  };
  auto ok = install_portable_update(app_handle, make_zip({{"vornelo-pdf", "new exe"}}), target, launch);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(started, app / "vornelo-pdf");
  // The new program gets this process's id, so it can wait for this one to end.
  EXPECT_EQ(args, (std::vector<std::string>{"--portable-relaunch", std::to_string(::getpid())}));
  EXPECT_TRUE(released_before_start);
  EXPECT_EQ(app_handle.exit_code, 0);

  FakeApp second;
  Launcher fails = [](const fs::path&, const std::vector<std::string>&) -> std::expected<void, std::string> {
    return std::unexpected("No such file or directory (os error 2)");
  };
  // The launch fails after the swap is done. The new files stay in place, the error asks the user
  // to start the program by hand, and this process must not exit. This app manages no lock
  // callback, and the install copes without one.
  auto failed = install_portable_update(second, make_zip({{"vornelo-pdf", "newer exe"}}), target, fails);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "Updated, but couldn't restart Vornelo PDF (No such file or directory (os error 2)). Start it again "
            "from the stick.");
  // The fake keeps -1 as long as no exit was requested.
  EXPECT_EQ(second.exit_code, -1) << "the program keeps running";
  EXPECT_EQ(read_bytes(app / "vornelo-pdf"), "newer exe");
}

TEST_F(PortableUpdate, AnInstalledCopyRemovesWhatItReplacedAtOnce) {
  FakeApp app_handle;
  std::vector<std::string> args;
  Launcher launch = [&](const fs::path&, const std::vector<std::string>& a) -> std::expected<void, std::string> {
    args = a;
    return {};
  };
  // Without the marker the folder looks like an installed copy, and the expected tree below leaves
  // it out too.
  fs::remove(app / "portable");
  auto ok = install_installed_update(app_handle, make_zip({{"vornelo-pdf", "new exe"}, {"libvornelo-shell.so", "s2"}}),
                                     target, launch);
  ASSERT_TRUE(ok) << ok.error();
  // An exact match, so no ".old" file, record or staging folder may remain. An installed copy
  // doesn't leave them for the next start as a portable one does.
  EXPECT_EQ(tree(app), (std::map<std::string, std::string>{{"Data/prefs.json", "user prefs"},
                                                           {"libvornelo-shell.so", "s2"},
                                                           {"vornelo-pdf", "new exe"}}));
  EXPECT_EQ(args.size(), 2u);
  EXPECT_EQ(app_handle.exit_code, 0);
}

// The script writes its two arguments to a file beside itself, which shows that they arrive
// separately and in order.
TEST(SpawnDetached, StartsAProgramAndReportsOneThatCantStart) {
  TempDir dir;
  const auto script = dir / "child.sh";
  write_bytes(script, "#!/bin/sh\necho \"$1 $2\" > \"$(dirname \"$0\")/ran\"\n");
  ::chmod(script.c_str(), 0755);
  ASSERT_TRUE(spawn_detached(script, {"--portable-relaunch", "42"}));
  // The child is detached, so the test polls for its file, for at most 200 rounds of 10 ms. The
  // shell creates the file before echo fills it, so a further 20 ms pass before the content is
  // read.
  for (int i = 0; i < 200 && !fs::exists(dir / "ran"); ++i) ::usleep(10000);
  ::usleep(20000);
  EXPECT_EQ(read_bytes(dir / "ran"), "--portable-relaunch 42\n");
  // A program that can't be started has to be reported to the caller, with the system's error
  // number, and not fail unseen in the child. The install relies on this to keep the running
  // program open.
  auto missing = spawn_detached(dir / "nothing-here", {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace vno
