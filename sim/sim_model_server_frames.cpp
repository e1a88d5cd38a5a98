/*
 * Handles what the server sends to the simulated PBX: it answers mode, clock, table and state
 * requests through pbx_, and turns key, dial, hold and route commands into changes to calls.
 * Arguments sit at fixed byte positions in the ServerFrame, so length tests come before the reads.
 * Table writes and extension initialisation change config_, from which later table answers and
 * SendTables take their data. Key and dial frames end in PressKeys or Key, the terminal logic.
 */
#include "sim/sim_model.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "sim/sim_model_parts.h"

namespace vorn::sim {

using namespace model_parts;

// ------------------------------------------------------------- server frames

void SimModel::OnModeSet(std::uint8_t mode, Tick now) {
  if (!serverSeen_) serverSeenAt_ = now;
  serverSeen_ = true;
  clockArmed_ = false;
  // With holdTables_ set the server gets neither tables nor state from here, though it still
  // counts as seen.
  if (holdTables_) return;
  SendTables(now);
  SendState("mode", now);
}

void SimModel::SendTables(Tick now) {
  // The own extension can change at run time, so its code is written into the record just before
  // sending; otherwise the server could get an old one.
  config_.record[SimConfig::kOwnOffset] = Own();
  pbx_.Send(pbxmsg::kConfiguration, config_.record.data(), config_.record.size(), now);
  pbx_.Send(pbxmsg::kGroupTable, config_.groups.data(), config_.groups.size(), now);
  pbx_.Send(pbxmsg::kExtensionTable, config_.numbering.data(), config_.numbering.size(), now);
  Note(JsonLine(now, "pbx", "tables"));
}

void SimModel::SendClock(Tick now) {
  const CivilTime t = clock_.NowCivil(now);
  // Plain binary here, unlike the BCD clock of table 0: the year 2024 goes out as 24 (0x18), where
  // OnTableRead sends 0x24.
  const std::uint8_t data[8] = {static_cast<std::uint8_t>(t.second),      static_cast<std::uint8_t>(t.minute),
                                static_cast<std::uint8_t>(t.hour),        static_cast<std::uint8_t>(t.day),
                                static_cast<std::uint8_t>(t.month),       0,
                                static_cast<std::uint8_t>(t.year - 2000), static_cast<std::uint8_t>(t.dayOfWeek + 1)};
  pbx_.Send(pbxmsg::kClock, data, sizeof data, now);
  const std::string text = FormatCivil(t);
  Note(JsonLine(now, "pbx", "clock").Str("time", text));
}

void SimModel::SetClock(const CivilTime& t, const char* by, Tick now) {
  clock_.Set(ToLocalMs(t), now);
  clockArmed_ = false;
  const std::string text = FormatCivil(t);
  Note(JsonLine(now, "pbx", "clock-set").Str("time", text).Str("by", by));
}

void SimModel::SetClockOffset(std::int64_t ms, Tick now) {
  clock_.SetOffset(ms);
  clockArmed_ = false;
  Note(JsonLine(now, "pbx", "clock-offset").Num("ms", ms));
}

void SimModel::OnTableRead(const ServerFrame& f) {
  if (f.size < 3) return;
  const std::uint8_t code = f.data[2];
  // The answer begins with the code asked for. An unknown code adds nothing, so the server gets
  // that single byte and the note says n = 0.
  std::vector<std::uint8_t> answer{code};
  if (code == 0) {
    const CivilTime t = clock_.NowCivil(f.now);
    answer.insert(answer.end(), {kClockCentury, ToBcd(t.second), ToBcd(t.minute), ToBcd(t.hour), ToBcd(t.day), ToBcd(t.month),
                                 ToBcd(t.year - 2000), ToBcd(t.dayOfWeek + 1)});
  } else if (code == SimConfig::kTableAttendantClass) {
    answer.insert(answer.end(), config_.attendantClass.begin(), config_.attendantClass.end());
  } else if (code == SimConfig::kTableExtensionFlags) {
    answer.insert(answer.end(), config_.extensionFlags.begin(), config_.extensionFlags.end());
  } else if (const SimConfig::Table* t = config_.FindTable(code)) {
    answer.insert(answer.end(), t->data.begin(), t->data.end());
  }
  pbx_.Send(pbxmsg::kTableAnswer, answer.data(), answer.size(), f.now);
  Note(JsonLine(f.now, "pbx", "table-read").Num("code", code).Num("n", static_cast<long long>(answer.size() - 1)));
}

void SimModel::OnTableWrite(const ServerFrame& f) {
  if (f.size < 3) return;
  const std::uint8_t code = f.data[2];
  const std::uint8_t* p = f.data + 3;
  const std::size_t n = f.size - 3;
  JsonLine note(f.now, "pbx", "table-write");
  note.Num("code", code).Num("n", static_cast<long long>(n));
  if (code == 0) {
    // [0x14, second, minute, hour, day, month, year - 2000, day of week + 1], BCD after the century.
    CivilTime t;
    int year = 0;
    // The length test comes first so that the reads of p[1] to p[6] stay within the frame. The day
    // of week in p[7] must be present, but its value is not used.
    const bool ok = n >= 8 && p[0] == kClockCentury && FromBcd(p[1], t.second) && FromBcd(p[2], t.minute) && FromBcd(p[3], t.hour) &&
                    FromBcd(p[4], t.day) && FromBcd(p[5], t.month) && FromBcd(p[6], year);
    t.year = 2000 + year;
    if (!ok || !IsValidCivil(t)) {
      Note(note.Str("error", "not a clock"));
      return;
    }
    Note(note);
    SetClock(t, "server", f.now);
    return;
  }
  if (code == SimConfig::kTableAttendantClass || code == SimConfig::kTableExtensionFlags) {
    auto& table = code == SimConfig::kTableAttendantClass ? config_.attendantClass : config_.extensionFlags;
    // Overwrites from the start and keeps the rest: 3 bytes written to a longer table change
    // entries 0 to 2. The tables below are replaced whole instead.
    std::copy(p, p + std::min(n, table.size()), table.begin());
  } else {
    SimConfig::Table* t = config_.FindTable(code);
    if (!t) {
      if (config_.tables.size() >= 64) {
        Note(note.Str("error", "too many tables"));
        return;
      }
      config_.tables.push_back({code, {}});
      t = &config_.tables.back();
    }
    t->data.assign(p, p + std::min(n, SimConfig::kMaxTable));
  }
  Note(note);
}

void SimModel::OnExtensionInit(const ServerFrame& f) {
  if (f.size < 4) return;
  const std::uint8_t how = f.data[2], ext = f.data[3];
  if (!IsExt(ext)) {
    Note(JsonLine(f.now, "pbx", "ignored").Str("what", "ext-init").Num("ext", ext).Str("why", "no such extension"));
    return;
  }
  // Just the kFlagInitialized bit changes; the other flag bits of the extension survive.
  std::uint8_t& flags = config_.extensionFlags[ext];
  if (how == supervision::kOff)
    flags = static_cast<std::uint8_t>(flags & ~kFlagInitialized);
  else
    flags |= kFlagInitialized;  // 0x01, and the full form 0xFF
  Note(JsonLine(f.now, "pbx", "ext-init").Num("ext", ext).Num("how", how).Num("flags", flags));
}

// Same effect as an ext-init frame with supervision::kOff. ext is not checked here, so the caller
// must pass a valid extension.
void SimModel::Uninitialize(int ext, Tick now) {
  std::uint8_t& flags = config_.extensionFlags[static_cast<std::size_t>(ext)];
  flags = static_cast<std::uint8_t>(flags & ~kFlagInitialized);
  Note(JsonLine(now, "pbx", "ext-init").Num("ext", ext).Num("how", 0).Num("flags", flags).Str("by", "control"));
}

void SimModel::OnResyncRequest(const ServerFrame& f) { SendState("request", f.now); }

void SimModel::OnFeature(const ServerFrame& f) {
  if (f.size < 4) return;
  const int ext = f.data[2];
  const std::uint8_t x = f.data[3];
  if (!MayControl(ext, "feature", f.now)) return;
  Op op(*this, f.now);
  Note(JsonLine(f.now, "pbx", "feature").Num("ext", ext).Num("x", x));
  ExtensionView& view = exts_[ext].view;
  if (view.line == party::kNone && view.state != state::kLockedOut && (x == key::kClear || x == key::kOnHook)) {
    // An idle extension: 0xFE lifts it (dial tone, party status "dialling"),
    // 0xFD puts it back; the PBX tells both with a party status list. A
    // locked-out one is released below like a busy one.
    if (x == key::kOnHook && view.state == state::kDialling) {
      PutOnHook(ext);
      return;
    }
    // Drops on-hook for an extension that is not dialling, and a lift when its state is not 0, so
    // a repeated 0xFE does not lift it twice.
    if (x != key::kClear || view.state != 0) return;
    LiftOffHook(ext);
  } else if (x == key::kOnHook || x == key::kClear) {
    // Both codes hang up here. Sent through Key, on-hook would instead complete a dialled outgoing
    // number.
    ReleaseTerminal(ext);  // hang up
  } else {
    Key(ext, x);
  }
}

void SimModel::OnHoldLine(const ServerFrame& f) {
  if (f.size < 3 || !IsCallLine(f.data[2])) return;
  Op op(*this, f.now);
  const int line = f.data[2];
  const std::uint8_t ext = ConversationExtension(line);
  if (ext != party::kNone) PutAway(ext, line, Phase::kHeld);
}

void SimModel::OnRouteLine(const ServerFrame& f) {
  if (f.size < 4 || !IsCallLine(f.data[2])) return;
  Op op(*this, f.now);
  const int line = f.data[2];
  const std::uint8_t p = f.data[3];
  // An idle line has no call to clear or redirect. A party that is neither kNoParty, an extension
  // nor a group is ignored too.
  if (lines_[line].call.phase == Phase::kIdle) return;
  if (p == party::kNoParty)
    ClearCall(line, "route");
  else if (IsExt(p) || IsGroupCode(p))
    Redirect(line, p);
}

void SimModel::OnDialNumber(const ServerFrame& f) {
  // [0x10, 0x00, s * 32 + L, 10 packed bytes]: the own extension dials L digits.
  if (f.size < 5 || f.data[2] != numberflag::kPlain || !IsExt(Own())) return;
  // The low five bits give L, up to 31, cut to the 20 digits that 10 packed bytes hold; s is
  // ignored.
  const std::size_t n = std::min<std::size_t>(f.data[3] & 0x1F, 20);
  // Two digits share a byte, rounded up: 5 digits need 3 bytes after the first 4, so a frame of at
  // least 7.
  if (f.size < 4 + (n + 1) / 2) return;
  std::uint8_t digits[20];
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t b = f.data[4 + i / 2];
    // High half first: bytes 0x12 0x30 with L = 3 give 1, 2, 3. A zero half is passed as 0, which
    // Key turns into kDigitZero.
    digits[i] = i % 2 ? b & 0x0F : b >> 4;
  }
  PressKeys(Own(), digits, n, f.now);
}

void SimModel::OnDataRequest(const ServerFrame& f) {
  // No data of our own to give: the answer repeats the request.
  pbx_.Send(pbxmsg::kDataAnswer, f.data + 2, f.size - 2, f.now);
  Note(JsonLine(f.now, "pbx", "data-request").Hex("data", f.data + 2, f.size - 2));
}

void SimModel::OnKeys(const ServerFrame& f) {
  if (f.size < 2 || !IsExt(Own())) return;
  PressKeys(Own(), f.data + 1, 1, f.now);
}

void SimModel::OnKeysForParty(const ServerFrame& f) {
  if (f.size < 3) return;
  const int ext = f.data[1];
  const std::size_t n = f.data[2];
  // The count must be below 10 and covered by the frame, otherwise no key is pressed: a count of 3
  // needs 6 bytes.
  if (n >= 10 || f.size < 3 + n) return;
  if (!MayControl(ext, "keys", f.now)) return;
  PressKeys(ext, f.data + 3, n, f.now);
}

void SimModel::OnCommandForParty(const ServerFrame& f) {
  // [0x04, party, own, 0x6B, c]: the terminal's data c, answered with message type c.
  if (f.size >= 5 && f.data[3] == pbxcmd::kPartyRequest && pbxmsg::kPartyAnswerRange.Has(f.data[4]) && IsExt(f.data[1])) {
    const std::uint8_t ext = f.data[1];
    // numbering holds two bytes for each extension, so extension 5 is answered from entries 10 and
    // 11.
    const std::uint8_t answer[3] = {ext, config_.numbering[ext * 2u], config_.numbering[ext * 2u + 1]};
    pbx_.Send(f.data[4], answer, sizeof answer, f.now);
    Note(JsonLine(f.now, "pbx", "party-request").Num("ext", ext).Num("code", f.data[4]));
    return;
  }
  Note(JsonLine(f.now, "pbx", "ignored").Str("what", "party-command").Hex("data", f.data, f.size));
}

void SimModel::OnOtherCommand(const ServerFrame& f) {
  Note(JsonLine(f.now, "pbx", "ignored").Str("what", "command").Hex("data", f.data, f.size));
}

}  // namespace vorn::sim
