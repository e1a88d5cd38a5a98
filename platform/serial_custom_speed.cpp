// The kernel's arbitrary-speed interface lives in headers that clash with
// <termios.h>, so it gets a translation unit of its own.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <errno.h>

#include <cstdint>

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace vorn::platform {

int SetCustomSerialSpeed(int fd, std::uint32_t baud) {
  struct termios2 tio {};
  if (ioctl(fd, TCGETS2, &tio) != 0) return errno;
  tio.c_cflag &= ~CBAUD;
  tio.c_cflag |= BOTHER;
  tio.c_cflag &= ~(CBAUD << IBSHIFT);
  tio.c_cflag |= BOTHER << IBSHIFT;
  tio.c_ispeed = baud;
  tio.c_ospeed = baud;
  if (ioctl(fd, TCSETS2, &tio) != 0) return errno;
  return 0;
}

std::uint32_t GetCustomSerialSpeed(int fd) {
  struct termios2 tio {};
  if (ioctl(fd, TCGETS2, &tio) != 0) return 0;
  return tio.c_ospeed;
}

}  // namespace vorn::platform
