/*
 * Turns the mount table into a list of drives that can take a copy, sorted by root path. Each line
 * is split and unescaped, and its device is traced to a kernel name and then to the disk holding
 * it. The drive stays when that disk reports itself removable or the mount lies below a media
 * root. Label and sizes are looked up last, and a drive without them is still listed.
 */
#include "platform/drives.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "platform/file_io.hpp"
#include "text.hpp"

namespace vno::platform {

namespace fs = std::filesystem;

namespace {

// The mount table writes space, tab, newline and backslash as \ooo.
std::string unescape_octal(const std::string& s) {
  auto octal = [&](std::size_t k) { return s[k] >= '0' && s[k] <= '7'; };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // All three digits must be present, otherwise the backslash is copied as it stands. "\040"
    // gives 0*64 + 4*8 + 0 = 32, a space. Decoded bytes aren't scanned again, so "\134040" becomes
    // the plain text "\040".
    if (s[i] == '\\' && i + 3 < s.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
      continue;
    }
    out += s[i];
  }
  return out;
}

// udev writes unsafe bytes of a label as \xNN in its link names.
std::string unescape_hex(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 3]))) {
      // The digits were checked above because stoi throws on text that isn't a number.
      out += static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16));
      i += 3;
      continue;
    }
    out += s[i];
  }
  return out;
}

std::string trimmed(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.erase(s.begin());
  return s;
}

// The disk a block device belongs to: itself, or the disk holding it as a
// partition.
std::optional<std::string> disk_of(const fs::path& sys_block, const std::string& name) {
  // A whole disk such as "sdb" has its own folder here. A partition "sdb1" is a folder inside its
  // disk's, so the loop finds it there and returns "sdb".
  if (platform::is_folder(sys_block / name)) return name;
  std::error_code ec;
  for (fs::directory_iterator it(sys_block, ec), end; !ec && it != end; it.increment(ec)) {
    if (platform::is_folder(it->path() / name)) return it->path().filename().string();
  }
  return std::nullopt;
}

// Strictly below the root: "/media/usb" is under "/media", but "/media" itself and "/mediafoo" are
// not, since a slash must follow the root's length.
bool under(const fs::path& path, const fs::path& root) {
  std::string p = path.lexically_normal().generic_string();
  std::string r = root.lexically_normal().generic_string();
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return p.size() > r.size() + 1 && p.starts_with(r) && p[r.size()] == '/';
}

std::string label_of(const fs::path& by_label, const std::string& device) {
  std::error_code ec;
  for (fs::directory_iterator it(by_label, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code lec;
    // Only the last part of the link target is compared, so a relative "../../sdb1" matches device
    // "sdb1".
    auto target = fs::read_symlink(it->path(), lec);
    if (!lec && target.filename() == device) return unescape_hex(it->path().filename().string());
  }
  return {};
}

}  // namespace

std::optional<DiskSpace> disk_space(const fs::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  // f_bavail leaves out blocks reserved for the superuser. Widening to 64 bits comes before the
  // multiplication, so large disks don't overflow a narrower type.
  return DiskSpace{static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize,
                   static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize};
}

std::vector<RemovableDrive> list_removable_drives(const DriveTree& tree, const DiskSpaceFn& space) {
  std::vector<RemovableDrive> drives;
  auto table = platform::read_all(tree.mounts);
  if (!table) return drives;
  std::set<std::string> seen;
  std::istringstream lines(*table);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string device, mount, fstype;
    if (!(fields >> device >> mount >> fstype)) continue;
    // Optical discs are removable media too, but read-only: no copy fits.
    if (fstype == "iso9660" || fstype == "udf") continue;
    // Unescaping has to follow the split: a decoded space in a mount point would otherwise cut the
    // field in two.
    device = unescape_octal(device);
    mount = unescape_octal(mount);
    if (!device.starts_with("/dev/")) continue;
    fs::path dev(device);
    std::error_code ec;
    // Links such as /dev/disk/by-uuid/... lead to the real node.
    if (fs::is_symlink(dev, ec)) {
      // The sys tree is keyed by kernel names, so a link's own name wouldn't be found there. If
      // resolving fails, the link's name is kept.
      auto real = fs::canonical(dev, ec);
      if (!ec) dev = real;
    }
    const std::string name = dev.filename().string();
    // A device mounted in several places counts once, by its first line in the table.
    if (name.empty() || !seen.insert(name).second) continue;
    auto disk = disk_of(tree.sys_block, name);
    if (!disk || disk->starts_with("sr")) continue;
    bool removable = false;
    // The flag's text is trimmed because it ends in a newline.
    if (auto flag = platform::read_all(tree.sys_block / *disk / "removable")) removable = trimmed(*flag) == "1";
    // Many external hard disks report 0 in that flag, so a mount below a media root counts too.
    if (!removable) {
      removable = std::any_of(tree.media_roots.begin(), tree.media_roots.end(),
                              [&](const fs::path& root) { return under(mount, root); });
    }
    if (!removable) continue;
    // The copy is made under this root, so a mount point that isn't UTF-8
    // can't be offered: the page would send back another path.
    if (!text::is_valid_utf8(mount)) continue;
    RemovableDrive drive;
    drive.root = platform::lossy_utf8(mount);
    drive.label = platform::lossy_utf8(label_of(tree.by_label, name));
    // An empty function is allowed and skipped, as calling it would throw.
    if (auto s = space ? space(mount) : std::nullopt) {
      drive.free = s->free;
      drive.total = s->total;
    }
    drives.push_back(std::move(drive));
  }
  std::sort(drives.begin(), drives.end(),
            [](const RemovableDrive& a, const RemovableDrive& b) { return a.root < b.root; });
  return drives;
}

}  // namespace vno::platform
