#pragma once
// Installed or portable copy, and where the program keeps its data.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "dispatch.hpp"

namespace vno {

namespace fs = std::filesystem;

// Worked out once per process and read without locks afterwards.
const std::optional<fs::path>& running_exe();
const std::optional<fs::path>& app_folder();
bool is_portable();

// The executable folder joined with `Data` in a portable copy, else none.
std::optional<fs::path> portable_data_dir();

// The data folder, created (mode 0700) when missing. Portable: `Data` beside
// the executable; installed: $XDG_DATA_HOME (else ~/.local/share) joined with
// the identifier. Errors: "unknown path", "Couldn't create {path}: {reason}".
std::expected<fs::path, std::string> resolve_data_dir();

// --- the same rules with their inputs handed in (tests, other callers) ---

// The executable named by a /proc-style link.
std::optional<fs::path> exe_from_link(const fs::path& link);
// True when `folder/portable` exists and is not a folder (links followed).
bool portable_marker_in(const std::optional<fs::path>& folder);

struct DataDirInputs {
  std::optional<fs::path> portable_dir;  // portable_data_dir()
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;
  std::string identifier;
};
std::expected<fs::path, std::string> resolve_data_dir(const DataDirInputs& in);

// The command `portable_info`: {portable, data_dir}; a data folder that
// can't be resolved reads as empty text.
Reply cmd_portable_info(const Call& call);

// --- start-up helpers ---

// The process id after the first `--portable-relaunch`: an optional "+",
// then ASCII digits, at most 4294967295.
std::optional<std::uint32_t> relaunch_pid(std::span<const std::string> args);
// Waits (at most `limit`, 15 s by default) for the process named by
// `--portable-relaunch PID` to end. Never fails, reports nothing.
void wait_for_previous_instance(std::span<const std::string> args);
void wait_for_previous_instance(std::span<const std::string> args,
                                std::chrono::milliseconds limit);

// Portable copy only: removes what a self-update leaves in the program's
// folder (the `.update` folder, `.old` files beside the program's own files).
// Follows no links and touches nothing else.
void clean_update_leftovers();
void clean_update_leftovers_in(const fs::path& folder);

}  // namespace vno
