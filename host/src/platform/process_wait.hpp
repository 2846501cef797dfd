#pragma once
// Waiting for another process to end.
#include <chrono>
#include <sys/types.h>

namespace vno::platform {

// Waits until process `pid` has ended or `limit` has passed; returns at once
// when the process can't be found. Only positive ids are waited for.
void wait_for_process_exit(pid_t pid, std::chrono::milliseconds limit);
// The same by looking again every few milliseconds, for kernels without
// pidfd_open.
void wait_for_process_exit_polling(pid_t pid, std::chrono::milliseconds limit);

}  // namespace vno::platform
