#pragma once
// An in-process App for tests: jobs run at once on the calling thread, events
// and exit requests are recorded.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app.hpp"

namespace vno::testing {

class FakeApp : public App {
 public:
  void emit(std::string_view event, const json& payload) override {
    std::lock_guard lock(mutex_);
    events.emplace_back(std::string(event), payload);
  }
  void request_exit(int code) override { exit_code = code; }
  void run_serial(std::function<void()> job) override { job(); }
  void run_task(std::function<void()> job) override { job(); }

  std::vector<std::pair<std::string, json>> events;
  int exit_code = -1;

 private:
  std::mutex mutex_;
};

}  // namespace vno::testing
