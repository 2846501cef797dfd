#include "platform/process.hpp"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/file_io.hpp"

extern char** environ;

namespace vno::platform {

namespace {

using platform::UniqueFd;

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

std::expected<Pipe, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Reaps the child on every way out, so no zombie is left behind even when
// reading its output throws.
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) : pid_(pid) {}
  ~ChildGuard() {
    if (pid_ > 0) {
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  // Waits now; the guard then has nothing left to do.
  std::expected<int, int> wait() {
    int status = 0;
    for (;;) {
      if (::waitpid(pid_, &status, 0) >= 0) break;
      if (errno != EINTR) {
        pid_ = -1;
        return std::unexpected(errno);
      }
    }
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_;
};

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Appends what can be read now; false once the pipe is at its end (or broken).
bool drain(int fd, std::string& into) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

}  // namespace

std::expected<ProcessOutcome, std::string> run_process(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args) {
  return run_process(program, args, ProcessInput{});
}

std::expected<ProcessOutcome, std::string> run_process(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args,
                                                       const ProcessInput& input) {
  auto out_pipe = make_pipe();
  if (!out_pipe) return std::unexpected(platform::os_error_text(out_pipe.error()));
  auto err_pipe = make_pipe();
  if (!err_pipe) return std::unexpected(platform::os_error_text(err_pipe.error()));
  // Standard input is a socket rather than a pipe so that a child that ends
  // without reading it can't raise SIGPIPE in the host: send() is told not to.
  UniqueFd in_ours, in_theirs;
  if (input.stdin_bytes) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
      return std::unexpected(platform::os_error_text(errno));
    in_ours = UniqueFd(fds[0]);
    in_theirs = UniqueFd(fds[1]);
    ::shutdown(in_ours.get(), SHUT_RD);
  }

  SpawnSetup setup;
  if (in_theirs)
    posix_spawn_file_actions_adddup2(&setup.actions, in_theirs.get(), STDIN_FILENO);
  else
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out_pipe->write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err_pipe->write.get(), STDERR_FILENO);
  // A descriptor duplicated onto itself loses close-on-exec in the child only.
  for (int fd : input.inherit) posix_spawn_file_actions_adddup2(&setup.actions, fd, fd);
  // The host may block or ignore signals (SIGPIPE in particular); the child
  // starts with the ordinary defaults.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string path = program.string();
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  if (rc != 0) return std::unexpected(platform::os_error_text(rc));
  ChildGuard child(pid);
  out_pipe->write.reset();
  err_pipe->write.reset();
  in_theirs.reset();

  ProcessOutcome outcome;
  ::fcntl(out_pipe->read.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(err_pipe->read.get(), F_SETFL, O_NONBLOCK);
  std::string_view to_send = input.stdin_bytes ? std::string_view(*input.stdin_bytes) : std::string_view();
  if (in_ours && to_send.empty()) in_ours.reset();
  // With a pidfd we notice the child's end even when something it started
  // keeps the pipes open; without one the pipes' end is the signal.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  bool out_open = true, err_open = true, exited = false;
  while (out_open || err_open) {
    pollfd fds[4];
    nfds_t n = 0;
    int out_i = -1, err_i = -1, pid_i = -1, in_i = -1;
    if (out_open) fds[out_i = static_cast<int>(n++)] = {out_pipe->read.get(), POLLIN, 0};
    if (err_open) fds[err_i = static_cast<int>(n++)] = {err_pipe->read.get(), POLLIN, 0};
    if (pidfd && !exited) fds[pid_i = static_cast<int>(n++)] = {pidfd.get(), POLLIN, 0};
    if (in_ours) fds[in_i = static_cast<int>(n++)] = {in_ours.get(), POLLOUT, 0};
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(platform::os_error_text(errno));
    }
    if (in_i >= 0 && fds[in_i].revents) {
      const ssize_t sent = ::send(in_ours.get(), to_send.data(), to_send.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) to_send.remove_prefix(static_cast<std::size_t>(sent));
      // All of it sent, or a child that stopped reading: it sees the end.
      if (to_send.empty() || (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        in_ours.reset();
    }
    if (out_i >= 0 && fds[out_i].revents) out_open = drain(out_pipe->read.get(), outcome.out);
    if (err_i >= 0 && fds[err_i].revents) err_open = drain(err_pipe->read.get(), outcome.err);
    if (pid_i >= 0 && fds[pid_i].revents) {
      exited = true;
      // Whatever the child wrote is in the pipes by now; take it and stop.
      if (out_open) drain(out_pipe->read.get(), outcome.out);
      if (err_open) drain(err_pipe->read.get(), outcome.err);
      break;
    }
  }

  // A child still waiting for the rest of its input must not wait on us.
  in_ours.reset();
  auto status = child.wait();
  if (!status) return std::unexpected(platform::os_error_text(status.error()));
  if (WIFEXITED(*status)) {
    outcome.exit_code = WEXITSTATUS(*status);
  } else if (WIFSIGNALED(*status)) {
    outcome.signal = WTERMSIG(*status);
  }
  return outcome;
}

std::expected<void, std::string> start_detached(const std::filesystem::path& exe, const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The new program must not inherit this one's descriptors (the window's
  // sockets, open documents).
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<std::string> storage;
  storage.push_back(exe.string());
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(platform::os_error_text(rc));
  return {};
}

std::optional<double> process_start_time(int pid) {
  if (pid <= 0) return std::nullopt;
  if (::kill(pid, 0) != 0 && errno != EPERM) return std::nullopt;
  // Field 22 of /proc/<pid>/stat is the start in clock ticks since boot;
  // the command name before it is in parentheses and may hold spaces.
  auto stat = read_all("/proc/" + std::to_string(pid) + "/stat");
  auto uptime_base = read_all("/proc/stat");
  if (!stat || !uptime_base) return 0.0;  // running, start unknown: the earliest
  const auto close = stat->rfind(')');
  if (close == std::string::npos) return 0.0;
  std::istringstream fields(stat->substr(close + 1));
  std::string field;
  unsigned long long ticks = 0;
  for (int i = 3; i <= 22 && fields >> field; ++i)
    if (i == 22) ticks = std::strtoull(field.c_str(), nullptr, 10);
  const auto btime_at = uptime_base->find("\nbtime ");
  if (btime_at == std::string::npos || ticks == 0) return 0.0;
  const double boot = std::strtod(uptime_base->c_str() + btime_at + 7, nullptr);
  const long hz = ::sysconf(_SC_CLK_TCK);
  return boot + static_cast<double>(ticks) / static_cast<double>(hz > 0 ? hz : 100);
}

}  // namespace vno::platform
