/*
 * Keeps a bounded list of opened files in one JSON file, re-read for each operation instead of
 * cached. The public store methods lock, load the list, change it in memory and write it back
 * whole. Loading turns stored paths into paths of this machine and saving turns them back, so the
 * code in between handles real paths only. The commands at the end build a new store per call;
 * what they share is the file, the mutex and the portable paths worked out once per process.
 */
#include "recent.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "files.hpp"
#include "platform/file_io.hpp"
#include "platform/mount_point.hpp"
#include "portable.hpp"
#include "store_json.hpp"

namespace vno {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

namespace {

// Every read-change-write of the list holds this, so two overlapping calls
// can't undo each other's change.
std::mutex recent_mutex;

// Marks a stored path as relative to the mount point. What follows keeps its leading slash, as in
// "*:/docs/a.pdf".
constexpr std::string_view stored_prefix = "*:";

// Without its trailing slashes the root can be joined directly to a rest that starts with "/".
std::string root_text(const fs::path& root) {
  std::string text = root.native();
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;  // "" for "/"
}

// Takes whole numbers from zero up. Unsigned is tried first because values above the signed 64-bit
// range fit only there; negatives, fractions and other types give none.
std::optional<std::uint64_t> read_count(const ordered_json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// Path, name and opening time are required. The size may be absent and then counts as 0, but a
// size that is present and not a count rejects the entry.
std::optional<RecentFile> read_entry(const ordered_json& v) {
  if (!v.is_object()) return std::nullopt;
  auto path = v.find("path");
  auto name = v.find("name");
  auto opened = v.find("opened_at");
  if (path == v.end() || name == v.end() || opened == v.end()) return std::nullopt;
  if (!path->is_string() || !name->is_string()) return std::nullopt;
  RecentFile entry{path->get<std::string>(), name->get<std::string>(), 0, 0};
  auto opened_at = read_count(*opened);
  if (!opened_at) return std::nullopt;
  entry.opened_at = *opened_at;
  if (auto size = v.find("size"); size != v.end()) {
    auto n = read_count(*size);
    if (!n) return std::nullopt;
    entry.size = *n;
  }
  return entry;
}

// The ordered object keeps the members in this order, both in the file and in replies.
ordered_json entry_json(const RecentFile& f) {
  ordered_json o = ordered_json::object();
  o["path"] = f.path;
  o["name"] = f.name;
  o["opened_at"] = f.opened_at;
  o["size"] = f.size;
  return o;
}

ordered_json list_json(const std::vector<RecentFile>& list) {
  ordered_json a = ordered_json::array();
  for (const auto& f : list) a.push_back(entry_json(f));
  return a;
}

void retain_existing(std::vector<RecentFile>& list) {
  std::erase_if(list, [](const RecentFile& f) { return !platform::is_file(f.path); });
}

}  // namespace

// With the root "/media/usb", "/media/usb/a.pdf" becomes "*:/a.pdf", while "/media/usb/" itself
// stays as it is. The root "/" is compared as "", so any longer absolute path matches it.
std::string PortablePaths::to_stored(const std::string& path) const {
  if (!portable || !mount_root) return path;
  std::string root = root_text(*mount_root);
  // Only paths strictly below the mount point: "/media/usbx" must not match
  // a mount at "/media/usb".
  if (path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 &&
      path[root.size()] == '/') {
    return std::string(stored_prefix) + path.substr(root.size());
  }
  return path;
}

// Doesn't look at the portable flag, so marked entries resolve whenever a mount point is known.
// Without one the text comes back with its mark still on.
std::string PortablePaths::from_stored(const std::string& stored) const {
  if (!stored.starts_with(stored_prefix) || !mount_root) return stored;
  return root_text(*mount_root) + stored.substr(stored_prefix.size());
}

const PortablePaths& process_portable_paths() {
  // A local static is initialised once, even when threads race to it, so the flag and mount point
  // stay fixed for the life of the process.
  static const PortablePaths paths = [] {
    PortablePaths p;
    p.portable = is_portable();
    // Without a program folder the mount root stays empty, which turns off both conversions.
    if (const auto& folder = app_folder()) p.mount_root = platform::mount_point_of(*folder);
    return p;
  }();
  return paths;
}

std::vector<RecentFile> parse_recent_document(const std::string& text) {
  auto doc = parse_store_json(text);
  if (!doc || !doc->is_array()) return {};
  std::vector<RecentFile> list;
  for (const auto& v : *doc) {
    auto entry = read_entry(v);
    // One bad entry empties the whole answer, so callers get the complete list or nothing.
    if (!entry) return {};
    list.push_back(std::move(*entry));
  }
  return list;
}

std::string recent_document(const std::vector<RecentFile>& list) {
  return pretty_store_json(list_json(list));
}

// Strips trailing "/" and "/." in turns: "/docs/a/./" becomes "/docs/a/.", then "/docs/a/", then
// "/docs/a", and the answer is "a". For "/", "/." and paths ending in ".." no usable component is
// left, so the path itself is the answer.
std::string recent_name(const std::string& path) {
  std::string trimmed = path;
  for (;;) {
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    if (trimmed.size() > 2 && trimmed.ends_with("/.")) {
      // Cuts only the dot; the slash before it goes in the next round.
      trimmed.resize(trimmed.size() - 1);
      continue;
    }
    break;
  }
  auto slash = trimmed.rfind('/');
  std::string last = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return path;
  return platform::lossy_utf8(last);
}

RecentStore::RecentStore(DataDir data_dir, platform::Clock clock, PortablePaths paths)
    : data_dir_(std::move(data_dir)), clock_(std::move(clock)), paths_(std::move(paths)) {}

// The caller must hold recent_mutex. An unknown data folder or unreadable file counts as an empty
// list.
std::vector<RecentFile> RecentStore::load() {
  auto dir = data_dir_();
  if (!dir) return {};
  auto text = platform::read_all(*dir / "recent.json");
  if (!text) return {};
  auto list = parse_recent_document(*text);
  for (auto& f : list) f.path = paths_.from_stored(f.path);
  return list;
}

std::expected<void, std::string> RecentStore::save(const std::vector<RecentFile>& list) {
  // Converts a copy, because the callers still return their own list with real paths.
  std::vector<RecentFile> stored = list;
  for (auto& f : stored) f.path = paths_.to_stored(f.path);
  auto dir = data_dir_();
  if (!dir) return std::unexpected(dir.error());
  return write_atomic(*dir / "recent.json", recent_document(stored), WriteOptions{0600});
}

std::vector<RecentFile> RecentStore::get() {
  std::lock_guard lock(recent_mutex);
  auto list = load();
  auto before = list.size();
  retain_existing(list);
  // Writes only when something was dropped, so reading an empty or unreadable list leaves the file
  // alone.
  if (list.size() != before) (void)save(list);  // the pruned list is still the answer
  return list;
}

std::expected<std::vector<RecentFile>, std::string> RecentStore::add(const std::string& path) {
  std::lock_guard lock(recent_mutex);
  RecentFile entry{path, recent_name(path), 0, 0};
  struct stat st {};
  // c_str() ends at the first NUL, so a path containing one would be measured as a different,
  // shorter path. When stat isn't tried or fails, the size stays 0.
  if (!path.empty() && !platform::has_nul(path) && ::stat(path.c_str(), &st) == 0) entry.size = static_cast<std::uint64_t>(st.st_size);
  auto list = load();
  // Linux paths are case-sensitive: only the very same path is a duplicate.
  std::erase_if(list, [&](const RecentFile& f) { return f.path == path || !platform::is_file(f.path); });
  entry.opened_at = clock_();
  // Goes in after the pruning, so a path that isn't a file is still in this answer and drops out
  // at the next get or add.
  list.insert(list.begin(), std::move(entry));
  // The newest are in front, so a sixteenth entry pushes out the one at the end.
  if (list.size() > recent_limit) list.resize(recent_limit);
  if (auto saved = save(list); !saved) return std::unexpected(saved.error());
  return list;
}

// Compares with loaded paths, so the caller passes the real path, not the "*:" form. A path that
// isn't listed is no error.
std::expected<std::vector<RecentFile>, std::string> RecentStore::remove(const std::string& path) {
  std::lock_guard lock(recent_mutex);
  auto list = load();
  std::erase_if(list, [&](const RecentFile& f) { return f.path == path; });
  if (auto saved = save(list); !saved) return std::unexpected(saved.error());
  return list;
}

// --- commands ---------------------------------------------------------------

namespace {

// A new store per command is enough because the lock lives at file level, not in the store. The
// data folder is looked up again at each load and save.
RecentStore process_store() {
  return RecentStore([] { return resolve_data_dir(); }, platform::system_clock(), process_portable_paths());
}

Reply list_reply(const std::expected<std::vector<RecentFile>, std::string>& list) {
  if (!list) return Reply::error(list.error());
  return ordered_reply(list_json(*list));
}

}  // namespace

Reply cmd_get_recent_files(const Call& call) { return ordered_reply(list_json(process_store().get())); }

Reply cmd_add_recent_file(const Call& call) { return list_reply(process_store().add(call.text("path"))); }

Reply cmd_remove_recent_file(const Call& call) {
  return list_reply(process_store().remove(call.text("path")));
}

}  // namespace vno
