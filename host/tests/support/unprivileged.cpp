/*
 * Runs a test body in a forked child and carries its string back through a pipe, dropping root
 * first if asked. As root, run_unprivileged hands the tree over, runs the optional callback and
 * then forks; otherwise it just calls the body in place.
 */
#include "support/unprivileged.hpp"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vno::testing {

namespace {
constexpr uid_t nobody = 65534;

// lchown changes a symbolic link itself, so a target outside the tree keeps its owner.
void give_tree(const std::filesystem::path& tree) {
  std::error_code ec;
  ::lchown(tree.c_str(), nobody, nobody);
  for (auto it = std::filesystem::recursive_directory_iterator(tree, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    ::lchown(it->path().c_str(), nobody, nobody);
  }
}
}  // namespace

bool running_as_root() { return ::geteuid() == 0; }

namespace {
std::string fork_and_collect(const std::function<std::string()>& body, bool drop) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    // The user id goes last: once it is dropped, the process may no longer change its groups.
    if (drop && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)) {
      out = "could not drop privileges";
    } else {
      out = body();
    }
    const char* p = out.data();
    size_t left = out.size();
    while (left > 0) {
      ssize_t n = ::write(fds[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  // Reading to the end comes before waitpid, since a child with more output than the pipe holds
  // would block in write and never exit.
  std::string result;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal discards whatever part of the result had arrived.
  if (!WIFEXITED(status)) return "the child died";
  return result;
}
}  // namespace

std::string run_in_child(const std::function<std::string()>& body) { return fork_and_collect(body, false); }

std::string run_unprivileged(const std::filesystem::path& tree, const std::function<std::string()>& body,
                             const std::function<void()>& as_root_first) {
  if (!running_as_root()) return body();
  give_tree(tree);
  if (as_root_first) as_root_first();
  return fork_and_collect(body, true);
}

}  // namespace vno::testing
