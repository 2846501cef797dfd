#pragma once
// PDF paths named on the command line or by a later launch of the program.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch.hpp"

namespace vno {

namespace fs = std::filesystem;

// Every argument after the program path that names an existing PDF file
// (by its ".pdf" extension, any case), joined to `cwd` when relative.
// Options (leading "-") and names that aren't UTF-8 are skipped.
std::vector<std::string> collect_launch_files(std::span<const std::string> args,
                                              const std::optional<fs::path>& cwd);
bool is_pdf_file(const fs::path& path);

// Managed state: the start-up list, handed out once.
class LaunchFiles {
 public:
  explicit LaunchFiles(std::vector<std::string> files = {});
  // Moves the list out; later calls get an empty list. The first call runs
  // the hook set by `when_taken`, outside the lock.
  std::vector<std::string> take();
  // The list as it stands, left in place.
  std::vector<std::string> waiting() const;
  // `hook` runs once, on the thread of the first `take`.
  void when_taken(std::function<void()> hook);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> files_;
  std::function<void()> taken_hook_;
};

// Managed state: the files later launches handed over, kept until the page
// takes them. An event alone is lost while the window starts or the page
// reloads, when no page listens; the event only says that files wait.
class LaterFiles {
 public:
  void add(std::span<const std::string> paths);
  std::vector<std::string> take();

 private:
  std::mutex mutex_;
  std::vector<std::string> files_;
};

// The command `take_later_files`: the waiting files as a JSON array of
// strings, each handed out once.
Reply cmd_take_later_files(const Call& call);

// The script the page gets at document start while the launch files are
// still waiting: it defines `window.__VNO_LAUNCH_FILES__` as a frozen array
// of the paths, in our own page's top frame only, so the page knows before
// its first render that it opens files instead of showing Home. A path is
// outside input: it is written as ASCII-only JSON, which no name can break
// out of.
std::string launch_files_script(std::span<const std::string> files);

// The command `get_launch_files`: a JSON array of strings.
Reply cmd_get_launch_files(const Call& call);

// The hand-over a later launch sends the running copy: the working folder,
// the desktop's activation token (empty when it gave none) and every
// argument (program path first), each field ended by NUL, since a Linux file
// name may hold any other byte.
struct Handover {
  std::string cwd;
  std::vector<std::string> args;
  // Lets the running copy bring its window forward: focus-stealing
  // prevention and Wayland compositors only raise a window for the launch
  // the user started.
  std::string activation_token;
};
std::string encode_handover(std::string_view cwd, std::span<const std::string> args,
                            std::string_view activation_token = {});
std::optional<Handover> decode_handover(std::string_view bytes);
// The token the desktop gave this launch: Wayland's activation token, else
// the X11 start-up id; empty when there is neither.
std::string launch_activation_token(
    const std::function<std::optional<std::string>(const char*)>& env);
// The PDF paths a hand-over names, resolved against its working folder (an
// empty one leaves relative paths relative).
std::vector<std::string> handover_pdf_paths(const Handover& handover);

}  // namespace vno
