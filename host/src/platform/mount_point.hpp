#pragma once
// Which mounted file system holds a path, from the mount table.
#include <filesystem>
#include <optional>
#include <string_view>

namespace vno::platform {

// The longest mount point in `mounts_text` (the /proc/self/mounts format,
// octal escapes in names) that holds `path`, compared by whole components.
std::optional<std::filesystem::path> mount_point_in(std::string_view mounts_text,
                                                    const std::filesystem::path& path);
// The same over this process's mount table, with `path` resolved first.
std::optional<std::filesystem::path> mount_point_of(const std::filesystem::path& path);

}  // namespace vno::platform
