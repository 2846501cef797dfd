#pragma once
// The start-up sequence, the setup step the shell runs when its loop starts,
// and what passes between the executable and the shell module it loads.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "config.hpp"

namespace vno {

// The start-up sequence over the program's packed front end; returns the
// process's exit code (0 or 101).
int run(int argc, char** argv, std::span<const PackedAsset> assets);

// --- the shell module ------------------------------------------------------

// The executable links no GTK or WebKit: it loads the shell from this module,
// beside itself, so it can still speak on a machine without the web engine.
inline constexpr std::string_view shell_module_name = "libvornelo-shell.so";
inline constexpr std::string_view shell_entry_symbol = "vno_shell_main";
// A GTK-only module that shows the "web engine missing" message box.
inline constexpr std::string_view notice_module_name = "libvornelo-notice.so";
inline constexpr std::string_view notice_entry_symbol = "vno_notice_ask";

// Everything start-up hands the shell, in one value.
struct ShellStart {
  AppContext context;                      // the identifier already final
  std::vector<std::string> args;           // the whole command line, program path first
  std::optional<std::filesystem::path> cwd;
  std::vector<std::string> launch_files;   // put under management as LaunchFiles
  bool automation = false;                 // --automation, in builds that allow it
  // --print-to=<file> with --automation: the webview's prints go to this PDF
  // file instead of the print dialog, so tests can read what was printed.
  std::optional<std::filesystem::path> print_to;
  // A render node the webview can draw with; without one it takes WebKit's
  // CPU paths.
  bool gpu = true;
  // Whether start-up asked the engine for the system allocator in this
  // process (platform/window_allocator.hpp), to be taken back before the
  // engine starts its own processes.
  bool engine_allocator_env_set = false;
};

// The --print-to=<file> target of an automated run; none without --automation
// or in builds that don't allow automation.
std::optional<std::filesystem::path> automation_print_target(const std::vector<std::string>& args);

// The shell module's entry: builds the application and runs its loop.
// Returns the loop's exit code, or -1 with `error` set when the application
// can't be built or its setup step fails.
using ShellEntry = int (*)(ShellStart& start, std::string& error);

// The running application as the setup step sees it.
class ShellApp : public App {
 public:
  virtual const AppContext& context() const = 0;
  // Creates the main window from its configuration entry; `webview_data` is
  // the webview's own data folder (a portable copy's) or none for the
  // shell's default folders.
  virtual std::expected<void, std::string> build_window(
      const WindowConfig& window, const std::optional<std::filesystem::path>& webview_data) = 0;
};

// Data folder, main window, preferences, background tasks. The error text
// ends start-up with exit code 101.
std::expected<void, std::string> setup_app(ShellApp& app);

// --- the web-engine check of a portable copy -------------------------------

inline constexpr std::string_view engine_override_env = "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
inline constexpr std::string_view engine_package = "libwebkit2gtk-4.1-0";
inline constexpr std::string_view engine_page = "https://webkitgtk.org/";

// The engine's version ("2.50.6"), or none when it isn't installed.
using EngineProbe = std::function<std::optional<std::string>()>;
// The real probe: loads WebKitGTK 4.1 and asks it for its version.
std::optional<std::string> probe_webkitgtk();

// True when the copy may go on: an installed copy, the override variable set
// (to any value), or an engine whose version isn't empty or 0.0.0.
bool web_engine_ok(bool portable, bool override_set, const EngineProbe& probe);

// The message box's text, in the words of a Linux user.
std::string missing_engine_text();

}  // namespace vno
