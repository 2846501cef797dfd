#pragma once
// What command handlers and stores reach of the running application. The
// shell implements it over GTK; tests use a plain in-process fake.
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "lanes.hpp"
#include "print_setup.hpp"

namespace vno {

using json = nlohmann::json;

// State put under management once and looked up by its type for the rest of
// the process (LaunchFiles, PrefsStore, UpdateState, ...). Each value guards
// its own fields; the map only guards the lookup.
class StateMap {
 public:
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

class App {
 public:
  virtual ~App() = default;

  // Sends an event to the page; callable from any thread.
  virtual void emit(std::string_view event, const json& payload) = 0;
  // Ends the event loop with this exit code; callable from any thread.
  virtual void request_exit(int code) = 0;
  // Runs a job on the one ordered worker: the program's own stores keep the
  // order in which the page sent their commands.
  virtual void run_serial(std::function<void()> job) = 0;
  // Runs a job on the blocking pool: long tasks and pure PDF operations.
  virtual void run_task(std::function<void()> job) = 0;
  // Runs a job in the lane named `key` (one per file): jobs of one lane keep
  // the order in which the page sent them, other lanes don't wait for them.
  void run_in_lane(const std::string& key, std::function<void()> job) { lanes_.run(key, std::move(job)); }
  // Where the lanes' jobs run: the blocking pool, unless the app keeps a
  // pool for them, so a save never waits behind long PDF work.
  virtual void run_lane_job(std::function<void()> job) { run_task(std::move(job)); }

  // Prints the page through the webview's print operation (its print dialog
  // opened on `setup`, or in an automated run the file it was told to print
  // to, with the same setup) and returns once
  // the operation is over: true when it printed, false when it was cancelled.
  // Called from a worker thread, never the main one.
  virtual std::expected<bool, std::string> print_page(const PrintSetup&) {
    return std::unexpected(std::string("Printing isn't available here."));
  }

  StateMap& state() { return state_; }

 private:
  StateMap state_;
  Lanes lanes_{[this](std::function<void()> job) { run_lane_job(std::move(job)); }};
};

}  // namespace vno
