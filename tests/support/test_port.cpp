#include "tests/support/test_port.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace vorn::test {

namespace {

constexpr int kLowestPort = 20000;

// The first port the kernel may give the local end of a connection.
int FirstEphemeralPort() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 32768;
  in >> low;
  return in ? low : 32768;
}

// Free on every address, as the server binds it (with SO_REUSEADDR, so a
// connection of an earlier run lingering on it is no obstacle).
bool Bindable(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

std::uint16_t KernelsPick() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace

std::uint16_t FreePort() {
  static std::mutex mu;
  static std::vector<int> claims;  // lock files held until the process ends
  std::lock_guard lock(mu);
  const int high = FirstEphemeralPort() - 1;
  const int span = high - kLowestPort + 1;
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/vorn-test-ports";
  if (::mkdir(dir.c_str(), 0777) == 0) ::chmod(dir.c_str(), 01777);
  if (span > 0) {
    const int start = static_cast<int>(std::random_device{}() % static_cast<unsigned>(span));
    for (int i = 0; i < span; ++i) {
      const int port = kLowestPort + (start + i) % span;
      const std::string file = dir + "/" + std::to_string(port);
      const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      if (fd < 0) break;  // no folder for the claims: the kernel's pick below
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && Bindable(port)) {
        claims.push_back(fd);
        return static_cast<std::uint16_t>(port);
      }
      ::close(fd);
    }
  }
  return KernelsPick();
}

}  // namespace vorn::test
