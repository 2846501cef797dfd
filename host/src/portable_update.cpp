/*
 * Replaces the program's own files from a zip package while it runs, then starts the new copy.
 * Both install functions go through apply_update, which locks the folder, unpacks into a staging
 * folder inside it, renames each current file to an .old name and moves the new one into its
 * place. The list of ReplacedFile links the steps: it drives the rollback when a swap fails, the
 * record left in the folder, and the deletion of old files in an installed copy.
 * package_entry_path filters names both from the zip and from the record.
 */
#include "portable_update.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <set>

#include <zip.h>

#include "platform/file_io.hpp"
#include "platform/process.hpp"
#include "portable.hpp"

namespace vno {

namespace {

using platform::os_error_text;

// Compares byte by byte, folding case through tolower. The sizes are compared first because
// std::equal reads as many bytes of b as a has; the cast is needed because tolower is undefined
// for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Discards instead of closing: the archive is only read, so there is nothing to write back.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Best effort: a path that doesn't exist is no error for remove_all, and real errors are dropped
// so that cleaning up never hides the result the caller is about to return.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// Uses lstat so that a symbolic link counts as present even when its target is gone; such a name
// is still taken and has to be moved aside.
bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// "X.old", then "X.1.old", "X.2.old", ...; a taken name is freed when it can
// be deleted.
std::optional<fs::path> free_old_name(const fs::path& target) {
  for (int n = 0; n < 1000; ++n) {
    fs::path candidate = target;
    // += appends to the last name itself, where /= would add a new component below it.
    candidate += n == 0 ? std::string(".old") : "." + std::to_string(n) + ".old";
    if (!exists_no_follow(candidate)) return candidate;
    std::error_code ec;
    // fs::remove doesn't delete a folder that has something in it, so such a name is left alone
    // and the next number is tried.
    if (fs::remove(candidate, ec) && !ec) return candidate;
  }
  // Names up to ".999.old" are all taken and can't be deleted; the caller gives up on the update.
  return std::nullopt;
}

// Works out the permissions of an unpacked file. A stored 0777 becomes 0755, 0666 becomes 0644,
// and 0444 gains the owner's write bit to become 0644. Entries not made on Unix, or stored with no
// permission bits, get 0644. The program itself is made executable whatever the package says.
mode_t entry_mode(zip_t* archive, zip_uint64_t index, const fs::path& relative) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  mode_t mode = 0644;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) == 0 &&
      opsys == ZIP_OPSYS_UNIX) {
    mode_t stored = (attributes >> 16) & 0777;
    // Only the permission bits travel; no set-id bits, nothing writable by
    // others, and always readable and writable by the owner.
    if (stored != 0) mode = (stored & 0755) | 0600;
  }
  if (is_app_exe_name(relative.generic_string())) mode |= 0755;
  return mode;
}

// Syncing a folder puts the renames done in it on disk, which syncing the files alone doesn't
// ensure. Failure is ignored, as the swap has already happened.
void sync_folder(const fs::path& folder) {
  platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

struct Unpacked {
  std::vector<fs::path> files;  // relative paths, in archive order
};

// Writes the package's usable entries below staging and returns their relative paths, each once.
// The first error ends it and leaves what was written so far; the caller removes the staging
// folder. The zip source refers to the package's bytes without copying them, so package must stay
// alive until the archive is closed.
std::expected<Unpacked, std::string> unpack(std::string_view package, const fs::path& staging) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
  if (!source) {
    // The text is copied before zip_error_fini, which frees what the error holds.
    std::string text = damaged_package_error(zip_error_strerror(&error));
    zip_error_fini(&error);
    return std::unexpected(text);
  }
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!archive) {
    // The archive takes over the source only when opening succeeds; after a failure it still
    // belongs to this function.
    zip_source_free(source);
    std::string text = damaged_package_error(zip_error_strerror(&error));
    zip_error_fini(&error);
    return std::unexpected(text);
  }
  zip_error_fini(&error);

  Unpacked out;
  std::set<fs::path> seen;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive.get(), index, 0, &st) != 0)
      return std::unexpected(damaged_package_error(zip_strerror(archive.get())));
    // Just stored and deflated entries are accepted, so a package's readability doesn't depend on
    // which other methods libzip was built with.
    if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method != ZIP_CM_STORE &&
        st.comp_method != ZIP_CM_DEFLATE)
      return std::unexpected(damaged_package_error("an entry uses an unsupported compression method"));
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
      return std::unexpected(damaged_package_error("an entry is encrypted"));
    // Declared after the archive, so it is closed before it. Opening comes before the name is
    // looked at, so an entry that can't be opened fails the update even if its name would be
    // skipped.
    std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(archive.get(), index, 0));
    if (!entry) return std::unexpected(damaged_package_error(zip_strerror(archive.get())));

    const char* raw_name = zip_get_name(archive.get(), index, 0);
    if (!raw_name) continue;
    auto relative = package_entry_path(raw_name);
    // A refused name skips the entry without failing the package: folder entries, absolute paths
    // and anything in the user's data folder are passed over.
    if (!relative) continue;

    const fs::path output = staging / *relative;
    if (int err = platform::make_dirs(output.parent_path(), 0755)) return std::unexpected(os_error_text(err));
    // The file stays private to the owner until its final mode is set after writing. O_TRUNC lets
    // a repeated entry replace the earlier content, so the last one wins.
    platform::UniqueFd fd(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return std::unexpected("Couldn't unpack the update: " + os_error_text(errno));
    std::vector<char> buffer(1 << 16);
    for (;;) {
      zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
      if (n < 0)
        return std::unexpected(std::string("Couldn't unpack the update: ") + zip_file_strerror(entry.get()));
      if (n == 0) break;
      if (int err = platform::write_all(fd.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n))))
        return std::unexpected("Couldn't unpack the update: " + os_error_text(err));
    }
    ::fchmod(fd.get(), entry_mode(archive.get(), index, *relative));
    // The content must be on disk before the file is renamed into place; otherwise a power cut
    // could leave the new name with missing content.
    if (::fsync(fd.get()) != 0) return std::unexpected(os_error_text(errno));
    if (int err = fd.close_checked()) return std::unexpected(os_error_text(err));
    // An entry given twice is unpacked twice but swapped in once: swapping
    // it again would push the original aside a second time.
    if (seen.insert(*relative).second) out.files.push_back(*relative);
  }
  return out;
}

// Carries out the whole swap under the folder lock and returns the path to start. On success,
// replaced lists the swaps in order; after a failed swap they have been undone and the list is
// empty. Errors before the first rename leave the current program files untouched.
std::expected<fs::path, std::string> apply_update(std::string_view package, const UpdateTarget& target,
                                                  std::vector<ReplacedFile>& replaced) {
  if (!target.app_folder) return std::unexpected("Couldn't find the app folder.");
  if (!target.running_exe) return std::unexpected("Couldn't find the running app.");
  const fs::path& folder = *target.app_folder;
  const fs::path staging = folder / ".update";

  // Another copy starting now must not clean up files half swapped.
  auto lock = lock_program_folder(folder);
  if (!lock) {
    if (lock.error() == EWOULDBLOCK) return std::unexpected("Another update of Vornelo PDF is running.");
    return std::unexpected("Couldn't write to " + folder.string() + ": " + os_error_text(lock.error()));
  }

  // Clears what an interrupted earlier run left behind, so no stale file mixes with this package.
  remove_quietly(staging);
  if (int err = platform::make_dirs(staging, 0755))
    return std::unexpected("Couldn't write to " + folder.string() + ": " + os_error_text(err));

  auto unpacked = unpack(package, staging);
  if (!unpacked) {
    remove_quietly(staging);
    return std::unexpected(unpacked.error());
  }
  const auto& files = unpacked->files;
  // Checked before anything is moved: without a program file at the package's top level, the other
  // files would be updated around an old program.
  if (std::none_of(files.begin(), files.end(),
                   [](const fs::path& p) { return is_app_exe_name(p.generic_string()); })) {
    remove_quietly(staging);
    return std::unexpected("The update package has no " + std::string(kAppExeName) + ".");
  }

  // Used once swapping has begun. The swaps are undone before replaced is cleared, because the
  // list is the only note of what was moved where.
  auto fail = [&](std::string text) -> std::expected<fs::path, std::string> {
    rollback_replaced_files(replaced);
    replaced.clear();
    remove_quietly(staging);
    return std::unexpected(std::move(text));
  };

  std::set<fs::path> touched_folders;
  for (const auto& relative : files) {
    const bool is_exe = is_app_exe_name(relative.generic_string());
    // The program file goes to the path the running program has, even if the user renamed it or it
    // lies outside the app folder. Other entries keep their place relative to the folder.
    const fs::path dest = is_exe ? *target.running_exe : folder / relative;
    const fs::path source = staging / relative;
    if (int err = platform::make_dirs(dest.parent_path(), 0755)) return fail(os_error_text(err));
    const std::string name = dest.filename().string();

    std::optional<fs::path> old_name;
    if (exists_no_follow(dest)) {
      // The current file is renamed, not overwritten: a running program can't be opened for
      // writing, but its name can be moved while the process keeps using the file.
      old_name = free_old_name(dest);
      if (!old_name) return fail("Couldn't replace " + name + ": " + os_error_text(EEXIST));
      if (::rename(dest.c_str(), old_name->c_str()) != 0)
        return fail("Couldn't replace " + name + ": " + os_error_text(errno));
    }
    if (::rename(source.c_str(), dest.c_str()) != 0) {
      int err = errno;
      // This swap isn't in replaced yet, so the rollback wouldn't know about it; its old file is
      // put back here, and fail then undoes the earlier ones.
      if (old_name) ::rename(old_name->c_str(), dest.c_str());
      return fail("Couldn't replace " + name + ": " + os_error_text(err));
    }
    // Recorded only after both renames worked. An empty old_name means the file is new and a
    // rollback just deletes it.
    replaced.push_back({dest, old_name});
    touched_folders.insert(dest.parent_path());
  }
  for (const auto& f : touched_folders) sync_folder(f);
  remove_quietly(staging);
  // Without its record the next start deletes nothing: a record that can't
  // be written leaves the old files, never the user's.
  (void)platform::atomic_replace(folder / kUpdateRecordName, encode_update_record(folder, replaced));
  return *target.running_exe;
}

}  // namespace

UpdateTarget running_update_target() { return {app_folder(), running_exe()}; }

// Takes an exclusive lock on the folder itself, so no lock file is needed. It doesn't wait: if
// someone else holds it, the error is EWOULDBLOCK. The lock lasts as long as the returned
// descriptor stays open, so the caller must keep it for the whole job.
std::expected<platform::UniqueFd, int> lock_program_folder(const fs::path& folder) {
  platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  return fd;
}

// Lists the old names relative to the folder, each ended by a zero byte. With folder /m/app,
// /m/app/lib/x.old is written as "lib/x.old" plus the zero. Files that had no predecessor have
// nothing to list.
std::string encode_update_record(const fs::path& folder, const std::vector<ReplacedFile>& replaced) {
  std::string out;
  for (const auto& r : replaced) {
    if (!r.old_name) continue;
    fs::path relative = r.old_name->lexically_relative(folder);
    // An old program file outside the folder is left out; decode_update_record wouldn't accept a
    // path that climbs out.
    if (relative.empty() || *relative.begin() == "..") continue;
    out += relative.generic_string();
    out.push_back('\0');
  }
  return out;
}

// Reads the record back, dropping every name that doesn't pass the checks instead of failing.
// "a.old", zero, "b.ol" without a final zero gives just a.old.
std::vector<fs::path> decode_update_record(std::string_view bytes) {
  std::vector<fs::path> out;
  std::size_t start = 0;
  while (start < bytes.size()) {
    auto end = bytes.find('\0', start);
    if (end == std::string_view::npos) break;  // a cut-off last name is no name
    std::string_view name = bytes.substr(start, end - start);
    start = end + 1;
    // The same filter as for zip entries, so user data and paths outside the folder can't be
    // listed. "a/../b.old" comes back as "b.old", which differs from what was written, and is
    // skipped.
    auto path = package_entry_path(name);
    // The name must stay as written: nothing that normalises to another file.
    if (!path || path->generic_string() != name) continue;
    const std::string file = path->filename().string();
    // At least one character must come before ".old", so a file named just ".old" is refused.
    if (file.size() <= 4 || file.compare(file.size() - 4, 4, ".old") != 0) continue;
    out.push_back(*path);
  }
  return out;
}

// True for the program's name as a single component with exact case; the same name inside a
// subfolder is an ordinary file.
bool is_app_exe_name(std::string_view relative_path) {
  fs::path p(relative_path);
  auto it = p.begin();
  if (it == p.end() || *it != fs::path(kAppExeName)) return false;
  return std::next(it) == p.end();
}

std::string damaged_package_error(std::string_view reason) {
  return "The update package is damaged: " + std::string(reason);
}

// Turns an entry's name into a clean relative path, or nothing if it must not be used. Backslashes
// count as separators, so "lib\.\a\..\b" becomes lib/b, while "../b", "/b" and "C:\b" are refused.
std::optional<fs::path> package_entry_path(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  std::string text(name);
  std::replace(text.begin(), text.end(), '\\', '/');
  if (text.front() == '/') return std::nullopt;
  if (text.size() >= 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0])))
    return std::nullopt;
  if (text.back() == '/') return std::nullopt;  // a folder: made only as a parent

  std::vector<std::string> parts;
  std::size_t start = 0;
  // The last part ends at text.size(), which sets start one past it and ends the loop.
  while (start <= text.size()) {
    auto end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;  // would climb out of the folder
      parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }
  if (parts.empty()) return std::nullopt;
  // The user's data and the portable marker are never replaced; the drives
  // a portable copy lives on are often FAT, where case doesn't tell names
  // apart, so neither does this test.
  if (iequals(parts.front(), "Data")) return std::nullopt;
  // Tested on the resolved parts, so "x/../PORTABLE" is caught too. Just the top-level name is
  // reserved: "lib/portable" passes.
  if (parts.size() == 1 && iequals(parts.front(), "portable")) return std::nullopt;
  fs::path out;
  for (const auto& part : parts) out /= part;
  return out;
}

// Drops the list of swaps: the old files stay on disk, named in the record that apply_update
// wrote.
std::expected<fs::path, std::string> apply_portable_update(std::string_view package,
                                                           const UpdateTarget& target) {
  std::vector<ReplacedFile> replaced;
  return apply_update(package, target, replaced);
}

// Undoes the swaps from last to first: the new file is deleted, then the old one gets its name
// back. A failure on one file doesn't stop the others. Folders made for new files remain.
void rollback_replaced_files(const std::vector<ReplacedFile>& replaced) {
  for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) {
    std::error_code ec;
    fs::remove(it->target, ec);
    if (it->old_name) ::rename(it->old_name->c_str(), it->target.c_str());
  }
}

std::expected<void, std::string> spawn_detached(const fs::path& exe, const std::vector<std::string>& args) {
  return platform::start_detached(exe, args);
}

namespace {

std::expected<void, std::string> relaunch(App& app, const fs::path& exe, const Launcher& launch,
                                          std::string_view failure_prefix,
                                          std::string_view failure_suffix) {
  // The instance lock is given up before the launch, because the new process starts while this one
  // is still running.
  if (auto lock = app.state().get<InstanceLockRelease>(); lock && lock->release) lock->release();
  auto started = launch(exe, {"--portable-relaunch", std::to_string(::getpid())});
  // Exit is requested only after a successful start; otherwise this process keeps running and can
  // show the error.
  if (!started)
    return std::unexpected(std::string(failure_prefix) + started.error() + std::string(failure_suffix));
  app.request_exit(0);
  return {};
}

}  // namespace

// An error can come from before or after the swap. If only the restart fails, the new files stay
// in place and the message says so.
std::expected<void, std::string> install_portable_update(App& app, std::string_view package,
                                                         const UpdateTarget& target,
                                                         const Launcher& launch) {
  auto exe = apply_portable_update(package, target);
  if (!exe) return std::unexpected(exe.error());
  return relaunch(app, *exe, launch, "Updated, but couldn't restart Vornelo PDF (",
                  "). Start it again from the stick.");
}

std::expected<void, std::string> check_installation_writable(const UpdateTarget& target) {
  if (!target.app_folder) return std::unexpected("Couldn't find the app folder.");
  if (!target.running_exe) return std::unexpected("Couldn't find the running app.");
  // Renaming needs write access to the folder, not to the file. Both folders are tested because
  // the program file may lie outside the app folder.
  if (::access(target.app_folder->c_str(), W_OK) != 0 ||
      ::access(target.running_exe->parent_path().c_str(), W_OK) != 0)
    return std::unexpected(
        "This copy of Vornelo PDF was installed for all users, so it can't update itself. "
        "Update it through your system's package manager.");
  return {};
}

std::expected<void, std::string> install_installed_update(App& app, std::string_view package,
                                                          const UpdateTarget& target,
                                                          const Launcher& launch) {
  // Checked first, so a copy the user can't write to gets advice on how to update before any
  // unpacking.
  if (auto writable = check_installation_writable(target); !writable) return writable;
  std::vector<ReplacedFile> replaced;
  auto exe = apply_update(package, target, replaced);
  if (!exe) return std::unexpected(exe.error());
  // The running program keeps its open files; their names can go now.
  for (const auto& r : replaced) {
    if (!r.old_name) continue;
    std::error_code ec;
    fs::remove(*r.old_name, ec);
  }
  std::error_code ec;
  // The record's names were dealt with just above, so it is removed as well.
  fs::remove(*target.app_folder / kUpdateRecordName, ec);
  return relaunch(app, *exe, launch, "Updated, but couldn't restart Vornelo PDF (", "). Start it again.");
}

}  // namespace vno
