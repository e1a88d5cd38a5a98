#include "appcmd/app_commands.h"

#include "appcmd/command_codes.h"
#include "appcmd/refused_frames.h"

namespace vorn {

AppCommands::AppCommands(AppLink& app, PbxLink& pbx, AppEvents& events)
    : app_(app),
      tx_(pbx.tx),
      queries_(app, pbx),
      logon_(app, pbx),
      calls_(app, pbx),
      parties_(app, pbx),
      features_(app, pbx),
      tables_(app, pbx, events.confirmations()),
      cleanup_(app, pbx, features_),
      shares_(pbx.loop, app, pbx.tx) {}

CommandResult AppCommands::Dispatch(AppConnection& c, std::uint8_t code, const std::uint8_t* payload,
                                    std::uint16_t length) {
  // A handler's sends may release the connection; its record stays readable
  // until the outermost call into the link has returned.
  AppLink::Scope scope(app_);
  if (c.released()) return CommandResult::kDone;
  const TransmitQueue::Load holding = shares_.Holding(c);
  const CommandResult result = Handle(c, code, payload, length);
  // A command that waits holds its connection back already; one that left
  // more than the connection's share in the transmit ring waits for its
  // frames to go.
  if (result == CommandResult::kDone && shares_.HoldIfOverShare(c, holding)) return CommandResult::kWaiting;
  return result;
}

CommandResult AppCommands::Handle(AppConnection& c, std::uint8_t code, const std::uint8_t* payload,
                                  std::uint16_t length) {
  const TransmitQueue::SourceScope source(tx_, c.connectionId);
  const RefusedFramesNotice notice(app_, c, tx_);
  const std::uint8_t group = code & 0xF0;
  if (group == cmd::kGroupLogOn) return logon_.Handle(c, code, payload, length);
  switch (group) {
    case cmd::kGroupQueries:
    case cmd::kGroupCallControl:
    case cmd::kGroupParty:
    case cmd::kGroupFeatures:
    case cmd::kGroupTables: break;
    default: return CommandResult::kDone;  // 0x10, 0x30 and 0x80 up are no groups
  }
  if (c.loggedIn() == 0) return CommandResult::kDone;
  switch (group) {
    case cmd::kGroupQueries: queries_.Handle(c, code, payload, length); return CommandResult::kDone;
    case cmd::kGroupCallControl: return calls_.Handle(c, code, payload, length);
    case cmd::kGroupParty: parties_.Handle(c, code, payload, length); return CommandResult::kDone;
    case cmd::kGroupFeatures: return features_.Handle(c, code, payload, length);
    case cmd::kGroupTables: tables_.Handle(c, code, payload, length); return CommandResult::kDone;
    default: return CommandResult::kDone;
  }
}

// Of the held commands, only a refresh acts on arrival.
void AppCommands::Held(AppConnection& c, std::uint8_t code) {
  if (code == cmd::kRefresh) logon_.RefreshArrived(c);
}

}  // namespace vorn
