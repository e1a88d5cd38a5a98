#pragma once
#include <cstdint>
#include <string>

#include "platform/async_socket.h"
#include "platform/sim_event_loop.h"

namespace vorn::test {

// Another program listening on a port of its own choosing: a TCP listener on
// `address` (default every IPv4 address) on a loop of its own, until Close().
class PortHolder {
 public:
  explicit PortHolder(const std::string& address = "") {
    if (socket_.Create(0, platform::AsyncSocket::kStream, address) && socket_.Listen(5)) {
      std::string bound;
      socket_.GetSockName(bound, port_);
    }
  }
  // 0 when the port could not be taken.
  std::uint16_t port() const { return port_; }
  void Close() { socket_.Close(); }

 private:
  platform::SimEventLoop loop_;
  platform::AsyncSocket socket_{loop_};
  std::uint16_t port_ = 0;
};

}  // namespace vorn::test
