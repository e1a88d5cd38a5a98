#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>

#include "appcmd/logon_guard.h"
#include "applink/app_link.h"
#include "applink/command_sink.h"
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
//
// A right password is answered with the snapshot at once. A log-on that
// fails is answered "wrong password" 1 s after it arrived, and the
// connection's later commands wait behind it, so its answers stay in order;
// a peer address with 5 wrong passwords within a minute has its log-ons
// refused for 60 s, answered the same way. Past the server's budget of
// wrong passwords, every log-on is decided a second after it came and
// failed ones are answered later still (LogonGuard).
class LogonCommands {
 public:
  LogonCommands(AppLink& app, PbxLink& pbx);
  ~LogonCommands();
  LogonCommands(const LogonCommands&) = delete;
  LogonCommands& operator=(const LogonCommands&) = delete;

  // Any command of the group, logged on or not; kWaiting while a failed
  // log-on waits for its answer.
  CommandResult Handle(AppConnection& connection, std::uint8_t code, const std::uint8_t* payload,
                       std::uint16_t length);

  // Marks the connection logged on and writes the whole picture of the PBX
  // to it, frame after frame, before returning: types 10, 7, 17 for every
  // party in use, 12 for every busy line, 8 with the free lines (when there
  // are any), 27, 28 (not in the older build), then 18. Stops early if a
  // send releases the connection.
  void SendSnapshot(AppConnection& connection);

  // A refresh held behind its connection's waiting command: it counts for
  // the refresh supervision from its arrival, not from when it is handled.
  void RefreshArrived(AppConnection& connection);

  // Whether `password` is the access password.
  bool PasswordMatches(const std::uint8_t* password, std::size_t n) const;

  LogonGuard& guard() { return guard_; }
  // Log-ons whose decision or answer is still to come.
  std::size_t answersDue() const { return due_.size(); }

 private:
  CommandResult LogOn(AppConnection& connection, const std::uint8_t* payload, std::uint16_t length);
  // Decides a log-on that arrived at `arrival`: the snapshot, the answer
  // now, or the answer later. True when the command has ended.
  bool Decide(AppConnection& connection, bool matches, platform::Tick arrival);
  // Runs `step` on the connection `ms` from now if it is still there; its
  // waiting command ends when the step returns true.
  void After(AppConnection& connection, std::uint32_t ms, std::function<bool(AppConnection&)> step);
  // Keeps the guard's refusals and slowed spell ending on time.
  void KeepReviewing();
  void Refresh(AppConnection& connection);

  struct Due {
    AppLink::ConnectionRef connection;
    platform::TimerHandle timer = 0;
    std::function<bool(AppConnection&)> step;
  };

  AppLink& app_;
  PbxLink& pbx_;
  LogonGuard guard_;
  std::list<Due> due_;
  platform::TimerHandle reviewTimer_ = 0;
};

}  // namespace vorn
