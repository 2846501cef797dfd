#pragma once
// Ordered lanes over a pool: the jobs of one lane run one after another in
// the order they came; jobs of different lanes don't wait on each other.
// Commands on one file keep the page's order, while a file that stopped
// answering holds only the commands for that file.
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vno {

class Lanes {
 public:
  // Runs a job somewhere else, from any thread (a thread pool).
  using Executor = std::function<void(std::function<void()>)>;
  explicit Lanes(Executor executor) : executor_(std::move(executor)) {}
  Lanes(const Lanes&) = delete;
  Lanes& operator=(const Lanes&) = delete;

  // Queues `job` behind the jobs already waiting in lane `key`.
  void run(const std::string& key, std::function<void()> job);

  // Lanes with a job running or waiting.
  size_t busy() const;

 private:
  void drain(const std::string& key);

  Executor executor_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::deque<std::function<void()>>> queues_;
};

}  // namespace vno
