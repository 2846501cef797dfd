// One running copy per identifier: a lock and a Unix-domain socket in the
// user's runtime folder. A later launch sends its working folder and
// arguments, waits for the running copy's acknowledgement and ends with 0.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <glib-unix.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "gtk_app.hpp"
#include "launch_files.hpp"
#include "platform/env.hpp"
#include "platform/instance_lock.hpp"
#include "portable_update.hpp"

namespace vno::shell {

namespace {

namespace fs = std::filesystem;

// Far beyond any command line; a sender that goes on is cut off.
constexpr std::size_t max_handover = 1u << 20;
constexpr int ack_wait_ms = 15000;
constexpr char ack_byte = 0x06;

// A folder only this user can enter; the plain temp folder is shared, so a
// private sub-folder stands in for the runtime folder there.
bool private_folder(const fs::path& dir) {
  struct stat st{};
  if (lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

std::optional<fs::path> runtime_folder() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg == '/') {
    fs::path dir(xdg);
    if (private_folder(dir)) return dir;
  }
  const char* tmp = std::getenv("TMPDIR");
  fs::path base = (tmp && *tmp == '/') ? fs::path(tmp) : fs::path("/tmp");
  fs::path dir = base / ("vornelo-pdf-" + std::to_string(getuid()));
  mkdir(dir.c_str(), 0700);
  if (private_folder(dir)) return dir;
  return std::nullopt;
}

bool same_user(int fd) {
  struct ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == getuid();
}

std::optional<sockaddr_un> address_of(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  if (p.size() >= sizeof addr.sun_path) return std::nullopt;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// --- the later launch ----------------------------------------------------------------

// True when the running copy took the hand-over (or at least was reached).
bool hand_over(const fs::path& socket_path, const ShellStart& start) {
  auto addr = address_of(socket_path);
  if (!addr) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) != 0 || !same_user(fd)) {
    close(fd);
    return false;
  }
  std::string cwd = start.cwd ? start.cwd->string() : std::string();
  std::string frame = encode_handover(cwd, start.args, launch_activation_token(platform::env_nonempty));
  bool sent = write_all(fd, frame);
  shutdown(fd, SHUT_WR);
  if (sent) {
    // The running copy answers once it has handled the hand-over.
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ack_wait_ms) > 0) {
      char ack = 0;
      (void)!read(fd, &ack, 1);
    }
  }
  close(fd);
  return sent;
}

// --- the running copy ------------------------------------------------------------------

struct Connection {
  GtkApp* app;
  int fd;
  std::string frame;
};

void handle_second_instance(GtkApp& app, const Handover& handover) {
  auto paths = handover_pdf_paths(handover);
  app.present(handover.activation_token);
  if (paths.empty()) return;
  // Kept until the page takes them: while the window starts or the page
  // reloads, nothing hears the event.
  if (auto later = app.state().get<LaterFiles>()) later->add(paths);
  app.emit("open-files", paths);
}

gboolean on_readable(gint fd, GIOCondition, gpointer data) {
  auto* c = static_cast<Connection*>(data);
  char chunk[16 * 1024];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
      c->frame.append(chunk, static_cast<std::size_t>(n));
      if (c->frame.size() > max_handover) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
    // End of the frame: act on it, then acknowledge.
    if (n == 0) {
      if (auto handover = decode_handover(c->frame)) handle_second_instance(*c->app, *handover);
      (void)!write(fd, &ack_byte, 1);
    }
    break;
  }
  close(fd);
  delete c;
  return G_SOURCE_REMOVE;
}

gboolean on_incoming(gint listener, GIOCondition, gpointer data) {
  int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return G_SOURCE_CONTINUE;
  // Only our own user's launches may tell this window what to open.
  if (!same_user(fd)) {
    close(fd);
    return G_SOURCE_CONTINUE;
  }
  g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable,
                new Connection{static_cast<GtkApp*>(data), fd, {}});
  return G_SOURCE_CONTINUE;
}

struct Listener {
  guint source = 0;
  int fd = -1;
};

std::optional<Listener> listen_for_launches(GtkApp& app, const fs::path& socket_path) {
  auto addr = address_of(socket_path);
  if (!addr) return std::nullopt;
  // We hold the lock, so a socket file left here belongs to a copy that ended.
  unlink(socket_path.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::nullopt;
  if (bind(fd, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return std::nullopt;
  }
  chmod(socket_path.c_str(), 0600);
  return Listener{g_unix_fd_add(fd, G_IO_IN, on_incoming, &app), fd};
}

// What the portable self-update calls before it starts the new copy: the
// lock and the socket name go at once, so the new copy becomes the running
// one instead of handing its launch to this ending process; the listener
// itself is closed on the main thread, which polls it.
void manage_release(GtkApp& app, std::shared_ptr<platform::InstanceLock> lock, fs::path socket_path,
                    std::optional<Listener> listener) {
  auto once = std::make_shared<std::once_flag>();
  InstanceLockRelease release{[once, lock, socket_path, listener] {
    std::call_once(*once, [&] {
      if (listener) unlink(socket_path.c_str());
      lock->release();
      if (listener)
        GtkApp::on_main([l = *listener] {
          g_source_remove(l.source);
          close(l.fd);
        });
    });
  }};
  app.state().manage(std::make_shared<InstanceLockRelease>(std::move(release)));
}

}  // namespace

void claim_single_instance(GtkApp& app) {
  auto dir = runtime_folder();
  if (!dir) return;  // no private place for the lock: run on as an independent copy
  const std::string& id = app.context().config.identifier;
  fs::path lock_path = *dir / (id + "-sim.lock");
  fs::path socket_path = *dir / (id + "-sim.sock");

  auto lock = platform::InstanceLock::claim(lock_path);
  if (lock) {
    manage_release(app, *lock, socket_path, listen_for_launches(app, socket_path));
    return;
  }
  if (lock.error() != EWOULDBLOCK) return;
  // A copy is running: hand over and end, or run independently when it has
  // no receiver (yet, or any more).
  if (hand_over(socket_path, app.start())) {
    std::fflush(nullptr);
    std::_Exit(0);
  }
}

}  // namespace vno::shell
