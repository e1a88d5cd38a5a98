#pragma once
#include <cstdint>

#include "appcmd/app_events.h"
#include "appcmd/call_control.h"
#include "appcmd/feature_commands.h"
#include "appcmd/logon_commands.h"
#include "appcmd/party_supervision.h"
#include "appcmd/session_cleanup.h"
#include "appcmd/status_queries.h"
#include "appcmd/table_requests.h"
#include "appcmd/transmit_shares.h"
#include "applink/app_link.h"
#include "applink/command_sink.h"
#include "pbx/pbx_link.h"

namespace vorn {

// The application command protocol: what the application link hands over
// for every complete command. Start-up creates one, beside the two links,
// and gives it to the application link as its CommandSink:
//
//   AppCommands commands(app, pbx, events);
//   app.SetCommandSink(&commands);
//
// Commands go by the high nibble of their code to their group. Only the
// log-on group (0x70) is heard before a connection has logged on; every
// other command of such a connection is dropped without an answer.
//
// Everything runs on the loop thread, inside the receive notification that
// brought the frame. A command that waits (the answer wait of 0x29) returns
// kWaiting and ends later from the loop (so does 0x54's wait for the line); meanwhile its connection's later
// commands are held by the application link, and everything else goes on.
// So does a failed log-on, whose answer comes a second later.
//
// Each command's frames count as its connection's in the transmit ring; a
// connection left holding more than its share waits like a waiting command
// until its frames have gone (TransmitShares), which the events tell:
//
//   events.SetTransmitShares(&commands.shares());
//
// The session clean-up is the application link's RemovalObserver:
//
//   app.SetRemovalObserver(&commands.cleanup());
class AppCommands final : public CommandSink {
 public:
  // The table writes' confirmations come from `events`.
  AppCommands(AppLink& app, PbxLink& pbx, AppEvents& events);
  AppCommands(const AppCommands&) = delete;
  AppCommands& operator=(const AppCommands&) = delete;

  CommandResult Dispatch(AppConnection& connection, std::uint8_t code, const std::uint8_t* payload,
                         std::uint16_t length) override;
  void Held(AppConnection& connection, std::uint8_t code) override;

  StatusQueries& queries() { return queries_; }
  LogonCommands& logon() { return logon_; }
  CallControl& calls() { return calls_; }
  PartySupervision& parties() { return parties_; }
  FeatureCommands& features() { return features_; }
  TableRequests& tables() { return tables_; }
  SessionCleanup& cleanup() { return cleanup_; }
  TransmitShares& shares() { return shares_; }

 private:
  // The command by its group, its frames counted as the connection's.
  CommandResult Handle(AppConnection& connection, std::uint8_t code, const std::uint8_t* payload,
                       std::uint16_t length);

  AppLink& app_;
  TransmitQueue& tx_;
  StatusQueries queries_;
  LogonCommands logon_;
  CallControl calls_;
  PartySupervision parties_;
  FeatureCommands features_;
  TableRequests tables_;
  SessionCleanup cleanup_;
  TransmitShares shares_;
};

}  // namespace vorn
