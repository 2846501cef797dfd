#include "platform/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace vno::platform {

std::expected<std::shared_ptr<InstanceLock>, int> InstanceLock::claim(const std::filesystem::path& path) {
  if (platform::has_nul(path)) return std::unexpected(EINVAL);
  // Close-on-exec: a program this one starts (the relaunch after an update)
  // must not inherit the lock and keep it after this process ends.
  platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return std::unexpected(errno);
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return std::unexpected(errno);
  return std::make_shared<InstanceLock>(std::move(fd));
}

void InstanceLock::release() {
  std::lock_guard lock(mutex_);
  if (!fd_) return;
  ::flock(fd_.get(), LOCK_UN);
  fd_.reset();
}

bool InstanceLock::held() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(fd_);
}

}  // namespace vno::platform
