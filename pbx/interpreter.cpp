#include "pbx/interpreter.h"

#include <algorithm>
#include <cstring>

#include "pbx/app_messages.h"
#include "pbx/crc16.h"
#include "pbx/pbx_link.h"
#include "pbx/protocol_codes.h"

namespace vorn {

namespace {

constexpr std::uint16_t kNumberingBytes = layout::kNumberTableBytes;
constexpr std::uint16_t kGroupBytes = layout::kGroupTableBytes;
constexpr std::uint16_t kConfigBytes = layout::kPbxConfigBytes;
constexpr int kAccessCodeByte = 13;  // four packed digits in bytes 13-14

constexpr std::uint8_t kClockTable = code::table::kClock;
constexpr std::uint8_t kClockCentury = 20;  // the first byte of the clock table's data

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// A time the PC's clock can be set to. The platform would quietly carry an
// impossible field into the next day or month, so such a record sets
// nothing, the same as a refused set.
bool IsSettable(const platform::LocalTime& t) {
  if (t.month < 1 || t.month > 12) return false;
  if (t.day < 1 || t.day > DaysInMonth(t.year, t.month)) return false;
  return t.hour <= 23 && t.minute <= 59 && t.second <= 59;
}

}  // namespace

std::uint8_t ToBcd(int v) {
  // Only two decimal digits fit; a PC outside 2000-2099 wraps in its year.
  v %= 100;
  if (v < 0) v += 100;
  return static_cast<std::uint8_t>((v / 10) * 16 + v % 10);
}

Interpreter::Interpreter(PbxLink& link) : link_(link) {}

void Interpreter::Broadcast(std::uint8_t type, std::uint16_t length, const std::uint8_t* payload) {
  link_.events.BroadcastAppMessage(type, length, payload);
}

void Interpreter::DispatchPbxMessage(const std::uint8_t* msg, std::uint16_t n) {
  if (n == 0) return;
  // Every good message is a sign of life.
  link_.rx.ClearSilenceCount();
  const std::uint8_t type = msg[0];
  const std::uint8_t* data = msg + 1;
  const std::uint16_t length = static_cast<std::uint16_t>(n - 1);
  switch (type) {
    case kNotice: HandleNotice(data, length); return;
    case kEvents: link_.stream.DecodeEventMessage(data, length); return;
    case kText: Broadcast(msg::kPbxMessage2, length, data); return;
    case kExtensionTable: HandleExtensionTable(data, length); return;
    case kGroupTable: HandleGroupTable(data, length); return;
    case kClock: SyncClock(data, length); return;
    case kConfiguration: HandleConfiguration(data, length); return;
    case kTableAnswer: HandleTableAnswer(data, length); return;
    case kDataAnswer:
      // The answer is routed by its first byte, the request code.
      if (length >= 1) link_.events.SendDataReply(length, data);
      return;
    case kDisplay: HandleDisplay(data, length); return;
    case kByteNotice:
      if (length >= 1) Broadcast(msg::kPbxMessage14, 1, data);
      return;
    case kPairNotice:
      if (length >= 2) Broadcast(msg::kPbxMessage15, 2, data);
      return;
    case kReportIn: HandleReportIn(); return;
    case kPairState: HandlePairState(data, length); return;
    case kKeepAlive: return;
    case kPartyNotice: HandlePartyNotice(data, length); return;
    default:
      // The answers to party requests go back whole, type byte included.
      if (kPartyAnswer.Has(type)) link_.events.SendPartyReply(n, msg);
      return;
  }
}

void Interpreter::HandleNotice(const std::uint8_t* data, std::uint16_t length) {
  if (length < 1) return;
  const std::uint8_t value = data[0];
  // The notices of a meaning of their own become a status, or nothing; any
  // other code goes to the applications as it came.
  if (const code::Notice* notice = code::Find(code::notice::kRows, value)) {
    if (notice->status != code::kNoCode) Broadcast(msg::kStatus, 1, &notice->status);
    return;
  }
  Broadcast(msg::kPbxCode, 1, &value);
}

void Interpreter::HandleExtensionTable(const std::uint8_t* data, std::uint16_t length) {
  // A cut-short table would leave the numbering half old, half new; the PBX
  // sends the table again, and until then the mode keeps being re-sent.
  if (length < kNumberingBytes) return;
  InitMode& init = link_.init;
  Mirror& m = link_.mirror;
  const BuildProfile& profile = link_.profile;
  init.StopTimer();
  std::memcpy(m.extensionNumberTable, data, kNumberingBytes);
  Broadcast(msg::kNumbering, kNumberingBytes, data);
  if (init.AnswersQueue() && profile.queueExtensionByFeatureDigits) {
    // The queue extension is taken over and put on the hook before the
    // attendants.
    init.SendExtensionInit(party::kQueueExtension);
    link_.tx.SendPbxClearAndOnHook(party::kQueueExtension);
  }
  if (init.AnswersQueue() && m.attendantCount != 0) init.InitAttendantExtensions();
  link_.screen.SetLamp(Lamp::kOk, true);
  link_.screen.HideMainWindow();
  m.pbxTablesLoaded = true;
  // The older build reads the flags in every mode.
  if (init.AnswersQueue() || profile.olderMessageForms) {
    init.SetPendingQuery(InitMode::kExtensionFlagsTable);
    link_.tx.SendPbxCommand({code::pbxcmd::kReadTable, InitMode::kExtensionFlagsTable});
  }
}

void Interpreter::HandleGroupTable(const std::uint8_t* data, std::uint16_t length) {
  if (length < kGroupBytes) return;
  std::memcpy(link_.mirror.groupTable, data, kGroupBytes);
  if (link_.profile.forwardsStoredTables) Broadcast(msg::kGroups, kGroupBytes, data);
}

void Interpreter::HandlePairState(const std::uint8_t* data, std::uint16_t length) {
  if (length < layout::kMessage26Bytes) return;
  const BuildProfile& profile = link_.profile;
  InitMode& init = link_.init;
  // The older build keeps the PBX's mode fresh from here as well: a pair
  // state for any party but the queue extension sends it again.
  if (profile.queueExtensionByFeatureDigits && init.AnswersQueue() && data[0] != party::kQueueExtension)
    init.SetInitMode(init.initMode);
  if (profile.forwardsStoredTables) std::memcpy(link_.mirror.msg26Data, data, layout::kMessage26Bytes);
  Broadcast(msg::kMessage26, layout::kMessage26Bytes, data);
}

void Interpreter::HandlePartyNotice(const std::uint8_t* data, std::uint16_t length) {
  if (!link_.profile.olderMessageForms) {
    if (length >= 1 && data[0] < Mirror::kExtensions) Broadcast(msg::kPbxMessage106, 1, data);
    return;
  }
  // The older build tells the applications nothing; in the queue modes
  // every fifth notice since the last report-in re-sends the mode.
  InitMode& init = link_.init;
  if (!link_.profile.queueExtensionByFeatureDigits || !init.AnswersQueue()) return;
  if (++partyNoticeCount < kPartyNoticesPerModeResend) return;
  partyNoticeCount = 0;
  init.SetInitMode(init.initMode);
}

void Interpreter::HandleConfiguration(const std::uint8_t* data, std::uint16_t length) {
  if (length < kConfigBytes) return;
  Mirror& m = link_.mirror;
  std::memcpy(m.pbxConfig, data, kConfigBytes);
  m.pbxConfig[layout::kOwnExtensionByte] = m.ownExtension;
  Broadcast(msg::kConfig, kConfigBytes, m.pbxConfig);

  // Until an access password is configured, the last three digits of the
  // PBX's four-digit code are the password.
  if (accessDigest != -1) return;
  char code[4];
  UnpackDigits(code, m.pbxConfig + kAccessCodeByte, 4);
  accessDigest = Crc16Kermit(reinterpret_cast<const std::uint8_t*>(code + 1), 3);
}

void Interpreter::HandleTableAnswer(const std::uint8_t* data, std::uint16_t length) {
  if (length == 0) return;
  if (link_.init.TakePendingQuery(data[0])) link_.init.HandleTableReply(length, data);
  link_.events.SendTableReply(length, data);
}

void Interpreter::HandleDisplay(const std::uint8_t* data, std::uint16_t length) {
  if (length < kDisplayBytes) return;
  // A text of at most 23 characters: its terminator is forced.
  std::uint8_t record[kDisplayBytes];
  std::memcpy(record, data, kDisplayBytes);
  record[23] = 0;
  Broadcast(msg::kPbxMessage13, kDisplayBytes, record);
}

void Interpreter::HandleReportIn() {
  Mirror& m = link_.mirror;
  InitMode& init = link_.init;
  m.ownExtension = link_.rx.headerByte();
  // Set only by the newer build (Mirror::NoteLinkLost).
  if (m.reinitRequired && init.AnswersQueue()) {
    m.reinitRequired = false;
    init.SetInitMode(init.initMode);
  }
  const std::uint8_t mode = init.initMode;
  Broadcast(msg::kInitMode, 1, &mode);
  partyNoticeCount = 0;
}

void Interpreter::SyncClock(const std::uint8_t* c, std::uint16_t length) {
  if (length < kClockBytes) return;
  std::copy_n(c, kClockBytes, lastClock.begin());
  clockSeen = true;
  const platform::LocalTime pc = link_.clock.Now();
  const bool agree = pc.year == c[6] + 2000 && pc.month == c[4] && pc.day == c[3] && pc.hour == c[2] &&
                     pc.minute == c[1];
  if (!agree) {
    const bool pbxDateSet =
        c[6] <= kLatestYear && (c[6] > kEarliestYear || (c[6] == kEarliestYear && c[4] >= kEarliestMonth));
    if (pbxDateSet) {
      // The PBX's clock is the master. Without the right to set the clock
      // the PC keeps its time and the comparison repeats next minute.
      platform::LocalTime t;
      t.year = c[6] + 2000;
      t.month = c[4];
      t.dayOfWeek = c[7] - 1;
      t.day = c[3];
      t.hour = c[2];
      t.minute = c[1];
      t.second = c[0];
      t.milliseconds = 0;
      if (IsSettable(t)) link_.clock.Set(t);
    } else {
      // The PBX's clock was never set: it gets the PC's time (table 0).
      link_.tx.SendPbxCommand({code::pbxcmd::kWriteTable, kClockTable, kClockCentury, ToBcd(pc.second), ToBcd(pc.minute),
                               ToBcd(pc.hour), ToBcd(pc.day), ToBcd(pc.month), ToBcd(pc.year - 2000),
                               ToBcd(pc.dayOfWeek + 1)});
    }
  }
  Broadcast(msg::kPbxClock, length, c);
}

}  // namespace vorn
