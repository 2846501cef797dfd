#pragma once
// Work the program starts once the window is up and keeps running in the
// background: the update checks and the usage ping. The shell's setup step
// calls both; each returns at once and does its work on its own thread.
#include <chrono>
#include <filesystem>
#include <stop_token>

#include "app.hpp"

namespace vno {

// When a background loop first runs and how long it rests between runs
// (the rest starts when a run has ended).
struct Schedule {
  std::chrono::milliseconds first;
  std::chrono::milliseconds every;
};
inline constexpr Schedule kUpdateSchedule{std::chrono::seconds(5), std::chrono::hours(6)};
inline constexpr Schedule kTelemetrySchedule{std::chrono::seconds(20), std::chrono::hours(12)};

// Sleeps for `d`; false when `stop` was requested meanwhile.
bool rest_for(std::stop_token stop, std::chrono::milliseconds d);

// Puts an empty UpdateState under management (a second call keeps the
// first) and starts the checks: shortly after start, then again at a long
// interval, for as long as the process lives. Finding a newer version stores
// it and emits `update-available`.
void start_update_checks(App& app);
void start_update_checks(App& app, Schedule schedule);

// The usage ping: a first one shortly after start, then at a long interval,
// each only while the user's `usage_stats` preference is on. Failures are
// silent. `data_dir` holds `telemetry.json`.
void start_telemetry(App& app, const std::filesystem::path& data_dir);
void start_telemetry(App& app, const std::filesystem::path& data_dir, Schedule schedule);

}  // namespace vno
