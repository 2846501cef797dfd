#pragma once
// The recently opened files shown on the home screen, kept newest first in
// `recent.json` in the data folder and read from disk on every command.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dispatch.hpp"
#include "platform/clock.hpp"

namespace vno {

struct RecentFile {
  std::string path;
  std::string name;
  std::uint64_t opened_at = 0;
  std::uint64_t size = 0;
  bool operator==(const RecentFile&) const = default;
};

inline constexpr std::size_t recent_limit = 15;

// A portable copy on a removable drive stores the paths on that drive
// relative to the drive's mount point ("*:" then the rest), so the list
// still works when the drive is mounted somewhere else on another machine.
struct PortablePaths {
  bool portable = false;
  std::optional<std::filesystem::path> mount_root;  // the mount point holding the program

  std::string to_stored(const std::string& path) const;
  std::string from_stored(const std::string& stored) const;
};

// This process's portable flag and the mount point of its program folder.
const PortablePaths& process_portable_paths();

// The list in `recent.json`; every fault (missing, not UTF-8, malformed, a
// repeated member, a bad number) gives an empty list.
std::vector<RecentFile> parse_recent_document(const std::string& text);
std::string recent_document(const std::vector<RecentFile>& list);

// The last component of a path (a trailing separator ignored), or the whole
// path when it has none.
std::string recent_name(const std::string& path);

class RecentStore {
 public:
  using DataDir = std::function<std::expected<std::filesystem::path, std::string>()>;
  RecentStore(DataDir data_dir, platform::Clock clock, PortablePaths paths);

  std::vector<RecentFile> get();
  std::expected<std::vector<RecentFile>, std::string> add(const std::string& path);
  std::expected<std::vector<RecentFile>, std::string> remove(const std::string& path);

 private:
  std::vector<RecentFile> load();
  std::expected<void, std::string> save(const std::vector<RecentFile>& list);

  DataDir data_dir_;
  platform::Clock clock_;
  PortablePaths paths_;
};

Reply cmd_get_recent_files(const Call& call);
Reply cmd_add_recent_file(const Call& call);
Reply cmd_remove_recent_file(const Call& call);

}  // namespace vno
