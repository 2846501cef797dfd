#include "portable.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>

#include "config.hpp"
#include "portable_update.hpp"
#include "platform/env.hpp"
#include "platform/file_io.hpp"
#include "platform/process_wait.hpp"
#include "text.hpp"

namespace vno {

namespace {

constexpr std::string_view relaunch_flag = "--portable-relaunch";

// Path text for messages: bytes that aren't UTF-8 show as U+FFFD.
std::string display_path(const fs::path& p) { return text::to_valid_utf8(p.native()); }

// Creates `dir` and its missing parents with mode 0700: the folder holds
// recovery snapshots of users' documents. An existing folder is success, also
// when another thread made it a moment ago.
std::expected<void, int> make_private_dirs(const fs::path& dir) {
  fs::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (part.empty() || part == partial.root_path() || part == "/") continue;
    if (::mkdir(partial.c_str(), 0700) == 0) continue;
    int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(partial.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      return std::unexpected(EEXIST);
    }
    return std::unexpected(err);
  }
  return {};
}

// No folder on the way to `relative` is a link: one could lead out of the folder.
bool no_link_on_the_way(const fs::path& folder, const fs::path& relative) {
  fs::path at = folder;
  std::error_code ec;
  for (auto it = relative.begin(); it != relative.end(); ++it) {
    if (std::next(it) == relative.end()) break;
    at /= *it;
    if (fs::symlink_status(at, ec).type() != fs::file_type::directory) return false;
  }
  return true;
}

}  // namespace

std::optional<fs::path> exe_from_link(const fs::path& link) {
  std::error_code ec;
  fs::path target = fs::read_symlink(link, ec);
  if (ec || target.empty()) return std::nullopt;
  return target;
}

const std::optional<fs::path>& running_exe() {
  static const std::optional<fs::path> exe = exe_from_link("/proc/self/exe");
  return exe;
}

const std::optional<fs::path>& app_folder() {
  static const std::optional<fs::path> folder = []() -> std::optional<fs::path> {
    auto exe = exe_from_link("/proc/self/exe");
    if (!exe || !exe->has_parent_path() || exe->parent_path() == *exe) return std::nullopt;
    return exe->parent_path();
  }();
  return folder;
}

bool portable_marker_in(const std::optional<fs::path>& folder) {
  if (!folder) return false;
  std::error_code ec;
  auto st = fs::status(*folder / "portable", ec);
  if (ec) return false;
  return fs::exists(st) && !fs::is_directory(st);
}

bool is_portable() {
  static const bool portable = portable_marker_in(app_folder());
  return portable;
}

std::optional<fs::path> portable_data_dir() {
  if (!is_portable()) return std::nullopt;
  return *app_folder() / "Data";
}

std::expected<fs::path, std::string> resolve_data_dir(const DataDirInputs& in) {
  fs::path candidate;
  if (in.portable_dir) {
    candidate = *in.portable_dir;
  } else {
    // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory
    // rules say.
    if (in.xdg_data_home && !in.xdg_data_home->empty() && fs::path(*in.xdg_data_home).is_absolute())
      candidate = fs::path(*in.xdg_data_home) / in.identifier;
    else if (in.home && !in.home->empty() && fs::path(*in.home).is_absolute())
      candidate = fs::path(*in.home) / ".local" / "share" / in.identifier;
    else
      return std::unexpected(std::string("unknown path"));
  }
  if (auto made = make_private_dirs(candidate); !made)
    return std::unexpected("Couldn't create " + display_path(candidate) + ": " +
                           std::strerror(made.error()));
  return candidate;
}

std::expected<fs::path, std::string> resolve_data_dir() {
  DataDirInputs in;
  in.portable_dir = portable_data_dir();
  in.xdg_data_home = platform::env("XDG_DATA_HOME");
  in.home = platform::env("HOME");
  in.identifier = std::string(app_identifier());
  return resolve_data_dir(in);
}

std::optional<std::uint32_t> relaunch_pid(std::span<const std::string> args) {
  std::size_t i = 0;
  while (i < args.size() && args[i] != relaunch_flag) ++i;
  if (i + 1 >= args.size()) return std::nullopt;
  std::string_view text = args[i + 1];
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 4294967295ull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

void wait_for_previous_instance(std::span<const std::string> args,
                                std::chrono::milliseconds limit) {
  auto pid = relaunch_pid(args);
  if (!pid || *pid > static_cast<std::uint32_t>(INT_MAX)) return;
  platform::wait_for_process_exit(static_cast<pid_t>(*pid), limit);
}

void wait_for_previous_instance(std::span<const std::string> args) {
  wait_for_previous_instance(args, std::chrono::milliseconds(15000));
}

Reply cmd_portable_info(const Call&) {
  auto dir = resolve_data_dir();
  // Members in the record's own order.
  nlohmann::ordered_json info{{"portable", is_portable()}, {"data_dir", dir ? display_path(*dir) : std::string()}};
  return Reply{Reply::Kind::json, info.dump(-1, ' ', false, json::error_handler_t::replace)};
}

void clean_update_leftovers_in(const fs::path& folder) {
  // An update swapping files now (another copy installing) is left to finish.
  auto lock = lock_program_folder(folder);
  if (!lock) return;
  std::error_code ec;
  // Only a real staging folder goes; a link of that name is left alone.
  const fs::path staging = folder / ".update";
  if (fs::symlink_status(staging, ec).type() == fs::file_type::directory) fs::remove_all(staging, ec);
  // Exactly the files the last update pushed aside, as its record lists
  // them: a user's own "thesis.pdf.old" beside the program is no update's.
  const fs::path record = folder / kUpdateRecordName;
  if (fs::symlink_status(record, ec).type() != fs::file_type::regular) return;
  auto bytes = platform::read_all(record);
  if (!bytes) return;
  for (const auto& relative : decode_update_record(*bytes)) {
    if (!no_link_on_the_way(folder, relative)) continue;
    if (fs::symlink_status(folder / relative, ec).type() == fs::file_type::regular) fs::remove(folder / relative, ec);
  }
  fs::remove(record, ec);
}

void clean_update_leftovers() {
  if (!is_portable() || !app_folder()) return;
  clean_update_leftovers_in(*app_folder());
}

}  // namespace vno
