#include "lanes.hpp"

namespace vno {

void Lanes::run(const std::string& key, std::function<void()> job) {
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    auto& queue = queues_[key];
    start = queue.empty();
    queue.push_back(std::move(job));
  }
  // An idle lane gets one drainer; a busy lane's drainer picks the job up.
  if (start) executor_([this, key] { drain(key); });
}

void Lanes::drain(const std::string& key) {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      // The running job stays at the front, so the lane counts as busy and
      // a job queued meanwhile waits for it.
      job = std::move(queues_.at(key).front());
    }
    job();
    std::lock_guard lock(mutex_);
    auto it = queues_.find(key);
    it->second.pop_front();
    if (it->second.empty()) {
      queues_.erase(it);
      return;
    }
  }
}

size_t Lanes::busy() const {
  std::lock_guard lock(mutex_);
  return queues_.size();
}

}  // namespace vno
