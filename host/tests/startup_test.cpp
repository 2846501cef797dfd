// Start-up: the web-engine check, the setup step against a fake shell, and
// the real program's exit paths run as a child process.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "prefs.hpp"
#include "startup.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace vno {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// --- the web-engine check ----------------------------------------------------------

TEST(WebEngineCheck, OnlyAPortableCopyWithoutOverrideLooksAndNeedsARealVersion) {
  // `ok` is the verdict wanted and `probed` says whether the probe may be called at all.
  struct Case {
    const char* name;
    bool portable;
    bool override_set;
    std::optional<std::string> version;
    bool ok;
    bool probed;
  };
  const Case cases[] = {
      {"installed copy is never checked", false, false, std::nullopt, true, false},
      {"override set, even empty, skips the probe", true, true, std::nullopt, true, false},
      {"engine present", true, false, "2.50.6", true, true},
      {"engine missing", true, false, std::nullopt, false, true},
      {"empty version", true, false, "", false, true},
      {"zero version", true, false, "0.0.0", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool probed = false;
    // The probe notes that it was called and hands back the row's version, so one row can check
    // both the verdict and the path taken to it.
    EngineProbe probe = [&] {
      probed = true;
      return c.version;
    };
    EXPECT_EQ(web_engine_ok(c.portable, c.override_set, probe), c.ok);
    // The verdict alone isn't enough: a skipped probe and an engine that was found both give true.
    EXPECT_EQ(probed, c.probed);
  }
}

TEST(AutomationPrintTarget, OnlyAnAutomatedRunPrintsToAFile) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<fs::path> want;
  };
  const std::optional<fs::path> none;
#ifdef VNO_AUTOMATION
  // Builds without VNO_AUTOMATION run the same rows but expect no target from any of them, so the
  // switches must have no effect there.
  const std::optional<fs::path> file = fs::path("/tmp/out.pdf");
#else
  const std::optional<fs::path> file = none;
#endif
  // The last row puts the print switch at index 0, the program's name. Only `--automation` is left
  // as a real argument, so no target is expected.
  const Case cases[] = {
      {"with --automation", {"vornelo-pdf", "--automation", "--print-to=/tmp/out.pdf", "a.pdf"}, file},
      {"in either order", {"vornelo-pdf", "--print-to=/tmp/out.pdf", "--automation"}, file},
      {"never without --automation", {"vornelo-pdf", "--print-to=/tmp/out.pdf"}, none},
      {"an empty target is none", {"vornelo-pdf", "--automation", "--print-to="}, none},
      {"the program's own name is no switch", {"--print-to=/tmp/out.pdf", "--automation"}, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(automation_print_target(c.args), c.want);
  }
}

TEST(WebEngineCheck, TheRealProbeFindsTheInstalledEngine) {
  auto version = probe_webkitgtk();
  // This needs WebKitGTK on the machine running the test. The assertion stops the test before an
  // empty optional is dereferenced.
  ASSERT_TRUE(version.has_value());
  EXPECT_TRUE(version->starts_with("2.")) << *version;
}

TEST(WebEngineCheck, TheMessageSaysWhatIsMissingAndHowToInstallIt) {
  std::string text = missing_engine_text();
  EXPECT_NE(text.find("isn't installed"), std::string::npos);
  // The newlines on both sides pin the command to a line of its own, with nothing else to pick up
  // when it is copied.
  EXPECT_NE(text.find("\nsudo apt install libwebkit2gtk-4.1-0\n"), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_TRUE(text.ends_with("Start Vornelo PDF again once it's installed."));
}

// --- the setup step ------------------------------------------------------------------

// The setup step's view of the shell; jobs run at once, windows are recorded.
class FakeShell : public ShellApp {
 public:
  FakeShell() : context_(generate_context({})) {}

  void emit(std::string_view, const json&) override {}
  void request_exit(int) override {}
  void run_serial(std::function<void()> job) override { job(); }
  void run_task(std::function<void()> job) override { job(); }
  const AppContext& context() const override { return context_; }
  std::expected<void, std::string> build_window(
      const WindowConfig& window, const std::optional<fs::path>& webview_data) override {
    // The label is recorded before the failure is decided, so a window that couldn't be built
    // still counts as an attempt.
    built.push_back(window.label);
    data.push_back(webview_data);
    if (fail_window) return std::unexpected(std::string("the webview could not be created"));
    return {};
  }

  // Public so that a test can change the configuration before setup_app reads it through
  // context(), as the row without windows does.
  AppContext context_;
  std::vector<std::string> built;
  std::vector<std::optional<fs::path>> data;
  bool fail_window = false;
};

// The background tasks started by the setup step keep a reference to the
// application for the life of the process, so each fake lives as long.
FakeShell& new_shell() { return *new FakeShell(); }

class SetupStep : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied before setenv, which may invalidate the pointer getenv returned. An
    // unset variable leaves `saved_` empty, which TearDown tells apart from one set to an empty
    // string.
    if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
    setenv("XDG_DATA_HOME", (dir_.path() / "share").c_str(), 1);
  }
  void TearDown() override {
    if (saved_)
      setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
  }
  TempDir dir_;
  std::optional<std::string> saved_;
};

TEST_F(SetupStep, BuildsTheMainWindowThenManagesThePreferencesOfTheDataFolder) {
  auto& shell = new_shell();
  // The folder setup is expected to use: XDG_DATA_HOME from SetUp, then the application's
  // identifier.
  fs::path data = dir_.path() / "share" / std::string(app_identifier());
  testing::write_bytes(data / "prefs.json", R"({"usage_stats": false})");

  auto done = setup_app(shell);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(shell.built, std::vector<std::string>{"main"});
  // An installed copy leaves the webview in the shell's default folders.
  EXPECT_EQ(shell.data, std::vector<std::optional<fs::path>>{std::nullopt});
  auto prefs = shell.state().get<PrefsStore>();
  // Stops here when nothing is managed, since the next lines dereference the pointer.
  ASSERT_NE(prefs, nullptr);
  EXPECT_EQ(prefs->path(), data / "prefs.json");
  EXPECT_FALSE(prefs->get().usage_stats);
}

TEST_F(SetupStep, FailuresStopBeforeAnythingIsManaged) {
  struct Case {
    const char* name;
    bool blocked_data;
    bool no_windows;
    bool fail_window;
    std::string error_start;
    std::size_t windows_built;
  };
  // The last row expects one window because FakeShell records the attempt it then refuses. The
  // other two must fail before build_window is called.
  const Case cases[] = {
      {"data folder blocked by a file", true, false, false, "Couldn't create ", 0},
      {"no window in the configuration", false, true, false, "app.json has no main window", 0},
      {"the window can't be built", false, false, true, "the webview could not be created", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row has its own home, because the first one leaves a file where later rows need a
    // folder. The variable is set again in the next row, and TearDown restores it at the end.
    TempDir home;
    setenv("XDG_DATA_HOME", (home.path() / "share").c_str(), 1);
    // With a regular file at `share`, no folder can be created beneath it, whatever the user's
    // permissions.
    if (c.blocked_data) testing::write_bytes(home.path() / "share", "a file where a folder should be");
    auto& shell = new_shell();
    if (c.no_windows) shell.context_.config.windows.clear();
    shell.fail_window = c.fail_window;

    auto done = setup_app(shell);
    ASSERT_FALSE(done.has_value());
    EXPECT_TRUE(done.error().starts_with(c.error_start)) << done.error();
    // The text must also name the path, so the user can tell which file is in the way.
    if (c.blocked_data)
      EXPECT_NE(done.error().find((home.path() / "share").string()), std::string::npos) << done.error();
    EXPECT_EQ(shell.built.size(), c.windows_built);
    EXPECT_EQ(shell.state().get<PrefsStore>(), nullptr);
  }
}

// --- the real program's exit paths ------------------------------------------------------

struct Outcome {
  // Stays -1 when the pipe or the spawn fails, a value no real exit status (0 to 255) can be
  // mistaken for.
  int code = -1;
  std::string err;
};

bool on_path(const char* program) {
  // Looks in three fixed folders and not in PATH, though run_child finds a bare program name
  // through PATH.
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"})
    if (access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
  return false;
}

// Runs a program with the environment given (each "NAME=value"; a bare
// "NAME" removes it) and its standard error captured.
Outcome run_child(const std::vector<std::string>& argv, const std::vector<std::string>& env_changes,
                  const fs::path& cwd) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    // Whole names are compared, so a change to DISPLAY leaves WAYLAND_DISPLAY alone.
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    // A change without "=" makes find return npos, and substr then yields the whole text as the
    // name.
    for (const auto& change : env_changes)
      if (change.substr(0, change.find('=')) == name) replaced = true;
    if (!replaced) env.push_back(entry);
  }
  // Only changes with a "=" are added back. "NAME=" therefore sets an empty value, while "NAME"
  // leaves the variable unset. When both are given, the inherited entry is dropped and the empty
  // value is what the child sees.
  for (const auto& change : env_changes)
    if (change.find('=') != std::string::npos) env.push_back(change);

  // These arrays borrow the characters of `argv` and `env`, so neither may change until the spawn
  // is done. Each ends in a null pointer, as exec requires.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in the order added. Input and output go to /dev/null, so only
  // standard error reaches the pipe.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  // Changes the folder in the child only; the test process keeps its own.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  // A bare name such as "xvfb-run" is searched for in PATH, while a name with a slash is used as
  // it stands. Failure comes back as the return value, not through errno.
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end before reading, or read would never report the end of the
  // stream and the loop would hang.
  close(pipe_fds[1]);
  Outcome out;
  if (rc == 0) {
    // The pipe is drained before waitpid. The other way round, a child that filled the pipe would
    // block on its write while the parent waited for it to exit.
    char buf[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) out.err.append(buf, static_cast<std::size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    // A signal is reported the way a shell does it: a child ended by signal 11 gives 139.
    out.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  close(pipe_fds[0]);
  return out;
}

// A copy of the built program in a folder of its own, with a home whose
// data and runtime folders are temporary too.
class ProgramCopy : public ::testing::Test {
 protected:
  // The tests add files beside the program and delete one of its libraries, so they work on a copy
  // and leave the build folder as it was.
  void SetUp() override {
    fs::create_directories(dir_.path() / "prog");
    for (const char* f : {"vornelo-pdf", "libvornelo-shell.so", "libvornelo-notice.so"})
      fs::copy_file(fs::path(VNO_PROGRAM_DIR) / f, dir_.path() / "prog" / f);
    fs::create_directories(dir_.path() / "home" / "run");
    // The XDG rules want the runtime folder open to its owner alone, so the default permissions
    // are replaced with 0700.
    fs::permissions(dir_.path() / "home" / "run", fs::perms::owner_all);
  }
  fs::path prog() const { return dir_.path() / "prog"; }
  // The last entry is a bare name, so run_child removes an override inherited from the developer's
  // environment. A test that wants it set appends "NAME=" after this list.
  std::vector<std::string> home_env() const {
    fs::path home = dir_.path() / "home";
    return {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
            "XDG_CONFIG_HOME=" + (home / "config").string(), "XDG_CACHE_HOME=" + (home / "cache").string(),
            "XDG_RUNTIME_DIR=" + (home / "run").string(), "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"};
  }
  TempDir dir_;
};

TEST_F(ProgramCopy, APortableCopyWhoseDataCantBeCreatedEndsWith101AndSaysWhy) {
  if (!on_path("xvfb-run")) GTEST_SKIP() << "needs xvfb-run for a display";
  testing::write_bytes(prog() / "portable", "");
  testing::write_bytes(prog() / "Data", "a file where the data folder should be");
  // With -a, xvfb-run picks a free display number, so runs side by side don't collide. It passes
  // on the program's exit code.
  auto out = run_child({"xvfb-run", "-a", (prog() / "vornelo-pdf").string()}, home_env(), prog());
  EXPECT_EQ(out.code, 101) << out.err;
  EXPECT_NE(out.err.find("Couldn't create " + (prog() / "Data").string() + ": "), std::string::npos)
      << out.err;
  // Nothing got as far as a window or the webview's folders.
  EXPECT_TRUE(fs::is_regular_file(prog() / "Data"));
}

TEST_F(ProgramCopy, ShellFailuresEndWith101AndTheirText) {
  struct Case {
    const char* name;
    bool remove_shell;
    bool portable;
    std::vector<std::string> env;
    std::string text;
  };
  // The rows share one program copy and their changes add up, so their order matters. The first
  // needs the shell library in place; the second deletes it, and it is still gone in the third.
  const Case cases[] = {
      {"no display to open the window on", false, false, {"DISPLAY", "WAYLAND_DISPLAY"},
       "error while running Vornelo PDF: failed to initialize GTK"},
      {"the shell module is missing", true, false, {}, "error while running Vornelo PDF: "},
      {"portable, engine check overridden, shell missing", true, true,
       {"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER="}, "libvornelo-shell.so"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In the third row the file is already gone; fs::remove then returns false and doesn't throw.
    if (c.remove_shell) fs::remove(prog() / "libvornelo-shell.so");
    if (c.portable) testing::write_bytes(prog() / "portable", "");
    auto env = home_env();
    env.insert(env.end(), c.env.begin(), c.env.end());
    auto out = run_child({(prog() / "vornelo-pdf").string()}, env, prog());
    EXPECT_EQ(out.code, 101) << out.err;
    EXPECT_NE(out.err.find(c.text), std::string::npos) << out.err;
  }
}

// --- the message box of a portable copy without the web engine ----------------------------

using NoticeAsk = int (*)(const char*, const char*, const char*);

NoticeAsk load_notice() {
  // RTLD_NOW resolves every symbol at load, so an unmet dependency shows up here as null. The
  // library is never closed, because the returned function lives in it.
  void* lib = dlopen((fs::path(VNO_PROGRAM_DIR) / std::string(notice_module_name)).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) return nullptr;
  // A missing symbol also gives null, so callers need one check for both failures.
  return reinterpret_cast<NoticeAsk>(dlsym(lib, std::string(notice_entry_symbol).c_str()));
}

// When started as the child of NoticeModule (below), this executable only
// shows the box, under the display it was given, and exits with 10 + the
// answer; it runs before any test does.
[[maybe_unused]] const bool notice_child = [] {
  // An ordinary test run leaves here and goes on to main.
  if (!std::getenv("VNO_NOTICE_CHILD")) return false;
  auto ask = load_notice();
  // 98 keeps a module that failed to load apart from the script's 99 and from the answers. _Exit
  // ends the process without reaching main.
  if (!ask) std::_Exit(98);
  int answer = ask("Vornelo PDF", missing_engine_text().c_str(), std::string(engine_page).c_str());
  // The offset keeps answers clear of common exit codes: -1 becomes 9 and 0 becomes 10.
  std::_Exit(10 + answer);
}();

TEST(NoticeModule, WithoutADisplayItDeclinesSoTheTextGoesToStderr) {
  // Loaded before the fork, so a missing module fails in the parent, where the assertion can
  // report it.
  auto ask = load_notice();
  ASSERT_NE(ask, nullptr);
  // Decided in a child: GTK may only be set up once per process.
  pid_t pid = fork();
  // The child turns the expected -1 into exit code 0 and must leave through _Exit, or it would
  // carry on as a second copy of the test program.
  if (pid == 0) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    std::_Exit(ask("Vornelo PDF", "text", "https://example.invalid/") == -1 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // WIFEXITED comes first so that a child ended by a signal can't pass as a success.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(NoticeModule, ShowsAMessageBoxThatAnswersNoWhenDismissed) {
  if (!on_path("xvfb-run") || !on_path("xdotool")) GTEST_SKIP() << "needs xvfb-run and xdotool";
  std::error_code ec;
  // The link gives this executable's full path, which still works after run_child changes folder.
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  ASSERT_FALSE(ec);
  TempDir dir;
  // The box must come up titled "Vornelo PDF" (else 99); Escape dismisses it.
  const std::string script =
      "\"$0\" >/dev/null & child=$!; i=0; "
      "until xdotool search --onlyvisible --name '^Vornelo PDF$' >/dev/null 2>&1; do "
      "i=$((i+1)); if [ $i -ge 100 ]; then kill $child; exit 99; fi; sleep 0.1; done; "
      "xdotool search --onlyvisible --name '^Vornelo PDF$' windowfocus --sync key Escape >/dev/null 2>&1; "
      "wait $child";
  // The word after the script becomes `$0`, so the script starts this executable again, and
  // VNO_NOTICE_CHILD makes it show the box instead of running tests. The script polls up to 100
  // times, 0.1 seconds apart, and its closing `wait` passes on the box's exit code.
  auto out = run_child({"xvfb-run", "-a", "sh", "-c", script, self.string()},
                       {"VNO_NOTICE_CHILD=1", "HOME=" + dir.path().string()}, dir.path());
  // 10 + 0: the box was shown and the answer was No, so nothing was opened.
  EXPECT_EQ(out.code, 10) << out.err;
}

}  // namespace
}  // namespace vno
