/*
 * Blocks the caller until another process ends or a time limit runs out, without reporting which
 * of the two happened. Where the kernel gives a pidfd, poll() on it sleeps until the exit;
 * otherwise the time still left goes to a loop that probes the pid every 20 ms.
 */
#include "platform/process_wait.hpp"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace vno::platform {

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Signal 0 delivers nothing and only checks the pid; EPERM means the process exists but belongs to
// another user.
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

void wait_for_process_exit(pid_t pid, std::chrono::milliseconds limit) {
  // kill() and pidfd_open() read 0 and negative ids as process groups.
  if (pid <= 0) return;
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + limit;

#ifdef SYS_pidfd_open
  Fd pidfd{static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))};
  if (pidfd.fd >= 0) {
    for (;;) {
      // Worked out anew each round, so a poll cut short by a signal doesn't start the full limit
      // again.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
      if (left.count() <= 0) return;
      pollfd p{pidfd.fd, POLLIN, 0};
      // Readable once the process has ended; 0 means the limit has passed.
      if (::poll(&p, 1, static_cast<int>(left.count())) >= 0 || errno != EINTR) return;
    }
  }
  // errno is still that of pidfd_open: ESRCH means there is nothing to wait for.
  if (errno == ESRCH) return;
#endif
  wait_for_process_exit_polling(pid, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()));
}

void wait_for_process_exit_polling(pid_t pid, std::chrono::milliseconds limit) {
  if (pid <= 0) return;
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + limit;
  while (process_exists(pid) && clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace vno::platform
