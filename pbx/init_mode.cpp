#include "pbx/init_mode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "pbx/pbx_link.h"
#include "pbx/protocol_codes.h"
#include "platform/log.h"
#include "platform/text.h"

namespace vorn {

namespace {
// The stored mode is read into a buffer of three characters.
constexpr std::size_t kModeRoom = 3;
constexpr int kTableEntries = 96;
}  // namespace

namespace {
// The connections dialog's labels.
std::string ModeLabel(std::uint8_t mode) {
  const char* label = code::mode::LabelOf(mode);
  return label ? label : "no such mode";
}
}  // namespace

InitMode::InitMode(PbxLink& link) : link_(link) {}

InitMode::~InitMode() {
  StopTimer();
  StopQueryTimer();
}

void InitMode::SetInitMode(std::uint8_t mode) { ApplyMode(mode, true); }

void InitMode::SetInitModeForThisRun(std::uint8_t mode) { ApplyMode(mode, false); }

void InitMode::ApplyMode(std::uint8_t mode, bool store) {
  initMode = mode;
  // Mode 4 goes to the PBX as 2; the refresh supervision is the server's.
  const code::InitModeRow* row = code::Find(code::mode::kRows, mode);
  const std::uint8_t sent = row ? row->sentAs : mode;
  if (mode == kModeWithRefresh) mode4Requested = true;
  link_.tx.SendPbxCommand({code::pbxcmd::kSetMode, sent});
  // Stamped before the application side hears of it: its refresh
  // supervision takes its deadlines from the stamp.
  initModeTime = link_.loop.TickCount();
  link_.events.InitModeSet(mode);
  if (loggedMode_ != mode) {
    loggedMode_ = mode;
    platform::LogNotice("initialization mode " + std::to_string(mode) + " (" + ModeLabel(mode) + ")");
  }
  // Whether a lost report-in is asked for again depends on the mode.
  link_.rx.ReinitChanged();
  if (!store) return;
  char text[8];
  std::snprintf(text, sizeof text, "%d", initMode);
  link_.settings.WriteText(key::kRamal, key::kModoInicializacao, text);
}

std::uint8_t InitMode::ModeOfText(const std::string& text) {
  // Any number the two characters can hold is applied as it is, and the
  // PBX decides what it makes of a mode above 4; a negative one is no mode
  // at all, and would come back from the file as another (-1 as 255, then
  // read as 25).
  const int mode = platform::ParseLeadingInt(text);
  return static_cast<std::uint8_t>(mode < 0 ? platform::ParseLeadingInt(kDefaultInitMode) : mode);
}

void InitMode::ApplyStoredMode() {
  SetInitMode(ModeOfText(link_.settings.ReadText(key::kRamal, key::kModoInicializacao, kDefaultInitMode, kModeRoom)));
}

void InitMode::StartTimer() {
  if (modeTimer != 0) return;
  modeTimer = link_.loop.SetTimer(kReapplyPeriodMs, [this] { ApplyStoredMode(); });
}

void InitMode::StopTimer() {
  if (modeTimer == 0) return;
  link_.loop.KillTimer(modeTimer);
  modeTimer = 0;
}

void InitMode::SendExtensionInit(std::uint8_t ext) {
  const bool records = link_.profile.recordsInitializedExtensions;
  if (records && ext < kTableEntries) extensionInitSent[ext] = true;
  link_.tx.SendPbxCommand({code::pbxcmd::kExtensionInit, code::supervision::kOn, ext});
}

void InitMode::InitAttendantExtensions() {
  Mirror& m = link_.mirror;
  for (int i = 0; i < m.attendantCount && i < Mirror::kExtensions; ++i) SendExtensionInit(m.attendantList[i]);
  if (m.attendantCount == 0) return;
  SetPendingQuery(kAttendantClassTable);
  link_.tx.SendPbxCommand({code::pbxcmd::kReadTable, kAttendantClassTable});
}

void InitMode::HandleTableReply(std::uint16_t length, const std::uint8_t* data) {
  // Both tables carry one byte per extension after the code; a shorter
  // answer is not one the server can act on.
  if (length < 1 + kTableEntries) return;
  const std::uint8_t code = data[0];
  if (code == kAttendantClassTable) {
    WriteAttendantClass(data + 1);
    return;
  }
  if (code != kExtensionFlagsTable) return;
  Mirror& m = link_.mirror;
  // The older build only keeps the flags, in every mode: it restores lost
  // initializations through the queue's own re-sends of the mode.
  const bool reinitializes = link_.profile.reinitAfterLinkLoss;
  if (reinitializes && !AnswersQueue()) return;
  std::memcpy(m.extensionFlags, data + 1, kTableEntries);
  if (!reinitializes) return;
  bool modeSent = false;
  for (int i = 0; i < kTableEntries; ++i) {
    if (!extensionInitSent[i] || (m.extensionFlags[i] & kInitializedBit)) continue;
    // The PBX has lost this extension's initialization: the mode first, once.
    if (!modeSent) {
      SetInitMode(initMode);
      modeSent = true;
    }
    SendExtensionInit(static_cast<std::uint8_t>(i));
  }
}

void InitMode::WriteAttendantClass(const std::uint8_t* table) {
  std::uint8_t command[2 + kTableEntries];
  command[0] = code::pbxcmd::kWriteTable;
  command[1] = kAttendantClassTable;
  std::memcpy(command + 2, table, kTableEntries);
  Mirror& m = link_.mirror;
  for (int i = 0; i < m.attendantCount && i < Mirror::kExtensions; ++i) {
    // The list comes from the settings file; an entry beyond the table has
    // no slot to write.
    if (m.attendantList[i] < kTableEntries) command[2 + m.attendantList[i]] = kQueueClass;
  }
  link_.tx.SendPbxCommand(command, sizeof command);
  link_.screen.SetLamp(Lamp::kOk, true);
  link_.screen.HideMainWindow();
}

void InitMode::LowerModeForExit() {
  const bool lowers = initMode == kModeAnswersQueue ||
                      (initMode == kModeWithRefresh && link_.profile.modeThreeAtExitFromMode4);
  if (!lowers) return;
  const std::string kept = link_.settings.ReadText(key::kRamal, key::kModoInicializacao, kDefaultInitMode, kModeRoom);
  SetInitMode(kModeNotAnswering);
  link_.settings.WriteText(key::kRamal, key::kModoInicializacao, kept);
}

void InitMode::SetPendingQuery(std::uint8_t code) {
  if (code == kNoQuery) {
    pendingCount_ = 0;
    StopQueryTimer();
    return;
  }
  const PendingRead fresh{code, link_.loop.TickCount(), 1};
  for (int i = 0; i < pendingCount_; ++i) {
    if (pending_[i].code != code) continue;
    pending_[i] = fresh;
    ArmQueryTimer();
    return;
  }
  if (pendingCount_ == static_cast<int>(std::size(pending_))) {
    std::copy(pending_ + 1, pending_ + pendingCount_, pending_);
    --pendingCount_;
  }
  pending_[pendingCount_++] = fresh;
  ArmQueryTimer();
}

bool InitMode::IsQueryPending(std::uint8_t code) const {
  for (int i = 0; i < pendingCount_; ++i) {
    if (pending_[i].code == code) return true;
  }
  return false;
}

bool InitMode::TakePendingQuery(std::uint8_t code) {
  for (int i = 0; i < pendingCount_; ++i) {
    if (pending_[i].code != code) continue;
    std::copy(pending_ + i + 1, pending_ + pendingCount_, pending_ + i);
    --pendingCount_;
    if (pendingCount_ == 0) StopQueryTimer();
    return true;
  }
  return false;
}

std::uint8_t InitMode::pendingQuery() const {
  return pendingCount_ == 0 ? kNoQuery : pending_[pendingCount_ - 1].code;
}

void InitMode::StopQueryTimer() {
  if (queryTimer_ == 0) return;
  link_.loop.KillTimer(queryTimer_);
  queryTimer_ = 0;
}

void InitMode::ArmQueryTimer() {
  StopQueryTimer();
  if (pendingCount_ == 0) return;
  const platform::Tick now = link_.loop.TickCount();
  std::uint32_t wait = kQueryTimeoutMs + 1;
  for (int i = 0; i < pendingCount_; ++i) {
    const std::uint32_t since = platform::TicksSince(now, pending_[i].askedAt);
    // The limit is passed only beyond it.
    wait = std::min(wait, since > kQueryTimeoutMs ? 1u : kQueryTimeoutMs + 1 - since);
  }
  queryTimer_ = link_.loop.SetTimer(wait, [this] { OnQueryTimer(); });
}

void InitMode::OnQueryTimer() {
  const platform::Tick now = link_.loop.TickCount();
  // While the link is down a read can only be lost: the wait starts again
  // once it is up.
  const bool linkUp = !link_.rx.LinkDown();
  int kept = 0;
  for (int i = 0; i < pendingCount_; ++i) {
    PendingRead r = pending_[i];
    if (platform::LimitPassed(now, r.askedAt, kQueryTimeoutMs)) {
      if (!linkUp) {
        r.askedAt = now;
      } else if (r.asks >= kQueryAsks) {
        char table[8];
        std::snprintf(table, sizeof table, "0x%02X", r.code);
        platform::LogWarning(std::string("the PBX did not answer the read of its table ") + table + " (asked " +
                             std::to_string(r.asks) + " times)");
        continue;
      } else {
        ++r.asks;
        r.askedAt = now;
        link_.tx.SendPbxCommand({code::pbxcmd::kReadTable, r.code});
      }
    }
    pending_[kept++] = r;
  }
  pendingCount_ = kept;
  ArmQueryTimer();
}

}  // namespace vorn
