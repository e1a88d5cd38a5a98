#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <grp.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/locations.h"
#include "platform/serial_device.h"

namespace vorn::platform {

// SetState takes a nonzero result as an error number and keeps it in error_.
int SetCustomSerialSpeed(int fd, std::uint32_t baud);
// Zero makes GetState report 19200 in place of a speed.
std::uint32_t GetCustomSerialSpeed(int fd);

namespace {

// B0 serves as the mark for "no constant". As a real speed it would hang up the line, so SetState
// must test for it before filling in the termios.
speed_t StandardSpeed(std::uint32_t baud) {
  switch (baud) {
    case 110: return B110;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return B0;  // no constant: set through the arbitrary-speed call
  }
}

class PosixSerialDevice final : public SerialDevice {
 public:
  ~PosixSerialDevice() override {
    if (fd_ >= 0) Close();
  }

  int Open(const std::string& portName) override {
    if (fd_ >= 0) return EBUSY;
    constexpr int kFlags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    // Nearly every open is a reopen of a name linked in the device folder
    // (each silent second, each unanswered attempt): that entry is opened
    // straight away, and the name is looked up only when it is not there.
    const std::string entry = SerialDeviceEntry(portName);
    int fd = entry.empty() ? -1 : ::open(entry.c_str(), kFlags);
    if (fd < 0 && (entry.empty() || errno == ENOENT)) {
      const std::string path = ResolveSerialDevice(portName);
      // Nothing of that name, or a link in the folder that leads nowhere.
      if (path.empty() || path == entry) return error_ = ENOENT;
      fd = ::open(path.c_str(), kFlags);
    }
    if (fd < 0) return error_ = errno;
    // The terminal's settings, read once here: the line settings of this
    // open start from them, and only this program changes them while it
    // holds the terminal exclusively.
    if (::tcgetattr(fd, &attrs_) != 0) {
      ::close(fd);
      return error_ = ENOTTY;
    }
    // No sharing: a lock that holds for every user (root included), plus the
    // terminal's own exclusive mode against plain opens by other programs.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return error_ = EBUSY;
    }
    ::ioctl(fd, TIOCEXCL);
    fd_ = fd;
    haveCounts_ = false;
    noCounters_ = false;
    return 0;
  }

  int Close() override {
    if (fd_ < 0) return 0;
    // Exclusive mode outlives our descriptor when another holds the terminal
    // open (the simulator holds its pseudo-terminal), so drop it first.
    ::ioctl(fd_, TIOCNXCL);
    const int fd = fd_;
    fd_ = -1;
    // fd_ is already -1 here, so the object counts as closed even when close reports an error. On
    // Linux an interrupted close has still released the descriptor, and a second try could hit one
    // that another thread just got.
    if (::close(fd) != 0 && errno != EINTR) return error_ = errno;
    return 0;
  }

  bool IsOpen() const override { return fd_ >= 0; }
  long Handle() const override { return fd_; }

  int GetState(SerialLineSettings& s) override {
    if (fd_ < 0) return EBADF;
    const termios& t = attrs_;
    const std::uint32_t custom = GetCustomSerialSpeed(fd_);
    s.baudRate = custom ? custom : 19200;
    s.byteSize = (t.c_cflag & CSIZE) == CS7 ? 7 : 8;
    if (!(t.c_cflag & PARENB))
      s.parity = SerialLineSettings::kNone;
    else if (t.c_cflag & CMSPAR)
      s.parity = (t.c_cflag & PARODD) ? SerialLineSettings::kMark : SerialLineSettings::kSpace;
    else
      s.parity = (t.c_cflag & PARODD) ? SerialLineSettings::kOdd : SerialLineSettings::kEven;
    s.stopBits = (t.c_cflag & CSTOPB) ? SerialLineSettings::kTwo : SerialLineSettings::kOne;
    s.ctsFlow = (t.c_cflag & CRTSCTS) != 0;
    s.xonXoff = (t.c_iflag & (IXON | IXOFF)) != 0;
    return 0;
  }

  int SetupQueues(std::uint32_t, std::uint32_t) override {
    // The tty layer's buffers are fixed (4 KiB, as asked); nothing to set.
    return fd_ < 0 ? EBADF : 0;
  }

  int SetState(const SerialLineSettings& s) override {
    if (fd_ < 0) return EBADF;
    termios t = attrs_;
    ::cfmakeraw(&t);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD | (s.byteSize == 7 ? CS7 : CS8);
    switch (s.parity) {
      case SerialLineSettings::kNone: break;
      case SerialLineSettings::kOdd: t.c_cflag |= PARENB | PARODD; break;
      case SerialLineSettings::kEven: t.c_cflag |= PARENB; break;
      case SerialLineSettings::kMark: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
      default: t.c_cflag |= PARENB | CMSPAR; break;
    }
    if (s.parity != SerialLineSettings::kNone && s.parityCheck) t.c_iflag |= INPCK;
    // Linux has no 1.5 stop bits for 8-bit characters; the nearest is 2.
    if (s.stopBits != SerialLineSettings::kOne) t.c_cflag |= CSTOPB;
    if (s.ctsFlow) t.c_cflag |= CRTSCTS;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (s.xonXoff) t.c_iflag |= IXON | IXOFF;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    const speed_t std = StandardSpeed(s.baudRate);
    ::cfsetispeed(&t, std == B0 ? B38400 : std);
    ::cfsetospeed(&t, std == B0 ? B38400 : std);
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) return error_ = errno;
    attrs_ = t;
    if (std == B0) {
      const int err = SetCustomSerialSpeed(fd_, s.baudRate);
      if (err != 0) return error_ = err;
    }
    // DTR and RTS on. A pseudo-terminal has no modem lines; that is no failure.
    int lines = (s.dtrOn ? TIOCM_DTR : 0) | (s.rtsOn ? TIOCM_RTS : 0);
    if (lines && ::ioctl(fd_, TIOCMBIS, &lines) != 0 && errno != ENOTTY && errno != EINVAL && errno != ENOTSUP) {
      return error_ = errno;
    }
    return 0;
  }

  int SetReceiveEventMask() override { return fd_ < 0 ? EBADF : 0; }

  int SetReadsReturnAtOnce() override {
    if (fd_ < 0) return EBADF;
    // The line settings set them already at every reopen (each silent
    // second and failed attempt): no second write of the same settings.
    if (attrs_.c_cc[VMIN] == 0 && attrs_.c_cc[VTIME] == 0) return 0;
    termios t = attrs_;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) return error_ = errno;
    attrs_ = t;
    return 0;
  }

  // The driver's counters only add up, so errors are found by comparing them with the previous
  // call: a frame count going from 3 to 5 sets kCeFrame once, and a next call that still sees 5
  // reports nothing. The first call after Open only records a baseline.
  std::uint32_t ClearErrors() override {
    if (fd_ < 0 || noCounters_) return 0;
    serial_icounter_struct c{};
    if (::ioctl(fd_, TIOCGICOUNT, &c) != 0) {
      // No counters on this device (a pseudo-terminal, many USB adapters):
      // do not ask again a hundred times a second.
      noCounters_ = true;
      return 0;
    }
    std::uint32_t word = 0;
    if (haveCounts_) {
      if (c.buf_overrun != last_.buf_overrun) word |= kCeRxOver;
      if (c.overrun != last_.overrun) word |= kCeOverrun;
      if (c.parity != last_.parity) word |= kCeRxParity;
      if (c.frame != last_.frame) word |= kCeFrame;
      if (c.brk != last_.brk) word |= kCeBreak;
    }
    last_ = c;
    haveCounts_ = true;
    return word;
  }

  int Read(std::uint8_t* buffer, int maxBytes) override {
    if (fd_ < 0) {
      error_ = EBADF;
      return -1;
    }
    const ssize_t n = ::read(fd_, buffer, static_cast<std::size_t>(maxBytes));
    if (n >= 0) return static_cast<int>(n);
    // Nothing to read yet is no error: the caller gets 0 and -1 is left for real failures.
    if (errno == EAGAIN || errno == EINTR) return 0;
    error_ = errno;
    return -1;
  }

  // Returns how many bytes the driver took, which may be fewer than asked: if it takes 60 of 100
  // and then reports EAGAIN, the result is 60 and the caller must send the other 40 later.
  int Write(const std::uint8_t* bytes, int count) override {
    if (fd_ < 0) {
      error_ = EBADF;
      return -1;
    }
    int done = 0;
    while (done < count) {
      const ssize_t n = ::write(fd_, bytes + done, static_cast<std::size_t>(count - done));
      if (n > 0) {
        done += static_cast<int>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // The driver is full: the caller hears from the descriptor when it
      // takes more.
      if (n == 0 || errno == EAGAIN) break;
      error_ = errno;
      // Bytes already taken are reported even after a failure, so the caller does not send them
      // twice; error_ holds the cause.
      return done > 0 ? done : -1;
    }
    return done;
  }

  int Descriptor() const override { return fd_; }

  int LastError() const override { return error_; }

  std::string DescribePort(const std::string& portName) const override {
    const std::string path = ResolveSerialDevice(portName);
    if (path.empty()) return portName;
    // A link in the device folder says where it leads, so the log names the
    // real device (a /dev/serial/by-id/... link, or the simulator's pty).
    char target[PATH_MAX];
    // readlink adds no terminating null, so the string is built from the returned length. For a
    // path that is no link, such as /dev/ttyS0, it fails and the path itself is shown.
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n > 0) return portName + " \u2192 " + std::string(target, static_cast<std::size_t>(n));
    return portName + " \u2192 " + path;
  }

  std::string DescribeOpenFailure(const std::string& portName, int error) const override {
    const std::string path = ResolveSerialDevice(portName);
    if (path.empty()) {
      return portName + ": no device of that name (link one in " + DeviceDirectory() + ", e.g. ln -s /dev/ttyUSB0 " +
             DeviceDirectory() + "/" + portName + ")";
    }
    std::string text = DescribePort(portName) + ": " + std::strerror(error);
    switch (error) {
      case EACCES:
      case EPERM: {
        struct stat st {};
        const bool known = ::stat(path.c_str(), &st) == 0;
        // stat follows the link, so this is the group of the device itself. Without a group entry
        // for that number the advice names dialout.
        const group* g = known ? ::getgrgid(st.st_gid) : nullptr;
        if (known && st.st_gid == 0) {
          // Joining root's group is no advice to give: the device needs a group of its own.
          text += " (the device's group is root: give it the group dialout with a udev rule, GROUP=\"dialout\", "
                  "and add the user to dialout)";
        } else {
          text += std::string(" (add the user to the group ") + (g ? g->gr_name : "dialout") + "; it takes effect at the next log-in or service start)";
        }
        break;
      }
      // The name did resolve, so this is a link whose target is gone or a /dev/ttyS number that
      // does not exist.
      case ENOENT:
        text += " (is the adapter plugged in? a /dev/serial/by-id/... link keeps its name)";
        break;
      case EBUSY:
        text += " (another program holds the port)";
        break;
      case ENOTTY:
        text += " (not a serial port)";
        break;
      default:
        break;
    }
    return text;
  }

 private:
  int fd_ = -1;
  int error_ = 0;
  termios attrs_{};  // the terminal's settings as this program last read or set them
  bool haveCounts_ = false;
  bool noCounters_ = false;
  serial_icounter_struct last_{};
};

}  // namespace

std::string SerialDevice::DescribeOpenFailure(const std::string& portName, int error) const {
  return DescribePort(portName) + ": " + std::strerror(error);
}

std::unique_ptr<SerialDevice> MakePosixSerialDevice() { return std::make_unique<PosixSerialDevice>(); }

}  // namespace vorn::platform
