#pragma once
#include <cstdint>
#include <list>
#include <memory>

#include "applink/app_link.h"
#include "applink/command_sink.h"
#include "pbx/pbx_link.h"
#include "platform/wait.h"

namespace vorn {

// Group 0x50: a few PBX commands passed through after their arguments are
// checked (0x50 to 0x53), and 0x54, which sends a party two keys, waits for
// the party's line to ring (line state bit 0x20 or 0x40, at most 1200 ms,
// 800 ms in the older build), hangs the party up and arms the action taken
// when the party is next idle. None is answered; a command cut short, or
// with an argument the PBX could not take, is dropped.
//
// The wait of 0x54 is a wait of its own, resumed by the loop; the
// connection's later commands are held meanwhile (kWaiting), every other
// connection goes on.
class FeatureCommands {
 public:
  // The wait's own poll: the mirror changes only with the PBX's frames.
  static constexpr std::uint32_t kHandOnCheckEveryMs = 10;
  static constexpr std::size_t kMaxDigits = 20;

  FeatureCommands(AppLink& app, PbxLink& pbx) : app_(app), pbx_(pbx) {}

  CommandResult Handle(AppConnection& connection, std::uint8_t code, const std::uint8_t* payload,
                       std::uint16_t length);

  std::size_t handOnWaits() const { return waits_.size(); }
  // Whether a 0x54 for party p still waits for the line (and has neither
  // hung p up nor armed its action yet).
  bool HandOnPending(PartyCode p) const;

 private:
  void Number(std::uint8_t flag, const std::uint8_t* payload, std::uint16_t length);
  CommandResult HandOn(AppConnection& connection, std::uint8_t p, std::uint8_t v);
  // Whether v may become party p's on-idle action: its pick-up key must not
  // wrap past 0xFF.
  bool ValidIdleAction(std::uint8_t v) const;

  struct HandOnWait {
    HandOnWait(platform::EventLoop& loop, PartyCode p) : wait(loop), party(p) {}
    platform::Wait wait;
    PartyCode party;
    AppLink::ConnectionRef connection;
  };

  AppLink& app_;
  PbxLink& pbx_;
  std::list<std::unique_ptr<HandOnWait>> waits_;
};

}  // namespace vorn
