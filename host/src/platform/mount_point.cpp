/*
 * Finds the mount that holds a path by scanning the mount table line by line. Each mount point is
 * unescaped, compared with the path by components, and kept when it is at least as long as the
 * best so far; the live variant reads this process's table and resolves the path first.
 */
#include "platform/mount_point.hpp"

#include <sstream>
#include <string>
#include <system_error>

#include "platform/file_io.hpp"

namespace vno::platform {

namespace {

// Mount tables write space, tab, newline and backslash as \ooo.
std::string unescape_mount_field(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      auto oct = field.substr(i + 1, 3);
      bool digits = oct.size() == 3 && oct.find_first_not_of("01234567") == std::string_view::npos;
      if (digits) {
        // For "\040" this is 0, 4 << 3 and 0, so 32, a space.
        out += static_cast<char>(((oct[0] - '0') << 6) | ((oct[1] - '0') << 3) | (oct[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

// Comparing components keeps "/home" from holding "/homework".
bool holds(const std::filesystem::path& mount, const std::filesystem::path& path) {
  auto m = mount.begin();
  auto p = path.begin();
  for (; m != mount.end(); ++m, ++p) {
    if (m->empty()) continue;  // a trailing separator
    if (p == path.end() || *m != *p) return false;
  }
  return true;
}

}  // namespace

std::optional<std::filesystem::path> mount_point_in(std::string_view mounts_text,
                                                    const std::filesystem::path& path) {
  std::optional<std::filesystem::path> best;
  std::size_t best_len = 0;
  std::istringstream lines{std::string(mounts_text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string device, mount;
    if (!(fields >> device >> mount)) continue;
    // Unescaping comes after the split, so a space in a name can't cut the field in two.
    std::filesystem::path point = unescape_mount_field(mount);
    if (!point.is_absolute() || !holds(point, path)) continue;
    std::size_t len = point.native().size();
    // Later lines win ties: they are mounted over the earlier ones.
    if (!best || len >= best_len) {
      best = point;
      best_len = len;
    }
  }
  return best;
}

std::optional<std::filesystem::path> mount_point_of(const std::filesystem::path& path) {
  auto table = platform::read_all("/proc/self/mounts");
  if (!table) return std::nullopt;
  std::error_code ec;
  // Symbolic links are followed, as the target may be on another mount; the tail of the path
  // needn't exist.
  auto resolved = std::filesystem::weakly_canonical(path, ec);
  if (ec) resolved = path;
  return mount_point_in(*table, resolved);
}

}  // namespace vno::platform
