#pragma once
#include <cstdint>

#include "applink/app_link.h"
#include "pbx/pbx_link.h"

namespace vorn {

// Group 0x40: one party below 0x60 at a time. Switches the PBX's
// supervision of it on and off, presses keys and features on it, sends it
// raw data, and lets an application claim it for a few seconds.
//
// The claim is the party lock shared with the server's queue worker: while
// another owner holds it (less than 4000 ms since its last lock command),
// every command of the group on that party is answered with type 20
// [p, 0] and not carried out. The owner itself is never refused.
//
// The older build only sends the supervision commands (0x40, 0x41, 0x45):
// it records nothing of them, and never switches party 95 off while the PC
// answers the queue.
class PartySupervision {
 public:
  static constexpr std::uint8_t kFirstRefusedParty = code::party::kUnnamedPort.first;  // 0x60
  // initExtension records parties below the queue extension only.
  static constexpr std::uint8_t kFirstUnrecordedParty = code::party::kExtension.last;
  static constexpr std::uint16_t kMaxDataLength = 2000;

  PartySupervision(AppLink& app, PbxLink& pbx) : app_(app), pbx_(pbx) {}

  // A party command of a logged-on connection.
  void Handle(AppConnection& connection, std::uint8_t code, const std::uint8_t* payload, std::uint16_t length);

 private:
  void LockReply(AppConnection& connection, std::uint8_t p, std::uint8_t granted);
  void Supervise(AppConnection& connection, std::uint8_t p, std::uint8_t how);

  AppLink& app_;
  PbxLink& pbx_;
};

}  // namespace vorn
