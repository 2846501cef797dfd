#pragma once
// The file commands: whole-file reads and atomic writes for the page, path
// checks, the PDF listing of a folder, and handing links and folders to the
// desktop.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch.hpp"
#include "platform/opener.hpp"

namespace vno {

struct WriteOptions {
  // Permission bits for a file that did not exist (the umask applies); the
  // stores pass 0600 for their own private files.
  unsigned new_file_mode = 0666;
};

// Replaces the file at `path` with `bytes`: the target is either untouched
// or wholly replaced. Errors: the system's reason alone when the folders
// can't be made, "Couldn't write {path}: {reason}", "Couldn't save {path}:
// {reason}".
std::expected<void, std::string> write_atomic(const std::filesystem::path& path,
                                              std::string_view bytes,
                                              const WriteOptions& options = {});

// Where a write to `path` lands: the final target of a chain of links
// (relative ones taken from each link's folder), else `path` itself.
std::expected<std::filesystem::path, std::string> save_target(const std::filesystem::path& path);
// A file of the user's, written by the page: through a link the link's
// target is replaced and the link stays; a file with more than one name is
// written in place (write_linked_in_place), so every name sees the save; a
// read-only file is refused with the reason and left as it is.
std::expected<void, std::string> write_user_file(const std::filesystem::path& path, std::string_view bytes);

// The step of write_linked_in_place that puts the bytes into the open
// file; tests replace it to fail part way. 0 or the errno.
using InPlaceWriter = int (*)(int fd, std::string_view bytes);
int write_from_start(int fd, std::string_view bytes);

// Puts `bytes` into the existing file `target` (its inode, so its other
// names, kept): a complete copy is first written and flushed beside it,
// then the file is overwritten and flushed, then the copy is removed. A
// failure after the copy exists leaves it and names it: "Couldn't save
// {target}: {reason}. The saved document is complete in {copy}."
std::expected<void, std::string> write_linked_in_place(const std::filesystem::path& target, std::string_view bytes,
                                                       InPlaceWriter writer = write_from_start);

// What the page keeps of a file it read or wrote, to tell later whether
// anyone changed it: which file (device, inode), its size and modification
// time, and how many names it has. Links are followed.
struct FileState {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  unsigned long long size = 0;
  long long mtime_sec = 0;
  long long mtime_nsec = 0;
  unsigned long long links = 0;
};
std::optional<FileState> file_state(const std::filesystem::path& path);
// The SHA-256 of the file's bytes in lower-case hex, as the page digests what it read.
std::expected<std::string, int> file_digest(const std::filesystem::path& path);

struct NewFile {
  std::string name;
  std::string_view bytes;
};
struct NewFilesResult {
  // The paths written, in the order given; a name taken meanwhile by another
  // file gets the first free "name (k).ext" instead.
  std::vector<std::filesystem::path> placed;
  // Why the rest were not written: "Couldn't write {path}: {reason}".
  std::optional<std::string> error;
};
// New files for one folder, each appearing whole under its name, with one
// flush for them all instead of two for every file; none replaces an entry
// the folder holds.
NewFilesResult write_new_files(const std::filesystem::path& folder, const std::vector<NewFile>& files);

// Appends the PDFs of `folder` (and, when `recursive`, of its subfolders
// down to eight levels below the top) to `out`, in the order found.
std::expected<void, std::string> collect_pdfs(const std::filesystem::path& folder, bool recursive,
                                              int depth, std::vector<std::string>& out);
// The whole listing, sorted by the lower-case form of each path.
std::expected<std::vector<std::string>, std::string> list_pdfs_in_dir(const std::string& path,
                                                                      bool recursive);

// Checks and cleans a link, then hands it to `opener`.
std::expected<void, std::string> open_url_with(const std::string& url, const platform::UriOpener& opener);
std::expected<void, std::string> open_folder_with(const std::string& path, const platform::UriOpener& opener);

// How long read_file waits for a file that gives no data (a network share
// that stopped answering, a pipe) before it answers read_stall_text.
inline constexpr std::chrono::milliseconds read_stall_limit{30'000};
std::string read_stall_text(const std::string& path);

Reply cmd_read_file(const Call& call);
Reply cmd_write_file(const Call& call);
// Headers: path (the folder), x-names, x-sizes; the body holds the files' bytes one after another.
Reply cmd_write_new_files(const Call& call);
Reply cmd_existing_files(const Call& call);
Reply cmd_paths_exist(const Call& call);
// For each path, the identity of the file it names ("device:inode") or
// null; outputs are checked against their inputs with it.
Reply cmd_file_identities(const Call& call);
// {identity "device:inode", size, modified "seconds.nanoseconds", links}
// and, when `digest` is set, the SHA-256 of the bytes; null for no file.
Reply cmd_file_state(const Call& call);
Reply cmd_list_pdfs_in_dir(const Call& call);
Reply cmd_open_url(const Call& call);
Reply cmd_open_folder(const Call& call);

}  // namespace vno
