#pragma once
// Running a helper program as a hidden child: no terminal input (or bytes
// of ours), both output streams captured in full, waited for without a time
// limit.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vno::platform {

struct ProcessOutcome {
  // The exit code; none when the child was ended by a signal.
  std::optional<int> exit_code;
  int signal = 0;
  std::string out;  // standard output, as bytes
  std::string err;  // standard error, as bytes
};

// Starts `program` with `args` (argv[1..]) and the host's environment and
// working folder, standard input from /dev/null, and waits for it to end.
// Both pipes are drained together, so a child that fills one while we read
// the other can't deadlock. Error: the system's description of why the child
// couldn't be started or waited for.
std::expected<ProcessOutcome, std::string> run_process(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args);

// What a child is handed besides its arguments.
struct ProcessInput {
  // Its standard input, which ends after these bytes; none: /dev/null.
  // Values that must never be on disk or in the process list go this way.
  std::optional<std::string> stdin_bytes;
  // Descriptors of ours the child keeps under the same numbers (ours may be
  // close-on-exec); every other one of ours it gets only if it would anyway.
  std::vector<int> inherit;
};
std::expected<ProcessOutcome, std::string> run_process(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args,
                                                       const ProcessInput& input);

// Starts `exe` with `args` and the host's environment without waiting for
// it: standard input from /dev/null, no descriptor of ours past the three
// standard ones. Error: the system's description of why it didn't start.
std::expected<void, std::string> start_detached(const std::filesystem::path& exe,
                                                const std::vector<std::string>& args);

// When the process `pid` started, in seconds since the epoch; none when no
// such process runs (or its start can't be read, as for one in another
// process namespace). A process we may not signal still counts as running.
std::optional<double> process_start_time(int pid);

}  // namespace vno::platform
