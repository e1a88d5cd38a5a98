#include "appcmd/logon_commands.h"

#include <algorithm>
#include <cstring>

#include "appcmd/app_events.h"
#include "appcmd/command_codes.h"
#include "pbx/app_messages.h"
#include "pbx/crc16.h"
#include "pbx/init_mode.h"
#include "pbx/protocol_codes.h"
#include "platform/log.h"

namespace vorn {

namespace {

// Parties reported one by one in the snapshot: every extension and the
// first port after them.
constexpr int kSnapshotParties = 97;
// Party states from the dialling family up are not reported in the snapshot.
constexpr std::uint8_t kReportedStates = code::state::kFamilyDialling.first;
// lineState of a line that is free for a call; it goes in the type-8 list.
constexpr std::uint8_t kFreeLineState = code::state::kFree;

static_assert(sizeof(Mirror::pbxConfig) == layout::kPbxConfigBytes);
static_assert(sizeof(Mirror::extensionNumberTable) == layout::kNumberTableBytes);
static_assert(sizeof(Mirror::groupTable) == layout::kGroupTableBytes);
static_assert(sizeof(Mirror::msg26Data) == layout::kMessage26Bytes);

}  // namespace

LogonCommands::LogonCommands(AppLink& app, PbxLink& pbx) : app_(app), pbx_(pbx), guard_() {}

LogonCommands::~LogonCommands() {
  for (const Due& d : due_) pbx_.loop.KillTimer(d.timer);
  if (reviewTimer_ != 0) pbx_.loop.KillTimer(reviewTimer_);
}

static_assert(AppLink::kMaxConnections <= LogonGuard::kConnections, "the guard's table is sized for every slot");

CommandResult LogonCommands::Handle(AppConnection& c, std::uint8_t code, const std::uint8_t* payload,
                                    std::uint16_t length) {
  constexpr CommandResult kDone = CommandResult::kDone;
  if (!pbx_.mirror.pbxTablesLoaded) {
    // An application that tries again until the server can take it is no
    // squatter: its time to log on starts afresh.
    if (code == cmd::kLogOn) app_.RestartLogonDeadline(c);
    SendStatus(app_, c, status::kTablesNotLoaded);
    return kDone;
  }
  switch (code) {
    case cmd::kSubscribe:
      if (length < 2) return kDone;
      if (payload[0] < msg::kTypes) c.Subscribe(payload[0], payload[1]);
      return kDone;
    case cmd::kLogOn: return LogOn(c, payload, length);
    case cmd::kRefresh:
      if (c.loggedIn()) Refresh(c);
      return kDone;
    case cmd::kEndHoldSupervision:
      if (!c.loggedIn() || length < 1) return kDone;
      if (payload[0] <= pbx_.profile.highestTrunkLine) pbx_.mirror.lineTable[payload[0]].holdSince = 0;
      return kDone;
    case cmd::kNoOperation: return kDone;
    case cmd::kEventFilter:
      if (length < 1) return kDone;
      c.SetEventFilter(payload[0]);
      return kDone;
    default: return kDone;
  }
}

bool LogonCommands::PasswordMatches(const std::uint8_t* password, std::size_t n) const {
  // Without a stored digest (-1) nothing matches: a 16-bit digest is never negative.
  return static_cast<std::int32_t>(Crc16Kermit(password, n)) == pbx_.interpreter.accessDigest;
}

CommandResult LogonCommands::LogOn(AppConnection& c, const std::uint8_t* payload, std::uint16_t length) {
  const platform::Tick now = pbx_.loop.TickCount();
  // A password cut short by the end of the frame is a wrong one; its
  // missing bytes are never taken from an earlier frame.
  const bool whole = length >= 1 && static_cast<std::size_t>(payload[0]) + 1 <= length;
  const bool matches = whole && PasswordMatches(payload + 1, payload[0]);
  if (!guard_.Slowed(now)) return Decide(c, matches, now) ? CommandResult::kDone : CommandResult::kWaiting;
  // Guessed at from many sides: right or wrong, the outcome waits the same
  // hold, so that leaving early tells nothing.
  After(c, LogonGuard::kDecisionHoldMs, [this, matches, now](AppConnection& conn) { return Decide(conn, matches, now); });
  return CommandResult::kWaiting;
}

bool LogonCommands::Decide(AppConnection& c, bool matches, platform::Tick arrival) {
  const std::string& address = app_.PeerAddressOf(c);
  const platform::Tick now = pbx_.loop.TickCount();
  const bool refused = guard_.Refused(address, now);
  // Who logs on, never with what.
  std::string peer;
  std::uint16_t port = 0;
  c.GetPeerName(peer, port);
  if (!refused && matches) {
    platform::LogInfo("application " + peer + ":" + std::to_string(port) + " logged on");
    SendSnapshot(c);
    return true;
  }
  // Refusals and guesses from many sides are logged by the guard as a whole.
  if (!refused && !guard_.Slowed(now))
    platform::LogWarning("log-on refused for the application " + peer + ":" + std::to_string(port) +
                         ": wrong password");
  const std::uint32_t delay = guard_.Failed(address, now, refused);
  KeepReviewing();
  // The answer waits, so that guessing online takes a second a try or more;
  // the connection's next commands wait behind it and keep their order.
  const std::uint32_t waited = platform::TicksSince(now, arrival);
  if (waited >= delay) {
    SendStatus(app_, c, status::kWrongPassword);
    return true;
  }
  After(c, delay - waited, [this](AppConnection& conn) {
    SendStatus(app_, conn, status::kWrongPassword);
    return true;
  });
  return false;
}

void LogonCommands::After(AppConnection& c, std::uint32_t ms, std::function<bool(AppConnection&)> step) {
  auto it = due_.insert(due_.end(), Due{app_.RefOf(c), 0, std::move(step)});
  it->timer = pbx_.loop.SetTimer(ms, [this, it] {
    pbx_.loop.KillTimer(it->timer);
    const AppLink::ConnectionRef ref = it->connection;
    const std::function<bool(AppConnection&)> run = std::move(it->step);
    due_.erase(it);
    AppLink::Scope scope(app_);
    AppConnection* conn = app_.Find(ref);
    if (conn && run(*conn)) app_.CommandFinished(ref);
  });
}

void LogonCommands::KeepReviewing() {
  if (reviewTimer_ != 0) return;
  reviewTimer_ = pbx_.loop.SetTimer(1000, [this] {
    if (guard_.Review(pbx_.loop.TickCount())) return;
    pbx_.loop.KillTimer(reviewTimer_);
    reviewTimer_ = 0;
  });
}

void LogonCommands::SendSnapshot(AppConnection& c) {
  const Mirror& m = pbx_.mirror;
  c.SetLoggedIn();
  guard_.Accepted();
  auto send = [&](std::uint8_t type, std::size_t size, const std::uint8_t* payload) {
    app_.SendAppFrame(c, type, static_cast<std::uint16_t>(size), payload);
    return !c.released();
  };

  if (!send(msg::kConfig, sizeof m.pbxConfig, m.pbxConfig)) return;
  if (!send(msg::kNumbering, sizeof m.extensionNumberTable, &m.extensionNumberTable[0][0])) return;
  for (int p = 0; p < kSnapshotParties; ++p) {
    const std::uint8_t state = m.extensionStateTable[p].state;
    if (state >= kReportedStates) continue;
    const std::uint8_t item[2] = {static_cast<std::uint8_t>(p), state};
    if (!send(msg::kPartyState, sizeof item, item)) return;
  }
  std::uint8_t freeLines[Mirror::kLineSlots];
  std::size_t freeCount = 0;
  const int lines = std::min(pbx_.profile.lineRecords, static_cast<int>(Mirror::kLineSlots));
  for (int n = 0; n < lines; ++n) {
    const LineRecord& line = m.lineTable[n];
    const std::uint8_t state = line.lineState;
    if (state == 0) continue;
    if (state == kFreeLineState) {
      freeLines[freeCount++] = static_cast<std::uint8_t>(n);
      continue;
    }
    std::uint8_t record[layout::kLineRecordBytes];
    m.BuildLineRecord(static_cast<std::uint8_t>(n), record);
    if (!send(msg::kLine, sizeof record, record)) return;
  }
  if (freeCount > 0 && !send(msg::kLineList, freeCount, freeLines)) return;
  // The older build keeps neither table to forward.
  if (pbx_.profile.forwardsStoredTables) {
    if (!send(msg::kGroups, sizeof m.groupTable, &m.groupTable[0][0])) return;
    if (!send(msg::kMessage26, sizeof m.msg26Data, m.msg26Data)) return;
  }
  send(msg::kSnapshotEnd, 0, nullptr);
}

void LogonCommands::RefreshArrived(AppConnection& c) {
  if (!c.loggedIn()) return;
  const platform::Tick now = pbx_.loop.TickCount();
  app_.NoteRefresh(c);
  if (pbx_.init.initMode == InitMode::kModeWithRefresh) pbx_.init.initModeTime = now;
}

void LogonCommands::Refresh(AppConnection& c) {
  InitMode& init = pbx_.init;
  if (init.initMode != InitMode::kModeWithRefresh) init.SetInitMode(InitMode::kModeWithRefresh);
  const platform::Tick now = pbx_.loop.TickCount();
  init.initModeTime = now;
  app_.NoteRefresh(c);
  pbx_.tx.SendPbxCommand({code::pbxcmd::kRefreshLimit, app_.refreshLimit()});
}

}  // namespace vorn
