#pragma once
#include <cstddef>
#include <cstdint>

#include "applink/app_link.h"
#include "pbx/pbx_link.h"

namespace vorn {

// Group 0x70: log-on with the access password and the snapshot that follows
// it, subscriptions, the refresh of mode 4, the end of a line's hold
// supervision, and the party filter of the call-record messages.
//
// Nothing here works before the PBX has delivered its numbering table: every
// command is then answered with status 1 and not carried out. Subscriptions,
// the filter and 0x75 are open before log-on; the refresh and the end of a
// hold supervision change the PBX and the server for every application, so
// they wait for a successful log-on like every other such command.
class LogonCommands {
 public:
  LogonCommands(AppLink& app, PbxLink& pbx) : app_(app), pbx_(pbx) {}

  // Any command of the group, logged on or not.
  void Handle(AppConnection& connection, std::uint8_t code, const std::uint8_t* payload, std::uint16_t length);

  // Marks the connection logged on and writes the whole picture of the PBX
  // to it, frame after frame, before returning: types 10, 7, 17 for every
  // party in use, 12 for every busy line, 8 with the free lines (when there
  // are any), 27, 28, then 18. Stops early if a send releases the connection.
  void SendSnapshot(AppConnection& connection);

  // A refresh held behind its connection's waiting command: it counts for
  // the refresh supervision from its arrival, not from when it is handled.
  void RefreshArrived(AppConnection& connection);

  // Whether `password` is the access password.
  bool PasswordMatches(const std::uint8_t* password, std::size_t n) const;

 private:
  void LogOn(AppConnection& connection, const std::uint8_t* payload, std::uint16_t length);
  void Refresh(AppConnection& connection);

  AppLink& app_;
  PbxLink& pbx_;
};

}  // namespace vorn
