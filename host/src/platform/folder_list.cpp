/*
 * Reads a folder in one pass and gives each entry's name with its kind, taken from the listing
 * itself where possible and from a separate look at the entry where not.
 */
#include "platform/folder_list.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "platform/file_io.hpp"

namespace vno::platform {

namespace {

// unique_ptr calls this only for a non-null handle, so a failed opendir() closes nothing.
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

EntryKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::file;
  if (S_ISDIR(mode)) return EntryKind::folder;
  return EntryKind::other;
}

}  // namespace

std::expected<std::vector<FolderEntry>, int> list_folder(const std::filesystem::path& folder) {
  if (platform::has_nul(folder)) return std::unexpected(EINVAL);
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return std::unexpected(errno);
  std::vector<FolderEntry> out;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    EntryKind kind = EntryKind::other;
    switch (entry->d_type) {
      case DT_REG: kind = EntryKind::file; break;
      case DT_DIR: kind = EntryKind::folder; break;
      case DT_UNKNOWN: {
        // Some file systems leave the kind out of the listing.
        struct stat st {};
        // Looked up relative to the open folder, so the working directory doesn't matter. An entry
        // that can't be examined, say one just deleted, is left out.
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        kind = kind_of(st.st_mode);
        break;
      }
      default: break;
    }
    out.push_back({std::move(name), kind});
  }
  return out;
}

}  // namespace vno::platform
