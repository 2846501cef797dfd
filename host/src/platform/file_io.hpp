#pragma once
// Plain POSIX file access for the local stores and the file commands: owned
// descriptors, whole-file reads, folder chains and the atomic replace.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vno::platform {

// The system's description of an error code, as users see it:
// "No such file or directory (os error 2)".
std::string os_error_text(int err);

// Bad UTF-8 sequences replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();
  // Closes now and reports the close's own error (0 on success).
  int close_checked();

 private:
  int fd_ = -1;
};

// A path holding a NUL byte would silently name a shorter path at the
// system call; every helper here refuses it (EINVAL, or no file).
bool has_nul(const std::filesystem::path& path);

// The whole file, or the errno of the failing step (a folder gives EISDIR).
std::expected<std::string, int> read_all(const std::filesystem::path& path);

// The same, read on a thread of its own and given up with ETIMEDOUT once the
// file has opened or given data for no `stall_limit` in a row (a network
// share that stopped answering, a pipe no one writes to). A slow file that
// keeps giving data is read to its end.
std::expected<std::string, int> read_all_watched(const std::filesystem::path& path,
                                                 std::chrono::milliseconds stall_limit);

// Writes every byte, retrying short writes; 0 or the errno.
int write_all(int fd, std::string_view bytes);

// Creates `dir` and every missing ancestor with `mode` (before the umask);
// 0 when it exists as a folder afterwards, else the errno.
int make_dirs(const std::filesystem::path& dir, mode_t mode);

// Links followed; anything that can't be examined is no file.
bool is_file(const std::filesystem::path& path);
bool is_folder(const std::filesystem::path& path);
// The attributes can be read (a file or a folder, links followed).
bool path_exists(const std::filesystem::path& path);

// A short random text for temporary names.
std::string random_tag();

// Flushes a folder's entries so a rename or removal in it survives a power
// cut; the current folder for an empty path. Some file systems refuse fsync
// on folders, and what was done in it is done all the same.
void sync_folder(const std::filesystem::path& folder);

struct AtomicWriteError {
  enum class Stage { folder, write, rename } stage;
  int err;
};

struct AtomicWriteOptions {
  // Permission bits of a file that did not exist before (the umask applies);
  // a replaced file keeps its own.
  mode_t new_file_mode = 0666;
  // Mode of any parent folders created on the way.
  mode_t folder_mode = 0777;
  // Ends the temporary sibling's name: "<name>.<random><suffix>".
  std::string_view temp_suffix = ".vno-tmp";
};

// Writes `bytes` to a new, exclusively created sibling of `target` named
// "<name>.<random><suffix>" (the name's start cut so it fits the folder),
// flushed and closed, with `mode` before the umask. Its path, or the errno;
// a failure leaves no sibling behind.
std::expected<std::filesystem::path, int> write_sibling(const std::filesystem::path& target, std::string_view bytes,
                                                        std::string_view suffix, mode_t mode);

// Replaces `target` with `bytes` so that it is either untouched or wholly
// replaced: an exclusively created sibling (no link followed, no clash with
// another writer), flushed before the rename, the folder flushed after it.
// A failure leaves no temporary file behind.
std::expected<void, AtomicWriteError> atomic_replace(const std::filesystem::path& target,
                                                     std::string_view bytes,
                                                     const AtomicWriteOptions& options = {});

// Writes `bytes` as a new file under the first name `name_for(k)` (k = 1, 2,
// …) that nothing in `folder` holds yet, not even a link: the whole file
// appears at once under that name and no existing entry is replaced, also
// when several writers race for one name. The path written.
std::expected<std::filesystem::path, AtomicWriteError> atomic_create_free(
    const std::filesystem::path& folder, const std::function<std::string(int)>& name_for, std::string_view bytes,
    const AtomicWriteOptions& options = {});

// The names a new file tries in turn: "stem.ext", then "stem (2).ext",
// "stem (3).ext" and so on.
std::function<std::string(int)> numbered_name(std::string stem, std::string ext);

// Many new files for one folder, as atomic_create_free writes each but with
// one flush for the lot instead of two for every file: each is written whole
// under a temporary name, the temporaries are flushed together, and only
// then does each take its first free name in the order added, the folder
// flushed once after. A file never shows under its name half-written, not
// even after a power cut, and nothing already there is replaced. Whatever
// isn't placed leaves no temporary behind.
class NewFilesBatch {
 public:
  explicit NewFilesBatch(std::filesystem::path folder, AtomicWriteOptions options = {});
  ~NewFilesBatch();
  NewFilesBatch(const NewFilesBatch&) = delete;
  NewFilesBatch& operator=(const NewFilesBatch&) = delete;

  // Writes the bytes under a temporary name (its folder made on the way).
  std::expected<void, AtomicWriteError> add(std::function<std::string(int)> name_for, std::string_view bytes);
  // Flushes and names everything added since the last call. On a failure
  // the files before it keep their names and the rest are removed.
  std::expected<void, AtomicWriteError> place();
  // Every path named so far, in the order added.
  const std::vector<std::filesystem::path>& placed() const { return placed_; }

  struct Pending;

 private:
  std::filesystem::path folder_;
  AtomicWriteOptions options_;
  bool folder_made_ = false;
  std::vector<std::unique_ptr<Pending>> pending_;
  std::vector<std::filesystem::path> placed_;
};

}  // namespace vno::platform
