/*
 * Checks, on real temporary folders and real child processes, how the host tells a portable copy
 * from an installed one, picks and creates its data folder, and tidies up after an update. The
 * folder tests build files under a TempDir, call one function and look at what is left on disk;
 * the portable_info tests go through the command dispatcher instead. The waiting tests fork a
 * sleeper, pass its id in the relaunch arguments and time the call, with bounds wide enough for a
 * slow machine. Tests that change the environment restore it, since the whole program shares it.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "dispatch.hpp"
#include "platform/process_wait.hpp"
#include "portable.hpp"
#include "portable_update.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using vno::testing::TempDir;
using vno::testing::write_bytes;

// The marker must be a regular file named exactly "portable"; its content doesn't matter. Links
// are followed, so a link counts by what it finally points at, and a dangling one counts as no
// marker. The "other case" row needs a file system that tells upper from lower case.
TEST(PortableMarker, Table) {
  struct Case {
    const char* name;
    void (*make)(const fs::path& dir);
    bool portable;
  };
  const Case cases[] = {
      {"empty file", [](const fs::path& d) { write_bytes(d / "portable", ""); }, true},
      {"file with content", [](const fs::path& d) { write_bytes(d / "portable", "yes"); }, true},
      {"folder", [](const fs::path& d) { fs::create_directory(d / "portable"); }, false},
      {"link to a file",
       [](const fs::path& d) {
         write_bytes(d / "target", "");
         fs::create_symlink(d / "target", d / "portable");
       },
       true},
      {"link to a folder",
       [](const fs::path& d) {
         fs::create_directory(d / "target");
         fs::create_symlink(d / "target", d / "portable");
       },
       false},
      {"dangling link", [](const fs::path& d) { fs::create_symlink(d / "nowhere", d / "portable"); }, false},
      {"portable.txt", [](const fs::path& d) { write_bytes(d / "portable.txt", ""); }, false},
      {"other case", [](const fs::path& d) { write_bytes(d / "Portable", ""); }, false},
      {"nothing", [](const fs::path&) {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each row, so a marker made by one case can't make the next one look
    // portable.
    TempDir dir;
    c.make(dir.path());
    EXPECT_EQ(vno::portable_marker_in(dir.path()), c.portable);
  }
  // An unknown program folder counts as not portable rather than as an error.
  EXPECT_FALSE(vno::portable_marker_in(std::nullopt));
}

TEST(RunningExe, ReadsTheProcessLink) {
  ASSERT_TRUE(vno::running_exe().has_value());
  EXPECT_TRUE(vno::running_exe()->is_absolute());
  EXPECT_EQ(vno::app_folder(), vno::running_exe()->parent_path());
  // The same cached value on every call.
  EXPECT_EQ(&vno::running_exe(), &vno::running_exe());
  TempDir dir;
  EXPECT_EQ(vno::exe_from_link(dir / "no-link"), std::nullopt);
  // The target doesn't have to exist: the text of the link comes back as the path. A link that
  // can't be read gives nullopt.
  fs::create_symlink("/opt/x/vornelo-pdf", dir / "exe");
  EXPECT_EQ(vno::exe_from_link(dir / "exe"), fs::path("/opt/x/vornelo-pdf"));
}

// The inputs are tried in order: the portable folder, used as it is, then XDG_DATA_HOME plus the
// id, then HOME plus .local/share and the id. An empty or relative XDG_DATA_HOME is passed over as
// if unset. With no usable input the result is an error, not a guess such as the current folder.
TEST(ResolveDataDir, Table) {
  TempDir dir;
  const std::string root = dir.path().string();
  write_bytes(dir / "blocker", "a file where a folder should be");
  struct Case {
    const char* name;
    vno::DataDirInputs in;
    std::optional<fs::path> expected;
    // Compared only when no path is expected; rows that succeed leave it empty.
    std::string error;
  };
  // All rows share one temporary folder, so each row that succeeds uses its own root (home, home2,
  // home3). If two rows met in the same folder, the second would find it already made and its mode
  // check would prove nothing about creation.
  const Case cases[] = {
      {"portable: Data beside the program", {dir / "app/Data", root + "/xdg", root + "/home", "com.vornelo.pdf"},
       dir / "app/Data", ""},
      {"XDG_DATA_HOME", {std::nullopt, root + "/xdg", root + "/home", "com.vornelo.pdf"},
       dir / "xdg/com.vornelo.pdf", ""},
      {"empty XDG_DATA_HOME falls back to HOME", {std::nullopt, "", root + "/home", "com.vornelo.pdf"},
       dir / "home/.local/share/com.vornelo.pdf", ""},
      {"relative XDG_DATA_HOME is ignored", {std::nullopt, "rel/xdg", root + "/home2", "com.vornelo.pdf"},
       dir / "home2/.local/share/com.vornelo.pdf", ""},
      {"no XDG_DATA_HOME", {std::nullopt, std::nullopt, root + "/home3", "id"}, dir / "home3/.local/share/id", ""},
      {"neither folder known", {std::nullopt, std::nullopt, std::nullopt, "id"}, std::nullopt, "unknown path"},
      {"empty HOME", {std::nullopt, std::nullopt, "", "id"}, std::nullopt, "unknown path"},
      {"file in the way", {dir / "blocker", std::nullopt, std::nullopt, "id"}, std::nullopt,
       "Couldn't create " + root + "/blocker: File exists"},
      {"file in the way of a parent", {dir / "blocker/Data", std::nullopt, std::nullopt, "id"}, std::nullopt,
       "Couldn't create " + root + "/blocker/Data: File exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = vno::resolve_data_dir(c.in);
    if (c.expected) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, *c.expected);
      EXPECT_TRUE(fs::is_directory(*r));
      struct stat st {};
      ASSERT_EQ(::stat(r->c_str(), &st), 0);
      // The mask drops the file type bits and keeps the permissions: 0700 gives the owner full
      // access and nobody else any.
      EXPECT_EQ(st.st_mode & 0777, 0700u) << "the folder holds snapshots of users' documents";
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// Mode 0700 applies only to a folder the call creates. One that is already there keeps its mode,
// here 0755, and its files.
TEST(ResolveDataDir, ExistingFolderIsLeftAsItIs) {
  TempDir dir;
  write_bytes(dir / "Data/prefs.json", "{}");
  fs::permissions(dir / "Data", fs::perms(0755));
  vno::DataDirInputs in{dir / "Data", std::nullopt, std::nullopt, "id"};
  // The second pass shows that resolving again gives the same path and still changes nothing.
  for (int i = 0; i < 2; ++i) {
    auto r = vno::resolve_data_dir(in);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, dir / "Data");
  }
  EXPECT_EQ(vno::testing::read_bytes(dir / "Data/prefs.json"), "{}");
  EXPECT_EQ(fs::status(dir / "Data").permissions(), fs::perms(0755));
}

// Eight threads race to create the same chain of missing folders, a/b/c/com.vornelo.pdf. A thread
// that finds a level already made by another must carry on, so losing the race can't be reported
// as a failure.
TEST(ResolveDataDir, ConcurrentFirstCallsAllSucceed) {
  TempDir dir;
  vno::DataDirInputs in{std::nullopt, (dir / "a/b/c").string(), std::nullopt, "com.vornelo.pdf"};
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      if (vno::resolve_data_dir(in)) ++ok;
    });
  // Joining comes before the count is read, and before the locals that the threads hold by
  // reference go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 8);
}

// Points XDG_DATA_HOME somewhere for one test and puts it back after.
class ScopedDataHome {
 public:
  explicit ScopedDataHome(const std::string& value) {
    // The old value is copied before setenv runs, because the pointer from getenv may stop being
    // valid once the variable changes.
    if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old;
    ::setenv("XDG_DATA_HOME", value.c_str(), 1);
  }
  ~ScopedDataHome() {
    if (old_)
      ::setenv("XDG_DATA_HOME", old_->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
  }

 private:
  // Holds nullopt when the variable was unset, which the destructor restores by unsetting it. A
  // variable that was set but empty goes back to empty.
  std::optional<std::string> old_;
};

// Sends one portable_info request through the dispatcher and returns the reply text. The callback
// writes to a local by reference, so it has to run before dispatch_command returns; if it doesn't
// run, the "<no reply>" text comes back and the caller's comparison fails.
std::string portable_info() {
  vno::testing::FakeApp app;
  vno::Request r;
  r.name = "portable_info";
  std::string reply = "<no reply>";
  EXPECT_TRUE(vno::dispatch_command(std::move(r), app, [&](vno::Reply x) {
    EXPECT_TRUE(x.ok());
    reply = x.data;
  }));
  return reply;
}

// The two halves expect different folders from one process, so the data folder has to be worked
// out again for each request and not remembered from the first.
TEST(PortableInfo, InstalledCopyReportsItsFolder) {
  TempDir dir;
  // As XDG_DATA_HOME this file makes it impossible to create the data folder below it. The command
  // must still reply with success and an empty data_dir.
  write_bytes(dir / "blocker", "");
  {
    ScopedDataHome home((dir / "share").string());
    EXPECT_EQ(portable_info(),
              R"({"portable":false,"data_dir":")" + (dir / "share/com.vornelo.pdf").string() + R"("})");
    EXPECT_TRUE(fs::is_directory(dir / "share/com.vornelo.pdf"));
  }
  {
    // A folder that can't be made still answers, with no folder.
    ScopedDataHome home((dir / "blocker").string());
    EXPECT_EQ(portable_info(), R"({"portable":false,"data_dir":""})");
  }
}

// Only the argument right after the first exact flag is read, as a decimal number that fits 32
// bits. 4294967295 is the largest that fits, and 4294967296 is refused rather than wrapped to 0. A
// bad value after the first flag ends the search, so "x" isn't rescued by the later "5".
TEST(RelaunchPid, Table) {
  using Args = std::vector<std::string>;
  struct Case {
    const char* name;
    Args args;
    std::optional<std::uint32_t> pid;
  };
  const Case cases[] = {
      {"plain", {"prog", "--portable-relaunch", "4242"}, 4242},
      {"leading plus", {"prog", "--portable-relaunch", "+17"}, 17},
      {"largest", {"prog", "--portable-relaunch", "4294967295"}, 4294967295u},
      {"too large", {"prog", "--portable-relaunch", "4294967296"}, std::nullopt},
      {"empty", {"prog", "--portable-relaunch", ""}, std::nullopt},
      {"lone plus", {"prog", "--portable-relaunch", "+"}, std::nullopt},
      {"minus", {"prog", "--portable-relaunch", "-5"}, std::nullopt},
      {"letters", {"prog", "--portable-relaunch", "12a"}, std::nullopt},
      {"space", {"prog", "--portable-relaunch", " 12"}, std::nullopt},
      {"flag last", {"prog", "a.pdf", "--portable-relaunch"}, std::nullopt},
      {"no flag", {"prog", "4242"}, std::nullopt},
      {"first flag counts", {"prog", "--portable-relaunch", "x", "--portable-relaunch", "5"}, std::nullopt},
      {"flag must match exactly", {"prog", "--portable-relaunch=5"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vno::relaunch_pid(c.args), c.pid);
  }
}

// Forks a child that sleeps for ms milliseconds and ends through _exit, which skips the exit
// handlers and buffered output it inherited from the test program. The caller has to reap it. A
// failed fork returns -1, so callers check for a positive id before using it: kill() with -1 would
// signal every process it may reach.
pid_t spawn_sleeper(int ms) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::usleep(static_cast<useconds_t>(ms) * 1000);
    ::_exit(0);
  }
  return pid;
}

// Nobody reaps the child during the wait, so it stays behind as a zombie once its 150 ms are over.
// The wait must notice the end all the same; a plain kill() probe would still find the zombie and
// run on to the 20 s limit.
TEST(WaitForPreviousInstance, ReturnsWhenTheProcessEnds) {
  using namespace std::chrono;
  pid_t child = spawn_sleeper(150);
  ASSERT_GT(child, 0);
  const auto start = steady_clock::now();
  vno::wait_for_previous_instance(std::vector<std::string>{"prog", "--portable-relaunch", std::to_string(child)},
                                  milliseconds(20000));
  const auto waited = steady_clock::now() - start;
  int status = 0;
  // With WNOHANG, waitpid returns the child's id only if it has already ended, and 0 while it
  // still runs. It also shows that the wait itself left the child for its parent to reap.
  EXPECT_EQ(::waitpid(child, &status, WNOHANG), child) << "returned before the process ended";
  EXPECT_LT(waited, seconds(10)) << "waited for the limit, not for the process";
}

// The child sleeps for 30 s, far past the 200 ms limit, so only the limit can end the wait. The
// child is then killed and reaped so that it doesn't outlive the test.
TEST(WaitForPreviousInstance, GivesUpAtTheLimit) {
  using namespace std::chrono;
  pid_t child = spawn_sleeper(30000);
  ASSERT_GT(child, 0);
  const auto start = steady_clock::now();
  vno::wait_for_previous_instance(std::vector<std::string>{"prog", "--portable-relaunch", std::to_string(child)},
                                  milliseconds(200));
  const auto waited = steady_clock::now() - start;
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the process should still run";
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  // The lower bound is a little under the 200 ms limit to allow for timer rounding; the upper one
  // still catches a wait for the child's full 30 s.
  EXPECT_GE(waited, milliseconds(150));
  EXPECT_LT(waited, seconds(10));
}

TEST(WaitForProcessExit, PollingFallbackWaitsAndGivesUp) {
  using namespace std::chrono;
  // A process that has ended but not been reaped still counts as running for
  // kill(), so the sleeper is reaped by a helper thread as soon as it ends.
  pid_t quick = spawn_sleeper(150);
  ASSERT_GT(quick, 0);
  std::thread reaper([quick] {
    int status = 0;
    ::waitpid(quick, &status, 0);
  });
  auto start = steady_clock::now();
  vno::platform::wait_for_process_exit_polling(quick, milliseconds(20000));
  // A non-fatal check on purpose: a fatal one would leave the test before the join, and destroying
  // a thread that is still joinable ends the whole program.
  EXPECT_LT(steady_clock::now() - start, seconds(10));
  reaper.join();

  // This child needs no helper thread: it outlives the 200 ms limit and is reaped only after the
  // kill below.
  pid_t slow = spawn_sleeper(30000);
  ASSERT_GT(slow, 0);
  start = steady_clock::now();
  vno::platform::wait_for_process_exit_polling(slow, milliseconds(200));
  EXPECT_GE(steady_clock::now() - start, milliseconds(150));
  ::kill(slow, SIGKILL);
  int status = 0;
  ::waitpid(slow, &status, 0);
}

// To kill(), 0 means the caller's own process group, and 4294967295 turned into a signed 32-bit id
// is -1, meaning every process. Both would seem to be running for the full 20 s. 2147483647 stays
// positive but belongs to no process.
TEST(WaitForPreviousInstance, NoSuchProcessOrGroupIdsReturnAtOnce) {
  using namespace std::chrono;
  // 0 and ids past the pid range must not be read as process groups.
  for (const char* pid : {"0", "4294967295", "2147483647"}) {
    SCOPED_TRACE(pid);
    const auto start = steady_clock::now();
    vno::wait_for_previous_instance(std::vector<std::string>{"prog", "--portable-relaunch", pid},
                                    milliseconds(20000));
    EXPECT_LT(steady_clock::now() - start, seconds(5));
  }
}

// The record as an update writes it: relative names, each ended by NUL.
std::string record_of(std::initializer_list<std::string_view> names) {
  std::string out;
  for (auto n : names) {
    // The NUL is added as a single character, since appending it as a string literal would add
    // nothing. The names "a.old" and "b" give 8 bytes, with a NUL after the last name too.
    out += n;
    out.push_back('\0');
  }
  return out;
}

// Deletion goes by the record, and each name in it is checked as well. Of the ten names listed
// here only the first three may go, together with the staging folder and the record itself.
TEST(CleanUpdateLeftovers, RemovesOnlyWhatTheUpdatesRecordLists) {
  TempDir outside;
  // Can be reached through the "outside" link made below, so following that link while deleting
  // would show up as a loss here.
  write_bytes(outside / "z.old", "user's old");

  TempDir app;
  const auto& a = app.path();
  write_bytes(a / "vornelo-pdf", "new program");
  write_bytes(a / "vornelo-pdf.old", "old program");
  write_bytes(a / "libvornelo-shell.so", "new");
  write_bytes(a / "libvornelo-shell.so.1.old", "older");
  write_bytes(a / "licenses/qpdf-LICENSE.txt", "new");
  write_bytes(a / "licenses/qpdf-LICENSE.txt.old", "old");
  write_bytes(a / ".update/vornelo-pdf", "staged");
  // The user's own files beside the program, twins and all.
  write_bytes(a / "thesis.pdf", "user");
  // Has a twin without ".old", just like a replaced program file. A rule that deleted by suffix or
  // by twin would take the user's draft.
  write_bytes(a / "thesis.pdf.old", "user's draft");
  write_bytes(a / "notes.old", "user");
  write_bytes(a / "Data/prefs.json.old", "{}");
  write_bytes(a / "report.pdf", "user");
  fs::create_directory_symlink(outside.path(), a / "outside");
  write_bytes(a / ".update-replaced",
              record_of({"vornelo-pdf.old", "libvornelo-shell.so.1.old", "licenses/qpdf-LICENSE.txt.old",
                         // Names no update writes: out of the folder, absolute, the data
                         // folder, through a link, not an ".old", normalised to another file.
                         "../z.old", "/etc/passwd.old", "Data/prefs.json.old", "outside/z.old", "report.pdf",
                         "licenses/../thesis.pdf.old"}) +
                  "notes.old");  // cut off: no NUL after it

  vno::clean_update_leftovers_in(a);

  for (const char* gone : {"vornelo-pdf.old", "libvornelo-shell.so.1.old", "licenses/qpdf-LICENSE.txt.old",
                           ".update", ".update-replaced"}) {
    SCOPED_TRACE(gone);
    // symlink_status looks at the entry itself, so a leftover dangling link would still count as
    // present.
    EXPECT_FALSE(fs::exists(fs::symlink_status(a / gone)));
  }
  for (const char* kept : {"vornelo-pdf", "libvornelo-shell.so", "licenses/qpdf-LICENSE.txt", "thesis.pdf",
                           "thesis.pdf.old", "notes.old", "Data/prefs.json.old", "report.pdf", "outside"}) {
    SCOPED_TRACE(kept);
    EXPECT_TRUE(fs::exists(fs::symlink_status(a / kept)));
  }
  EXPECT_TRUE(fs::exists(outside / "z.old"));
}

// Three clean-ups run on one folder: without a record, with a record while the lock is held, and
// after the lock is released. Only the last may delete anything.
TEST(CleanUpdateLeftovers, WithoutARecordOrWhileAnUpdateRunsNothingGoes) {
  TempDir app;
  const auto& a = app.path();
  write_bytes(a / "vornelo-pdf", "new program");
  write_bytes(a / "vornelo-pdf.old", "old program");
  vno::clean_update_leftovers_in(a);
  EXPECT_TRUE(fs::exists(a / "vornelo-pdf.old")) << "no record: no update of ours left it";

  write_bytes(a / ".update/vornelo-pdf", "being swapped in");
  write_bytes(a / ".update-replaced", record_of({"vornelo-pdf.old"}));
  {
    // Another copy is installing an update: its files are half swapped.
    auto busy = vno::lock_program_folder(a);
    // The lock is held until the end of this block. The clean-up runs in the same process and must
    // still find the folder taken, so the lock has to conflict between two holders within one
    // process.
    ASSERT_TRUE(busy);
    vno::clean_update_leftovers_in(a);
    EXPECT_TRUE(fs::exists(a / "vornelo-pdf.old"));
    EXPECT_TRUE(fs::exists(a / ".update/vornelo-pdf"));
  }
  vno::clean_update_leftovers_in(a);
  EXPECT_FALSE(fs::exists(a / "vornelo-pdf.old"));
  EXPECT_FALSE(fs::exists(a / ".update"));
}

// The staging folder is normally removed with all its content. When ".update" is a link, that
// removal must not reach the files in the folder it points to.
TEST(CleanUpdateLeftovers, AStagingLinkIsNotFollowed) {
  TempDir outside;
  write_bytes(outside / "precious.pdf", "user");
  TempDir app;
  fs::create_directory_symlink(outside.path(), app / ".update");
  vno::clean_update_leftovers_in(app.path());
  EXPECT_TRUE(fs::exists(outside / "precious.pdf"));
  // A missing folder is no error.
  vno::clean_update_leftovers_in(app / "missing");
}

}  // namespace
