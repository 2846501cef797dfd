#include "platform/file_io.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <glib.h>

namespace vno::platform {

std::string os_error_text(int err) {
  char buf[256];
  const char* text = ::strerror_r(err, buf, sizeof buf);  // the GNU form: thread-safe
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

std::string lossy_utf8(std::string_view bytes) {
  if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) {
    return std::string(bytes);
  }
  gchar* fixed = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out(fixed);
  g_free(fixed);
  return out;
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int UniqueFd::close_checked() {
  if (fd_ < 0) return 0;
  int rc = ::close(fd_);
  fd_ = -1;
  // EINTR after close still means the descriptor is gone; the data was
  // already flushed by fsync where it matters.
  return rc == 0 || errno == EINTR ? 0 : errno;
}

bool has_nul(const std::filesystem::path& path) {
  return path.native().find('\0') != std::string::npos;
}

namespace {

// `progress` is bumped after the file opens and after every block read.
std::expected<std::string, int> read_all_counting(const std::filesystem::path& path,
                                                  std::atomic<uint64_t>* progress) {
  if (has_nul(path)) return std::unexpected(EINVAL);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  if (progress) ++*progress;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
  if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
  std::string out;
  if (S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (progress) ++*progress;
  }
  return out;
}

}  // namespace

std::expected<std::string, int> read_all(const std::filesystem::path& path) {
  return read_all_counting(path, nullptr);
}

std::expected<std::string, int> read_all_watched(const std::filesystem::path& path,
                                                 std::chrono::milliseconds stall_limit) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::atomic<uint64_t> progress{0};
    std::expected<std::string, int> result = std::unexpected(0);
  };
  auto shared = std::make_shared<Shared>();
  // A blocked read can't be called off: the thread is left to finish, or to
  // stay blocked, on its own; the caller has its answer either way.
  try {
    std::thread([shared, path] {
      auto result = read_all_counting(path, &shared->progress);
      std::lock_guard lock(shared->mutex);
      shared->result = std::move(result);
      shared->done = true;
      shared->done_cv.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(e.code().value() ? e.code().value() : EAGAIN);
  }
  std::unique_lock lock(shared->mutex);
  uint64_t seen = 0;
  for (;;) {
    if (shared->done_cv.wait_for(lock, stall_limit, [&] { return shared->done; }))
      return std::move(shared->result);
    uint64_t now = shared->progress.load();
    // A slow file that still gives data is read to its end.
    if (now == seen) return std::unexpected(ETIMEDOUT);
    seen = now;
  }
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

int make_dirs(const std::filesystem::path& dir, mode_t mode) {
  if (has_nul(dir)) return EINVAL;
  if (dir.empty() || is_folder(dir)) return 0;
  std::filesystem::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), mode) == 0) continue;
    int err = errno;
    if (err != EEXIST) return err;
    struct stat st {};
    if (::stat(prefix.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  }
  return 0;
}

bool is_file(const std::filesystem::path& path) {
  struct stat st {};
  return !has_nul(path) && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder(const std::filesystem::path& path) {
  struct stat st {};
  return !has_nul(path) && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool path_exists(const std::filesystem::path& path) {
  struct stat st {};
  return !path.empty() && !has_nul(path) && ::stat(path.c_str(), &st) == 0;
}

std::string random_tag() {
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char raw[8];
  if (::getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) {
    // getrandom only fails before the pool is seeded; the address and the
    // clock still keep concurrent writers apart, and O_EXCL does the rest.
    auto seed = reinterpret_cast<std::uintptr_t>(&raw) ^ static_cast<std::uintptr_t>(g_get_real_time());
    for (auto& b : raw) {
      b = static_cast<unsigned char>(seed);
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    }
  }
  std::string tag;
  for (unsigned char b : raw) tag += alphabet[b % (sizeof alphabet - 1)];
  return tag;
}

void sync_folder(const std::filesystem::path& folder) {
  std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : folder;
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

namespace {

// A written, flushed and closed temporary sibling of `target`; removed on
// destruction unless it was moved into place.
class TempSibling {
 public:
  ~TempSibling() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempSibling() = default;
  TempSibling(const TempSibling&) = delete;
  TempSibling& operator=(const TempSibling&) = delete;

  const std::filesystem::path& path() const { return path_; }
  void keep() { path_.clear(); }

  // `flush`: the bytes are on the disk before this returns; a caller that
  // flushes many files at once afterwards passes false.
  static std::expected<void, AtomicWriteError> write(TempSibling& out, const std::filesystem::path& target,
                                                     std::string_view bytes, const AtomicWriteOptions& options,
                                                     const struct stat* keep_mode_of, bool flush = true) {
    using Stage = AtomicWriteError::Stage;
    const std::filesystem::path parent = target.parent_path();
    // A long target name must not make the temporary's too long for the
    // folder: the name's start is enough to tell whose temporary it is.
    constexpr std::size_t name_max = 255;
    std::string base = target.filename().string();
    const std::size_t extra = 1 + 8 + options.temp_suffix.size();
    if (base.size() + extra > name_max) base.resize(name_max - extra);
    std::filesystem::path temp;
    UniqueFd fd;
    for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
      temp = parent / (base + "." + random_tag() + std::string(options.temp_suffix));
      fd = UniqueFd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           options.new_file_mode));
      if (!fd && errno != EEXIST) return std::unexpected(AtomicWriteError{Stage::write, errno});
    }
    if (!fd) return std::unexpected(AtomicWriteError{Stage::write, EEXIST});
    out.path_ = temp;
    if (keep_mode_of && ::fchmod(fd.get(), keep_mode_of->st_mode & 07777) != 0)
      return std::unexpected(AtomicWriteError{Stage::write, errno});
    if (int err = write_all(fd.get(), bytes)) return std::unexpected(AtomicWriteError{Stage::write, err});
    if (flush && ::fsync(fd.get()) != 0) return std::unexpected(AtomicWriteError{Stage::write, errno});
    // Without the flush the bytes still start for the disk now, so the
    // caller's flush later mostly finds them there.
    if (!flush) ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    if (int err = fd.close_checked()) return std::unexpected(AtomicWriteError{Stage::write, err});
    return {};
  }

 private:
  std::filesystem::path path_;
};

}  // namespace

std::expected<std::filesystem::path, int> write_sibling(const std::filesystem::path& target, std::string_view bytes,
                                                        std::string_view suffix, mode_t mode) {
  AtomicWriteOptions options;
  options.new_file_mode = mode;
  options.temp_suffix = suffix;
  TempSibling sibling;
  if (auto written = TempSibling::write(sibling, target, bytes, options, nullptr); !written)
    return std::unexpected(written.error().err);
  std::filesystem::path path = sibling.path();
  sibling.keep();
  return path;
}

std::expected<void, AtomicWriteError> atomic_replace(const std::filesystem::path& target,
                                                     std::string_view bytes,
                                                     const AtomicWriteOptions& options) {
  using Stage = AtomicWriteError::Stage;
  if (has_nul(target)) return std::unexpected(AtomicWriteError{Stage::write, EINVAL});
  const std::filesystem::path parent = target.parent_path();
  if (!parent.empty()) {
    if (int err = make_dirs(parent, options.folder_mode)) {
      return std::unexpected(AtomicWriteError{Stage::folder, err});
    }
  }

  // The replaced file keeps its permission bits.
  struct stat old {};
  bool keep_mode = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);

  TempSibling temp;
  if (auto written = TempSibling::write(temp, target, bytes, options, keep_mode ? &old : nullptr); !written)
    return std::unexpected(written.error());
  if (::rename(temp.path().c_str(), target.c_str()) != 0) return std::unexpected(AtomicWriteError{Stage::rename, errno});
  temp.keep();
  sync_folder(parent);
  return {};
}

std::function<std::string(int)> numbered_name(std::string stem, std::string ext) {
  return [stem = std::move(stem), ext = std::move(ext)](int k) {
    return k == 1 ? stem + ext : stem + " (" + std::to_string(k) + ")" + ext;
  };
}

namespace {

// Gives the written temporary `temp` the first name `name_for(k)` that
// nothing in `folder` holds yet. link() never replaces what is there, so two
// writers racing for one name each end with a name of their own. File
// systems without hard links (FAT drives, some network mounts) get a rename
// that refuses to replace, and failing that a look before the rename. The
// folder is flushed afterwards when `sync` is set.
std::expected<std::filesystem::path, AtomicWriteError> place_free(const std::filesystem::path& folder,
                                                                  const std::function<std::string(int)>& name_for,
                                                                  TempSibling& temp, bool sync) {
  using Stage = AtomicWriteError::Stage;
  constexpr int max_numbered = 9999;
  bool links = true;
  auto placed = [&](std::filesystem::path path) {
    if (sync) sync_folder(folder);
    return path;
  };
  for (int k = 1; k <= max_numbered; ++k) {
    std::filesystem::path candidate = folder / name_for(k);
    int err = 0;
    if (links) {
      if (::link(temp.path().c_str(), candidate.c_str()) == 0) return placed(candidate);
      err = errno;
      if (err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == EXDEV || err == EMLINK) links = false;
    }
    if (!links) {
      if (::renameat2(AT_FDCWD, temp.path().c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) {
        temp.keep();
        return placed(candidate);
      }
      err = errno;
      if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
        struct stat st {};
        if (::lstat(candidate.c_str(), &st) != 0 && errno == ENOENT) {
          if (::rename(temp.path().c_str(), candidate.c_str()) != 0)
            return std::unexpected(AtomicWriteError{Stage::rename, errno});
          temp.keep();
          return placed(candidate);
        }
        err = EEXIST;
      }
    }
    if (err != EEXIST) return std::unexpected(AtomicWriteError{Stage::rename, err});
  }
  return std::unexpected(AtomicWriteError{Stage::rename, EEXIST});
}

}  // namespace

std::expected<std::filesystem::path, AtomicWriteError> atomic_create_free(
    const std::filesystem::path& folder, const std::function<std::string(int)>& name_for, std::string_view bytes,
    const AtomicWriteOptions& options) {
  using Stage = AtomicWriteError::Stage;
  const std::filesystem::path first = folder / name_for(1);
  if (has_nul(first)) return std::unexpected(AtomicWriteError{Stage::write, EINVAL});
  if (!folder.empty()) {
    if (int err = make_dirs(folder, options.folder_mode)) return std::unexpected(AtomicWriteError{Stage::folder, err});
  }
  TempSibling temp;
  if (auto written = TempSibling::write(temp, first, bytes, options, nullptr); !written)
    return std::unexpected(written.error());
  return place_free(folder, name_for, temp, true);
}

struct NewFilesBatch::Pending {
  std::function<std::string(int)> name_for;
  TempSibling temp;
};

namespace {

// fsync of every file, a few at a time; 0 or the first errno.
int flush_files(const std::vector<std::unique_ptr<NewFilesBatch::Pending>>& files) {
  std::atomic<std::size_t> next{0};
  std::atomic<int> error{0};
  auto work = [&] {
    for (std::size_t i; (i = next++) < files.size() && error == 0;) {
      UniqueFd fd(::open(files[i]->temp.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (!fd || ::fsync(fd.get()) != 0) {
        int expected = 0;
        error.compare_exchange_strong(expected, errno);
      }
    }
  };
  constexpr std::size_t max_threads = 8;
  std::vector<std::thread> threads;
  try {
    while (threads.size() + 1 < std::min(max_threads, files.size())) threads.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer helpers, or none: this thread flushes the rest.
  }
  work();
  for (auto& t : threads) t.join();
  return error;
}

}  // namespace

NewFilesBatch::NewFilesBatch(std::filesystem::path folder, AtomicWriteOptions options)
    : folder_(std::move(folder)), options_(options) {}

NewFilesBatch::~NewFilesBatch() = default;

std::expected<void, AtomicWriteError> NewFilesBatch::add(std::function<std::string(int)> name_for,
                                                         std::string_view bytes) {
  using Stage = AtomicWriteError::Stage;
  const std::filesystem::path first = folder_ / name_for(1);
  if (has_nul(first)) return std::unexpected(AtomicWriteError{Stage::write, EINVAL});
  if (!folder_made_ && !folder_.empty()) {
    if (int err = make_dirs(folder_, options_.folder_mode))
      return std::unexpected(AtomicWriteError{Stage::folder, err});
  }
  folder_made_ = true;
  auto pending = std::make_unique<Pending>();
  pending->name_for = std::move(name_for);
  if (auto written = TempSibling::write(pending->temp, first, bytes, options_, nullptr, false); !written)
    return std::unexpected(written.error());
  pending_.push_back(std::move(pending));
  return {};
}

std::expected<void, AtomicWriteError> NewFilesBatch::place() {
  using Stage = AtomicWriteError::Stage;
  std::vector<std::unique_ptr<Pending>> pending = std::move(pending_);
  pending_.clear();
  if (pending.empty()) return {};
  // Every temporary's bytes reach the disk before any of them takes its
  // name. A flush of the whole file system would also wait for every other
  // program's writes, and one flush after another waits for the disk once
  // per file; flushes that run side by side share the disk's flushes.
  if (int err = flush_files(pending)) return std::unexpected(AtomicWriteError{Stage::write, err});
  const std::filesystem::path dir = folder_.empty() ? std::filesystem::path(".") : folder_;
  UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::optional<AtomicWriteError> failure;
  for (auto& p : pending) {
    auto path = place_free(folder_, p->name_for, p->temp, false);
    if (!path) {
      failure = path.error();
      break;
    }
    placed_.push_back(std::move(*path));
  }
  if (dir_fd) ::fsync(dir_fd.get());
  // The temporaries (linked or not) go with `pending`.
  if (failure) return std::unexpected(*failure);
  return {};
}

}  // namespace vno::platform
