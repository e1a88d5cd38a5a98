#include "sim/pty_port.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace vorn::sim {

namespace {

std::string ErrorText(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

bool MakeParents(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  const std::string dir = path.substr(0, slash);
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    const std::string part = dir.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

PtyPort::~PtyPort() {
  Unlink();
  if (watch_ >= 0) ::close(watch_);
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

bool PtyPort::Open(std::string& error) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0) return error = ErrorText("posix_openpt", errno), false;
  if (::grantpt(master_) != 0) return error = ErrorText("grantpt", errno), false;
  if (::unlockpt(master_) != 0) return error = ErrorText("unlockpt", errno), false;
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  const char* name = ::ptsname(master_);
  if (name == nullptr) return error = ErrorText("ptsname", errno), false;
  slaveName_ = name;

  slave_ = ::open(slaveName_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave_ < 0) return error = ErrorText(slaveName_.c_str(), errno), false;
  // Raw from the start: an echoing terminal would hand the server its own
  // frames back before it has set the line up.
  termios t{};
  if (::tcgetattr(slave_, &t) != 0) return error = ErrorText("tcgetattr", errno), false;
  ::cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::tcsetattr(slave_, TCSANOW, &t) != 0) return error = ErrorText("tcsetattr", errno), false;

  // Our own descriptor is open already, so only other processes count.
  watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch_ >= 0 && ::inotify_add_watch(watch_, slaveName_.c_str(), IN_OPEN | IN_CLOSE) < 0) {
    ::close(watch_);
    watch_ = -1;
  }
  peers_ = watch_ >= 0 ? 0 : -1;
  return true;
}

bool PtyPort::Link(const std::string& path, std::string& error) {
  if (path.empty()) return error = "empty link path", false;
  if (!MakeParents(path)) return error = ErrorText(("cannot create the folder of " + path).c_str(), errno), false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
    return error = path + " exists and is not a symbolic link; not replacing it", false;
  // Made beside it and renamed over it, so a stale link is replaced in one step.
  const std::string temp = path + ".pbxsim-" + std::to_string(::getpid());
  ::unlink(temp.c_str());
  if (::symlink(slaveName_.c_str(), temp.c_str()) != 0) return error = ErrorText(("symlink " + temp).c_str(), errno), false;
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return error = ErrorText(("rename to " + path).c_str(), err), false;
  }
  linkPath_ = path;
  return true;
}

void PtyPort::Unlink() {
  if (linkPath_.empty()) return;
  char target[PATH_MAX];
  const ssize_t n = ::readlink(linkPath_.c_str(), target, sizeof target - 1);
  // Another simulator may have taken the name over since; leave its link alone.
  if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == slaveName_) ::unlink(linkPath_.c_str());
  linkPath_.clear();
}

void PtyPort::OnWatchReadable() {
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = ::read(watch_, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + off);
      if (e->mask & IN_Q_OVERFLOW) {
        peers_ = -1;  // lost count: never throw bytes away from now on
      } else if (peers_ >= 0) {
        if (e->mask & IN_OPEN) ++peers_;
        if ((e->mask & IN_CLOSE) && peers_ > 0) {
          --peers_;
          // A closed port keeps nothing for the next opener.
          if (peers_ == 0) {
            DiscardUnread();
            ++lastCloses_;
          }
        }
      }
      off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
}

long PtyPort::Read(std::uint8_t* buffer, std::size_t capacity) {
  const ssize_t n = ::read(master_, buffer, capacity);
  if (n >= 0) return static_cast<long>(n);
  if (errno == EAGAIN || errno == EINTR) return 0;
  return -1;
}

void PtyPort::Write(const std::uint8_t* bytes, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(master_, bytes + done, n - done);
    if (w > 0) {
      done += static_cast<std::size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    break;  // terminal full (nobody reads) or gone: the rest is lost, as on a wire
  }
  dropped_ += n - done;
  if (peers_ == 0) DiscardUnread();
}

void PtyPort::DiscardUnread() {
  int waiting = 0;
  if (::ioctl(slave_, FIONREAD, &waiting) == 0 && waiting > 0) discarded_ += static_cast<std::uint64_t>(waiting);
  ::tcflush(slave_, TCIFLUSH);
}

}  // namespace vorn::sim
