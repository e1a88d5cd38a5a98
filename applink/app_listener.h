#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "applink/app_connection.h"
#include "platform/async_socket.h"

namespace vorn {

class AppLink;

// What a broadcast reads of one connection, kept beside the table in its
// order: the walk over every connection for one event reads this compact
// array and touches only the records it sends to.
struct DeliveryWord {
  std::uint64_t serial = 0;      // the connection's order of acceptance
  std::uint32_t subscribed = 0;  // bit t: subscription word t is not 0
  std::uint8_t loggedIn = 0;
  std::uint8_t eventFilter = AppRecord::kNone;
  // Whether a message of this type (with these parties, for a filtered
  // type 12) reaches the connection by the broadcast rule.
  bool Wants(std::uint8_t type, bool needsLogOn, bool filtered, const std::uint8_t* parties) const {
    if (needsLogOn && loggedIn == 0) return false;
    if (((subscribed >> type) & 1u) == 0) return false;
    return !filtered || eventFilter == AppRecord::kNone || eventFilter == parties[0] || eventFilter == parties[1] ||
           eventFilter == parties[2];
  }
};
static_assert(AppRecord::kMessageTypes <= 32, "one bit per message type");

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
  std::array<DeliveryWord, kSlots> delivery;  // entry i's
  int connectionCount = 0;

 private:
  void OnAccept(int error) override;

  AppLink& link_;
};

}  // namespace vorn
