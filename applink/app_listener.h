#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "applink/app_connection.h"
#include "platform/async_socket.h"

namespace vorn {

class AppLink;

// One slot of the connection table.
struct ConnectionEntry {
  std::unique_ptr<AppConnection> conn;
  std::uint32_t peerPort = 0;
  std::string peerAddress;  // dotted IPv4 (or IPv6 text, for a listener on one)
};

// An IPv4 address fits the table's 31 characters; an IPv6 one needs up to 45.
constexpr std::size_t kPeerAddressRoom = 45;

// The listening socket and its table of 96 slots. The used slots are packed
// at the front in order of acceptance. AppLink does all the work; the
// listener only owns the socket and the table.
class AppListener final : public platform::AsyncSocket {
 public:
  static constexpr int kSlots = 96;
  // Room for the whole table to come back at once (a reconnect storm after
  // a restart): Linux drops connection requests beyond the backlog instead
  // of refusing them, and the dropped ones retry only after a second or
  // more. Requests above the connection limit wait here as before.
  static constexpr int kBacklog = kSlots;

  AppListener(platform::EventLoop& loop, AppLink& link) : platform::AsyncSocket(loop), link_(link) {}

  std::array<ConnectionEntry, kSlots> entries;
  int connectionCount = 0;

 private:
  void OnAccept(int error) override;

  AppLink& link_;
};

}  // namespace vorn
