#include "applink/udp_locator.h"

#include <string>

#include "platform/event_loop.h"

namespace vorn {

int LocatorSocket::Start(std::uint16_t port) {
  VORN_ASSERT_ON_LOOP_THREAD(loop());
  return Create(port, kDatagram) ? 0 : GetLastError();
}

std::uint16_t LocatorSocket::boundPort() const {
  std::string address;
  std::uint16_t port = 0;
  return GetSockName(address, port) ? port : 0;
}

void LocatorSocket::OnReceive(int error) {
  VORN_ASSERT_ON_LOOP_THREAD(loop());
  if (error != 0) return;
  std::uint8_t datagram[locator_frame::kMaxDatagram];
  std::string address;
  std::uint16_t port = 0;
  const int n = ReceiveFrom(datagram, sizeof datagram, address, port);
  if (n <= 0) return;
  // One answer per datagram, however many requests it holds: the socket
  // listens on every address, and a sender whose address is forged must not
  // get more back than it sent.
  if (parser_.Feed(datagram, static_cast<std::size_t>(n)) > 0)
    SendTo(locator_frame::kAnswer, sizeof locator_frame::kAnswer, port, address);
}

}  // namespace vorn
