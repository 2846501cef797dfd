/*
 * Starts each background loop on a detached thread with an empty stop token, which can never
 * request a stop.
 */
#include "background.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "telemetry.hpp"
#include "test_overrides.hpp"
#include "updater.hpp"

namespace vno {

bool rest_for(std::stop_token stop, std::chrono::milliseconds d) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // The constant false predicate keeps spurious wake-ups from ending the rest early; only the
  // timeout or a stop does.
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

// The loops live as long as the process: their threads are detached and
// end with it.
void start_update_checks(App& app, Schedule schedule) {
  // Runs on the caller's thread, so the state exists before the loop starts.
  update_state(app);
  std::thread([&app, schedule] { update_check_loop(app, schedule, std::stop_token{}); }).detach();
}

void start_update_checks(App& app) { start_update_checks(app, kUpdateSchedule); }

void start_telemetry(App& app, const std::filesystem::path& data_dir, Schedule schedule) {
  // Copies, because the detached thread can outlive the caller's `data_dir`.
  std::thread([env = default_telemetry_env(app), data_dir, schedule] {
    telemetry_loop(data_dir, schedule, env, std::stop_token{});
  }).detach();
}

void start_telemetry(App& app, const std::filesystem::path& data_dir) {
  start_telemetry(app, data_dir, ping_schedule_override().value_or(kTelemetrySchedule));
}

}  // namespace vno
