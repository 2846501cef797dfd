#pragma once
// The single-instance lock: an exclusive flock on a file named after the
// program's identifier. It is held until released or until the process ends
// (the kernel lets go of it then), so a copy that crashed never blocks the
// next one.
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/file_io.hpp"

namespace vno::platform {

class InstanceLock {
 public:
  // The lock, or the errno: EWOULDBLOCK when another process holds it.
  static std::expected<std::shared_ptr<InstanceLock>, int> claim(const std::filesystem::path& path);

  explicit InstanceLock(platform::UniqueFd fd) : fd_(std::move(fd)) {}
  // Lets go now, from any thread; later calls do nothing.
  void release();
  bool held() const;

 private:
  mutable std::mutex mutex_;
  platform::UniqueFd fd_;
};

}  // namespace vno::platform
