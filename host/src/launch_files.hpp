#pragma once
// PDF paths named on the command line or by a later launch of the program.
#include <filesystem>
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
  // Moves the list out; later calls get an empty list.
  std::vector<std::string> take();

 private:
  std::mutex mutex_;
  std::vector<std::string> files_;
};

// The command `get_launch_files`: a JSON array of strings.
Reply cmd_get_launch_files(const Call& call);

// The hand-over a later launch sends the running copy: the working folder
// and every argument (program path first), each field ended by NUL, since a
// Linux file name may hold any other byte.
struct Handover {
  std::string cwd;
  std::vector<std::string> args;
};
std::string encode_handover(std::string_view cwd, std::span<const std::string> args);
std::optional<Handover> decode_handover(std::string_view bytes);
// The PDF paths a hand-over names, resolved against its working folder (an
// empty one leaves relative paths relative).
std::vector<std::string> handover_pdf_paths(const Handover& handover);

}  // namespace vno
