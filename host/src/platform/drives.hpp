#pragma once
// Removable drives from the mount table and sysfs, and the free space of a
// volume. Every file these read is named in DriveTree, so tests point them
// at a fake tree.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vno::platform {

struct DiskSpace {
  std::uint64_t free = 0;   // bytes the calling user may still use
  std::uint64_t total = 0;  // size of the volume
};
// statvfs on the path as given; none when it fails.
std::optional<DiskSpace> disk_space(const std::filesystem::path& path);
using DiskSpaceFn = std::function<std::optional<DiskSpace>(const std::filesystem::path&)>;

struct DriveTree {
  std::filesystem::path mounts = "/proc/self/mounts";
  std::filesystem::path sys_block = "/sys/block";
  std::filesystem::path by_label = "/dev/disk/by-label";
  // Where the desktop mounts hot-plugged media; a volume mounted below one
  // of them counts as removable even when its disk doesn't say so (card
  // readers often don't).
  std::vector<std::filesystem::path> media_roots = {"/media", "/run/media"};
};

struct RemovableDrive {
  std::string root;   // the mount point
  std::string label;  // empty when the volume has none
  std::uint64_t free = 0;
  std::uint64_t total = 0;
};

// Mounted volumes of removable block devices, sorted by mount point. Never
// fails: what can't be read is left out or counted as 0 bytes.
std::vector<RemovableDrive> list_removable_drives(const DriveTree& tree = {},
                                                  const DiskSpaceFn& space = disk_space);

}  // namespace vno::platform
