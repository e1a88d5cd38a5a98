#pragma once
#include <cstdint>

#include "applink/locator_frame.h"
#include "platform/async_socket.h"

namespace vorn {

// The UDP locator: answers 55 01 00 75 to whoever sends it, so that
// applications find the servers on their network segment. It listens on
// every local address (broadcasts included) on the application port + 1,
// and answers a datagram at most once.
//
// GUI thread only.
class LocatorSocket final : public platform::AsyncSocket {
 public:
  explicit LocatorSocket(platform::EventLoop& loop) : platform::AsyncSocket(loop) {}

  // 0, or the Windows socket error number of the failed bind.
  int Start(std::uint16_t port);
  std::uint16_t boundPort() const;

  const LocatorParser& parser() const { return parser_; }

 private:
  void OnReceive(int error) override;

  LocatorParser parser_;
};

}  // namespace vorn
