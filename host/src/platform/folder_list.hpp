#pragma once
// Listing a folder: every module that walks one (PDF folders, saved
// signatures, the recovery store) reads it through here.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace vno::platform {

enum class EntryKind { file, folder, other };  // other: links, devices, sockets...

struct FolderEntry {
  std::string name;  // the bytes the system gives, not necessarily UTF-8
  EntryKind kind;
};

// The folder's entries in the order the system lists them, "." and ".."
// left out; the kind is the entry's own (a link is not followed). Error: the
// errno of opening the folder (EINVAL for a path holding a NUL byte).
std::expected<std::vector<FolderEntry>, int> list_folder(const std::filesystem::path& folder);

}  // namespace vno::platform
