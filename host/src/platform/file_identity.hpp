#pragma once
// Which file a path names, with links and ".." resolved by the system, so
// two different path texts for one file compare equal.
#include <compare>
#include <filesystem>
#include <optional>
#include <string>

namespace vno::platform {

struct FileIdentity {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  auto operator<=>(const FileIdentity&) const = default;
};

// None when nothing can be examined at `path` (missing, a dangling link, no
// permission to search a folder on the way).
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// "device:inode" in decimal; the page compares these as plain texts, and an
// inode can exceed what a JavaScript number holds exactly.
std::string identity_text(const FileIdentity& id);

}  // namespace vno::platform
