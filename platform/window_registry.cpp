/*
 * Uses a listening Unix-domain socket as both the claim on a title and the channel for show
 * requests. Claim binds the socket and has the loop watch it; OnConnection then serves one client
 * per call. The static functions are the client side: a successful connect already proves an
 * owner, and ActivateWindow also sends "show\n" and waits briefly for the answer. Both sides
 * derive the path from SocketPath, so they meet without sharing any other state.
 */
#include "platform/window_registry.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/locations.h"

namespace vorn::platform {

namespace {

// Refuses a path that would leave no room for the terminating zero, which the memset supplies.
bool FillAddress(const std::string& path, sockaddr_un& sa) {
  std::memset(&sa, 0, sizeof sa);
  sa.sun_family = AF_UNIX;
  if (path.size() >= sizeof sa.sun_path) return false;
  std::memcpy(sa.sun_path, path.c_str(), path.size());
  return true;
}

// Connects to the title's socket; -1 when nobody listens there.
int ConnectTo(const std::string& path) {
  sockaddr_un sa;
  if (!FillAddress(path, sa)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Also true on a hang-up or error, which the following read then reports.
bool WaitFor(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, ms) > 0;
}

}  // namespace

WindowRegistry::WindowRegistry(EventLoop& loop) : loop_(loop) {}

WindowRegistry::~WindowRegistry() { Release(); }

// Escapes other bytes as % and two hex digits: "A b" becomes "window-A%20b.sock". A slash cannot
// add a path level, and since % is escaped too, different titles keep different names.
std::string WindowRegistry::SocketPath(const std::string& title) {
  std::string name = "window-";
  static const char* hex = "0123456789abcdef";
  for (unsigned char c : title) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-') {
      name += static_cast<char>(c);
    } else {
      name += '%';
      name += hex[c >> 4];
      name += hex[c & 15];
    }
  }
  return RuntimeDirectory() + "/" + name + ".sock";
}

bool WindowRegistry::Claim(const std::string& title, std::function<void()> onActivate) {
  // The earlier claim is given up first, so it is gone even when the new one fails.
  Release();
  if (!EnsureDirectory(RuntimeDirectory())) return false;
  const std::string path = SocketPath(title);
  sockaddr_un sa;
  if (!FillAddress(path, sa)) return false;
  // The second attempt is for binding again after a stale file has been removed.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(fd, 4) == 0) {
      fd_ = fd;
      path_ = path;
      onActivate_ = std::move(onActivate);
      watch_ = loop_.WatchFd(fd_, kFdRead, [this](unsigned) { OnConnection(); });
      return true;
    }
    // Saved before close, which may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (err != EADDRINUSE) return false;
    // A socket file is there: a live owner answers, a stale one is left from
    // a process that ended without cleaning up.
    const int probe = ConnectTo(path);
    if (probe >= 0) {
      ::close(probe);
      return false;
    }
    ::unlink(path.c_str());
  }
  return false;
}

void WindowRegistry::Release() {
  // Unwatched before the close, so the loop never polls a closed or reused descriptor number.
  if (watch_) loop_.UnwatchFd(watch_);
  watch_ = 0;
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  fd_ = -1;
}

void WindowRegistry::OnConnection() {
  const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (peer < 0) return;
  char buf[16] = {};
  std::size_t got = 0;
  // The stream may deliver the five bytes in pieces. Each wait holds up the loop thread for at
  // most 500 ms. A client that only probes closes without sending, which ends the read with 0 and
  // shows nothing.
  while (got < 5 && WaitFor(peer, POLLIN, 500)) {
    const ssize_t n = ::read(peer, buf + got, sizeof buf - 1 - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  const bool show = std::strncmp(buf, "show\n", 5) == 0;
  if (show) {
    const ssize_t w = ::write(peer, "ok\n", 3);
    (void)w;
  }
  ::close(peer);
  // Called after the reply and the close, so the client does not wait for the callback to finish.
  if (show && onActivate_) onActivate_();
}

bool WindowRegistry::WindowExists(const std::string& title) {
  const int fd = ConnectTo(SocketPath(title));
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool WindowRegistry::ActivateWindow(const std::string& title) {
  const int fd = ConnectTo(SocketPath(title));
  if (fd < 0) return false;
  const ssize_t w = ::write(fd, "show\n", 5);
  (void)w;
  char reply[4];
  // The answer only delays the return, by up to two seconds; the result is true once connected,
  // with or without it.
  if (WaitFor(fd, POLLIN, 2000)) {
    const ssize_t n = ::read(fd, reply, sizeof reply);
    (void)n;
  }
  ::close(fd);
  return true;
}

}  // namespace vorn::platform
