#include "sim/sim_model.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace vorn::sim {

namespace {

constexpr std::uint8_t kMsgNumbering = 3;
constexpr std::uint8_t kMsgGroups = 4;
constexpr std::uint8_t kMsgClock = 5;
constexpr std::uint8_t kMsgConfig = 7;
constexpr std::uint8_t kMsgTable = 9;
constexpr std::uint8_t kMsgData = 10;

constexpr std::uint8_t kCmdTableRead = 0x08;
constexpr std::uint8_t kCmdTableWrite = 0x09;
constexpr std::uint8_t kCmdDataRequest = 0x0A;
constexpr std::uint8_t kCmdHoldLine = 0x0F;
constexpr std::uint8_t kCmdDialNumber = 0x10;
constexpr std::uint8_t kCmdRouteLine = 0x11;
constexpr std::uint8_t kCmdResync = 0x16;
constexpr std::uint8_t kCmdExtensionInit = 0x1E;
constexpr std::uint8_t kCmdFeature = 0x1F;
constexpr std::uint8_t kPartyRequest = 0x6B;

constexpr std::uint8_t kKeyRelease = 0xFE;
constexpr std::uint8_t kKeyEnd = 0xFD;
constexpr std::uint8_t kKeyAnswer = 0xFC;
constexpr std::uint8_t kKeySelect = 13;

constexpr std::uint8_t kListIdle = 0x80;
constexpr std::uint8_t kListLockedOut = 0x82;  // party status list: state 2
constexpr std::uint8_t kListDialTone = 0x84;  // party status 4: state 0x10
constexpr std::uint8_t kStateDialTone = 0x10;
constexpr std::uint8_t kListEnd = 0xBB;
constexpr std::uint8_t kLineResetList = 0x90;
constexpr std::uint8_t kSpecialLineList = 0xA0;
constexpr std::uint8_t kListStop = 0xEE;
constexpr std::size_t kListChunk = 31;  // list entries per record: well inside any receiver's buffer

constexpr std::uint8_t kClockCentury = 0x14;  // first byte of the clock table: the century, 20

bool IsGroupCode(std::uint8_t p) { return p >= SimConfig::kFirstGroupParty && p < SimConfig::kFirstGroupParty + SimConfig::kGroups; }
bool IsExt(int p) { return p >= 0 && p < static_cast<int>(SimConfig::kExtensions); }
bool IsCallLine(int l) { return l >= 1 && l < SimModel::kLines; }

void Pack(const std::uint8_t* d, std::size_t n, std::array<std::uint8_t, 10>& out) {
  out.fill(0);
  for (std::size_t i = 0; i < n && i < 20; ++i) out[i / 2] |= static_cast<std::uint8_t>((d[i] & 0x0F) << (i % 2 ? 0 : 4));
}

const char* TypeName(int t) {
  static const char* kNames[] = {"none", "in", "out", "int"};
  return kNames[t];
}

const char* PhaseName(int p) {
  static const char* kNames[] = {"idle", "dialing", "ringing", "talking", "held", "parked", "service"};
  return kNames[p];
}

std::string DigitText(const std::uint8_t* d, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += DigitChar(d[i]);
  return s;
}

}  // namespace

class SimModel::Op {
 public:
  Op(SimModel& m, Tick now) : m_(m) { m_.Begin(now); }
  ~Op() { m_.End(); }
  Op(const Op&) = delete;
  Op& operator=(const Op&) = delete;

 private:
  SimModel& m_;
};

SimModel::SimModel(SimPbx& pbx, SimConfig config, Tick now) : pbx_(pbx), config_(std::move(config)), writer_(pbx) {
  now_ = now;
  clock_.SetHostTime(946684800000, now);
  pbx_.OnModeSet([this](std::uint8_t mode, Tick t) { OnModeSet(mode, t); });
  pbx_.OnCommand(kCmdTableRead, [this](const ServerFrame& f) { OnTableRead(f); });
  pbx_.OnCommand(kCmdTableWrite, [this](const ServerFrame& f) { OnTableWrite(f); });
  pbx_.OnCommand(kCmdExtensionInit, [this](const ServerFrame& f) { OnExtensionInit(f); });
  pbx_.OnCommand(kCmdResync, [this](const ServerFrame& f) { OnResyncRequest(f); });
  pbx_.OnCommand(kCmdFeature, [this](const ServerFrame& f) { OnFeature(f); });
  pbx_.OnCommand(kCmdHoldLine, [this](const ServerFrame& f) { OnHoldLine(f); });
  pbx_.OnCommand(kCmdRouteLine, [this](const ServerFrame& f) { OnRouteLine(f); });
  pbx_.OnCommand(kCmdDialNumber, [this](const ServerFrame& f) { OnDialNumber(f); });
  pbx_.OnCommand(kCmdDataRequest, [this](const ServerFrame& f) { OnDataRequest(f); });
  pbx_.OnFrameType(0x01, [this](const ServerFrame& f) { OnKeys(f); });
  pbx_.OnFrameType(0x02, [this](const ServerFrame& f) { OnKeys(f); });
  pbx_.OnFrameType(0x03, [this](const ServerFrame& f) { OnOtherCommand(f); });
  pbx_.OnFrameType(0x04, [this](const ServerFrame& f) { OnCommandForParty(f); });
  pbx_.OnFrameType(0x05, [this](const ServerFrame& f) { OnKeysForParty(f); });
  pbx_.OnFrameType(0x06, [this](const ServerFrame& f) {
    pbx_.Link().Note(JsonLine(f.now, "pbx", "debug-pair").Hex("data", f.data + 1, f.size - 1));
  });
}

// ------------------------------------------------------------------ plumbing

void SimModel::Begin(Tick now) {
  if (depth_++ == 0) now_ = now;
  writer_.Begin(now);
}

void SimModel::End() {
  if (depth_ == 1) ProcessReoffers();
  --depth_;
  writer_.End();
}

void SimModel::Note(const JsonLine& line) { pbx_.Link().Note(line); }

JsonLine SimModel::Event(const char* what, int line) {
  JsonLine j(now_, "pbx", "call");
  j.Str("what", what);
  if (line >= 0) j.Num("line", line);
  return j;
}

bool SimModel::MayControl(int ext, const char* what, Tick now) {
  if (!IsExt(ext)) return false;
  if (ext == Own() || (config_.extensionFlags[static_cast<std::size_t>(ext)] & kFlagInitialized)) return true;
  // A real PBX ignores keys for an extension nobody took over.
  Note(JsonLine(now, "pbx", "ignored").Str("what", what).Num("ext", ext).Str("why", "not initialized"));
  return false;
}

// ------------------------------------------------------------- server frames

void SimModel::OnModeSet(std::uint8_t mode, Tick now) {
  if (!serverSeen_) serverSeenAt_ = now;
  serverSeen_ = true;
  clockArmed_ = false;
  if (holdTables_) return;
  SendTables(now);
  SendState("mode", now);
}

void SimModel::SendTables(Tick now) {
  config_.record[SimConfig::kOwnOffset] = Own();
  pbx_.Send(kMsgConfig, config_.record.data(), config_.record.size(), now);
  pbx_.Send(kMsgGroups, config_.groups.data(), config_.groups.size(), now);
  pbx_.Send(kMsgNumbering, config_.numbering.data(), config_.numbering.size(), now);
  Note(JsonLine(now, "pbx", "tables"));
}

void SimModel::SendClock(Tick now) {
  const CivilTime t = clock_.NowCivil(now);
  const std::uint8_t data[8] = {static_cast<std::uint8_t>(t.second),      static_cast<std::uint8_t>(t.minute),
                                static_cast<std::uint8_t>(t.hour),        static_cast<std::uint8_t>(t.day),
                                static_cast<std::uint8_t>(t.month),       0,
                                static_cast<std::uint8_t>(t.year - 2000), static_cast<std::uint8_t>(t.dayOfWeek + 1)};
  pbx_.Send(kMsgClock, data, sizeof data, now);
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
  pbx_.Send(kMsgTable, answer.data(), answer.size(), f.now);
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
  std::uint8_t& flags = config_.extensionFlags[ext];
  if (how == 0x00)
    flags = static_cast<std::uint8_t>(flags & ~kFlagInitialized);
  else
    flags |= kFlagInitialized;  // 0x01, and the full form 0xFF
  Note(JsonLine(f.now, "pbx", "ext-init").Num("ext", ext).Num("how", how).Num("flags", flags));
}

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
  const std::uint8_t party = static_cast<std::uint8_t>(ext);
  if (view.line == kNone && view.state != kStateLockedOut && (x == kKeyRelease || x == kKeyEnd)) {
    // An idle extension: 0xFE lifts it (dial tone, party status "dialling"),
    // 0xFD puts it back; the PBX tells both with a party status list. A
    // locked-out one is released below like a busy one.
    const bool lift = x == kKeyRelease && view.state == 0;
    const bool drop = x == kKeyEnd && view.state == kStateDialTone;
    if (!lift && !drop) return;
    exts_[ext].term = Terminal{};
    exts_[ext].term.offHook = lift;
    view.state = lift ? kStateDialTone : 0;
    PartyList(lift ? kListDialTone : kListIdle, &party, 1);
  } else if (x == kKeyEnd || x == kKeyRelease) {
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
  if (ext != kNone) PutAway(ext, line, Phase::kHeld);
}

void SimModel::OnRouteLine(const ServerFrame& f) {
  if (f.size < 4 || !IsCallLine(f.data[2])) return;
  Op op(*this, f.now);
  const int line = f.data[2];
  const std::uint8_t p = f.data[3];
  if (lines_[line].call.phase == Phase::kIdle) return;
  if (p == 0xFF)
    ClearCall(line, "route");
  else if (IsExt(p) || IsGroupCode(p))
    Redirect(line, p);
}

void SimModel::OnDialNumber(const ServerFrame& f) {
  // [0x10, 0x00, s * 32 + L, 10 packed bytes]: the own extension dials L digits.
  if (f.size < 5 || f.data[2] != 0x00 || !IsExt(Own())) return;
  const std::size_t n = std::min<std::size_t>(f.data[3] & 0x1F, 20);
  if (f.size < 4 + (n + 1) / 2) return;
  std::uint8_t digits[20];
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t b = f.data[4 + i / 2];
    digits[i] = i % 2 ? b & 0x0F : b >> 4;
  }
  PressKeys(Own(), digits, n, f.now);
}

void SimModel::OnDataRequest(const ServerFrame& f) {
  // No data of our own to give: the answer repeats the request.
  pbx_.Send(kMsgData, f.data + 2, f.size - 2, f.now);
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
  if (n >= 10 || f.size < 3 + n) return;
  if (!MayControl(ext, "keys", f.now)) return;
  PressKeys(ext, f.data + 3, n, f.now);
}

void SimModel::OnCommandForParty(const ServerFrame& f) {
  // [0x04, party, own, 0x6B, c]: the terminal's data c, answered with message type c.
  if (f.size >= 5 && f.data[3] == kPartyRequest && f.data[4] >= 101 && f.data[4] <= 105 && IsExt(f.data[1])) {
    const std::uint8_t ext = f.data[1];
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

// ---------------------------------------------------------------- terminals

void SimModel::PressKeys(int ext, const std::uint8_t* keys, std::size_t n, Tick now) {
  if (!IsExt(ext)) return;
  Op op(*this, now);
  Note(JsonLine(now, "pbx", "keys").Num("ext", ext).Hex("keys", keys, n));
  for (std::size_t i = 0; i < n; ++i) Key(ext, keys[i]);
}

void SimModel::Key(int ext, std::uint8_t key) {
  Terminal& t = exts_[ext].term;
  const int line = exts_[ext].view.line;
  if (t.select) {
    t.select = false;
    SelectParty(ext, key);
    return;
  }
  if (key == kKeyRelease) {
    ReleaseTerminal(ext);
    return;
  }
  if (key == kKeyEnd) {
    t.feature = false;
    if (line != kNone) {
      const CallRec& c = lines_[line].call;
      if (c.phase == Phase::kDialing && c.type == CallType::kOutgoing && c.numberLen > 0) CompleteOutgoing(line);
    }
    return;
  }
  if (key == kKeyAnswer) {
    if (line == kNone) {
      t = Terminal{};
      t.offHook = true;
      return;
    }
    const CallRec& c = lines_[line].call;
    if (c.phase == Phase::kRinging && c.caller != ext)
      AnswerBy(ext, line);
    else if (c.phase == Phase::kTalking)
      t.feature = true;
    return;
  }
  if (key == kKeySelect) {
    t.select = true;
    return;
  }
  if (key >= 0x80 && key < kKeyAnswer) {
    TakeLine(ext, key & 0x3F);
    return;
  }
  // The digit 0 comes both as 10 and as 0.
  if (key == 0) key = 10;
  if (key <= 10) Digit(ext, key);
}

void SimModel::ReleaseTerminal(int ext) {
  exts_[ext].term = Terminal{};
  const int line = exts_[ext].view.line;
  if (line == kNone) {
    if (exts_[ext].view.state == kStateLockedOut) {
      const auto e = static_cast<std::uint8_t>(ext);
      exts_[ext].view.state = 0;
      PartyList(kListIdle, &e, 1);
      Note(Event("on-hook", -1).Num("ext", ext));
    }
    return;
  }
  const CallRec& c = lines_[line].call;
  // A ringing telephone has nothing to hang up.
  if (c.phase == Phase::kRinging && c.caller != ext) return;
  ClearCall(line, "hangup");
}

void SimModel::Digit(int ext, std::uint8_t d) {
  Terminal& t = exts_[ext].term;
  const int line = exts_[ext].view.line;
  if (line != kNone) {
    const CallRec& c = lines_[line].call;
    if (c.phase == Phase::kDialing && c.talker == ext) {
      DialDigit(ext, line, d);
    } else if (c.phase == Phase::kTalking && t.feature) {
      t.feature = false;
      ConversationFeature(ext, line, d);
    }
    return;  // otherwise a tone into the call
  }
  const std::uint8_t start = config_.FeatureDigit(9);
  if (!t.offHook) {
    t = Terminal{};
    t.offHook = true;
    if (d == start) return;  // the start-dialling digit only takes the line
  } else if (t.prefixLen == 0 && d == start) {
    return;
  }
  PrefixDigit(ext, d);
}

void SimModel::PrefixDigit(int ext, std::uint8_t d) {
  Terminal& t = exts_[ext].term;
  if (t.prefixLen >= t.prefix.size()) t.prefixLen = 0;
  t.prefix[t.prefixLen++] = d;
  const std::uint8_t first = t.prefix[0];
  const auto reset = [&t] { t.prefixLen = 0; };
  if (first == config_.FeatureDigit(1) || first == config_.FeatureDigit(2)) {
    const int line = FreeLine(false);
    const std::uint8_t digits[2] = {t.prefix[0], t.prefix[1]};
    const std::size_t n = t.prefixLen;
    reset();
    if (line < 0) return;
    StartDialing(ext, line, CallType::kInternal, digits, n);
    EvaluateInternal(ext, line);
  } else if (first == config_.FeatureDigit(6)) {
    reset();
    const int line = FreeLine(true);
    if (line < 0) return;
    StartDialing(ext, line, CallType::kOutgoing, nullptr, 0);
    lines_[line].call.timed = true;
    lines_[line].call.deadline = now_ + kDialTimeoutMs;
  } else if (first == config_.FeatureDigit(8)) {
    reset();
    StartService(ext);
  } else if (first == config_.FeatureDigit(5)) {
    if (t.prefixLen < 2) return;
    const bool retrieve = t.prefix[1] == 9;
    reset();
    if (retrieve) Retrieve(ext, 0, now_);
  } else if (first == config_.FeatureDigit(4)) {
    // A line key should follow; a digit instead drops the line prefix.
    if (t.prefixLen < 2) return;
    const std::uint8_t next = t.prefix[1];
    reset();
    PrefixDigit(ext, next);
  } else if (first == config_.FeatureDigit(7)) {
    if (t.prefixLen == 2) reset();  // special access codes: not modelled
  } else {
    reset();
  }
}

void SimModel::DialDigit(int ext, int line, std::uint8_t d) {
  CallRec& c = lines_[line].call;
  if (c.numberLen >= c.number.size()) return;
  c.number[c.numberLen++] = d;
  ShowCall(line);
  if (c.type == CallType::kInternal) {
    EvaluateInternal(ext, line);
    return;
  }
  c.timed = true;
  c.deadline = now_ + kDialTimeoutMs;
  if (c.numberLen == c.number.size()) CompleteOutgoing(line);
}

void SimModel::EvaluateInternal(int ext, int line) {
  CallRec& c = lines_[line].call;
  if (c.numberLen == 0) return;
  if (c.number[0] == config_.FeatureDigit(1)) {
    if (c.numberLen < 4) return;
    const int callee = config_.FindExtension(c.number.data());
    if (callee < 0 || callee == ext || exts_[callee].view.line != kNone) {
      ClearCall(line, "busy");
      return;
    }
    c.caller = static_cast<std::uint8_t>(ext);
    c.talker = kNone;
    Offer(line, static_cast<std::uint8_t>(callee));
    return;
  }
  if (c.numberLen < 2) return;
  if (c.number[1] >= 1 && c.number[1] <= 8) {
    c.caller = static_cast<std::uint8_t>(ext);
    c.talker = kNone;
    Offer(line, static_cast<std::uint8_t>(SimConfig::kFirstGroupParty + c.number[1] - 1));
  } else {
    ClearCall(line, "busy");
  }
}

void SimModel::SelectParty(int ext, std::uint8_t code) {
  if (code >= 0x80 && code < kKeyAnswer) {
    TakeLine(ext, code & 0x3F);
    return;
  }
  if (exts_[ext].view.line != kNone) return;
  // The call offered to that party: ringing there, else waiting for it.
  int best = -1;
  if (IsExt(code) && exts_[code].view.line != kNone) {
    const CallRec& c = lines_[exts_[code].view.line].call;
    if (c.phase == Phase::kRinging && c.caller != code) best = exts_[code].view.line;
  }
  for (int l = 1; best < 0 && l < kLines; ++l) {
    const CallRec& c = lines_[l].call;
    if (c.phase != Phase::kRinging || c.target != code) continue;
    if (best < 0 || c.order < lines_[best].call.order) best = l;
  }
  if (best >= 0) {
    TakeLine(ext, best);
    return;
  }
  // Nothing to pick up: call the extension.
  if (IsExt(code) && code != ext && exts_[code].view.line == kNone) {
    std::uint8_t digits[4];
    const bool numbered = config_.NumberOf(code, digits);
    StartInternalCall(ext, code, digits, numbered ? 4 : 0);
  }
}

void SimModel::TakeLine(int ext, int line) {
  if (!IsCallLine(line) || exts_[ext].view.line != kNone) return;
  const CallRec& c = lines_[line].call;
  switch (c.phase) {
    case Phase::kRinging:
      AnswerBy(ext, line);
      break;
    case Phase::kHeld:
    case Phase::kParked:
      RetrieveBy(ext, line);
      break;
    case Phase::kService: {
      CallRec& m = lines_[line].call;
      if (m.type == CallType::kInternal) {
        m.talker = m.caller;
        m.peer = static_cast<std::uint8_t>(ext);
        m.caller = kNone;
      } else {
        m.talker = static_cast<std::uint8_t>(ext);
      }
      m.phase = Phase::kTalking;
      m.timed = false;
      exts_[ext].term = Terminal{};
      ShowCall(line);
      Note(Event("take", line).Num("ext", ext));
      break;
    }
    default:
      break;
  }
}

void SimModel::ConversationFeature(int ext, int line, std::uint8_t d) {
  if (d == config_.FeatureDigit(8))
    ToService(ext, line);
  else if (d == config_.FeatureDigit(3))
    ReRing(ext, line);
}

// ---------------------------------------------------------------- call steps

int SimModel::FreeLine(bool trunk) const {
  if (trunk) {
    for (int l = 1; l <= kLastTrunkLine; ++l)
      if (lines_[l].call.phase == Phase::kIdle) return l;
    return -1;
  }
  for (int l = kLines - 1; l >= 1; --l)
    if (lines_[l].call.phase == Phase::kIdle) return l;
  return -1;
}

void SimModel::StartDialing(int ext, int line, CallType type, const std::uint8_t* digits, std::size_t n) {
  CallRec& c = lines_[line].call;
  c = CallRec{};
  c.type = type;
  c.info = type == CallType::kOutgoing ? kInfoOutgoing : kInfoInternal;
  c.talker = static_cast<std::uint8_t>(ext);
  c.phase = Phase::kDialing;
  for (std::size_t i = 0; i < n && i < c.number.size(); ++i) c.number[c.numberLen++] = digits[i];
  exts_[ext].term = Terminal{};
  ShowCall(line);
  Note(Event("dial", line).Num("ext", ext).Str("type", TypeName(static_cast<int>(type))));
}

void SimModel::CompleteOutgoing(int line) {
  CallRec& c = lines_[line].call;
  c.phase = Phase::kTalking;
  c.timed = false;
  ShowCall(line);
  Note(Event("connect", line).Num("ext", c.talker).Str("number", DigitText(c.number.data(), c.numberLen)));
}

void SimModel::StartInternalCall(int ext, std::uint8_t target, const std::uint8_t* digits, std::size_t n) {
  const int line = FreeLine(false);
  if (line < 0) return;
  StartDialing(ext, line, CallType::kInternal, digits, n);
  CallRec& c = lines_[line].call;
  c.caller = static_cast<std::uint8_t>(ext);
  c.talker = kNone;
  Offer(line, target);
}

void SimModel::Offer(int line, std::uint8_t target) {
  CallRec& c = lines_[line].call;
  c.phase = Phase::kRinging;
  c.target = target;
  c.talker = kNone;
  c.holder = kNone;
  c.timed = false;
  c.order = ++order_;
  ShowCall(line);
  Note(Event("offer", line).Num("to", target).Str("number", DigitText(c.number.data(), c.numberLen)));
}

void SimModel::AnswerBy(int ext, int line) {
  CallRec& c = lines_[line].call;
  const std::uint8_t x = static_cast<std::uint8_t>(ext);
  if (c.type == CallType::kInternal) {
    FreeOthers(line, {x, c.caller}, {x, c.caller});
    c.talker = c.caller;
    c.peer = x;
    c.caller = kNone;
  } else {
    FreeOthers(line, {x}, {x});
    c.talker = x;
  }
  c.target = kNone;
  c.phase = Phase::kTalking;
  exts_[ext].term = Terminal{};
  ShowCall(line);
  Note(Event("answer", line).Num("ext", ext));
}

void SimModel::RetrieveBy(int ext, int line) {
  CallRec& c = lines_[line].call;
  c.talker = static_cast<std::uint8_t>(ext);  // internal: the held one stays `peer`
  c.holder = kNone;
  c.phase = Phase::kTalking;
  exts_[ext].term = Terminal{};
  ShowCall(line);
  Note(Event("retrieve", line).Num("ext", ext));
}

void SimModel::PutAway(int ext, int line, Phase phase) {
  CallRec& c = lines_[line].call;
  const std::uint8_t other = c.type == CallType::kInternal ? OtherParty(c, ext) : kNone;
  FreeOthers(line, {other}, {});
  c.holder = static_cast<std::uint8_t>(ext);
  c.peer = other;
  c.talker = kNone;
  c.phase = phase;
  c.order = ++order_;
  c.since = now_;
  ShowCall(line);
  Note(Event(phase == Phase::kHeld ? "hold" : "park", line).Num("ext", ext));
}

void SimModel::ToService(int ext, int line) {
  CallRec& c = lines_[line].call;
  if (c.type == CallType::kInternal) {
    const std::uint8_t other = OtherParty(c, ext);
    FreeOthers(line, {other}, {});
    c.caller = other;
    c.peer = kNone;
  } else {
    FreeOthers(line, {}, {});
  }
  c.talker = kNone;
  c.phase = Phase::kService;
  c.timed = true;
  c.deadline = now_ + kServiceMs;
  ShowCall(line);
  Note(Event("service", line).Num("ext", ext));
}

void SimModel::StartService(int ext) {
  const int line = FreeLine(false);
  if (line < 0) return;
  CallRec& c = lines_[line].call;
  c = CallRec{};
  c.type = CallType::kInternal;
  c.info = kInfoInternal;
  c.number[c.numberLen++] = config_.FeatureDigit(8);
  c.caller = static_cast<std::uint8_t>(ext);
  c.phase = Phase::kService;
  c.timed = true;
  c.deadline = now_ + kServiceMs;
  exts_[ext].term = Terminal{};
  ShowCall(line);
  Note(Event("service", line).Num("ext", ext));
}

void SimModel::ReRing(int ext, int line) {
  CallRec& c = lines_[line].call;
  if (c.type == CallType::kInternal) return;
  // The extension is one of the parties and stays one: only a list frees it.
  FreeOthers(line, {}, {static_cast<std::uint8_t>(ext)});
  c.type = CallType::kIncoming;
  Offer(line, static_cast<std::uint8_t>(ext));
}

void SimModel::Redirect(int line, std::uint8_t target) {
  CallRec& c = lines_[line].call;
  if (c.type == CallType::kInternal) {
    if (c.phase != Phase::kRinging || target == c.caller) return;
    if (IsExt(target) && exts_[target].view.line != kNone) return;
    FreeOthers(line, {c.caller}, {c.caller, target});
    Offer(line, target);
    return;
  }
  if (c.phase == Phase::kDialing) return;
  FreeOthers(line, {}, {target});
  c.type = CallType::kIncoming;
  Offer(line, target);
}

void SimModel::ClearCall(int line, const char* why) {
  LineSlot& s = lines_[line];
  // The line clear frees the parties of the line record; those only rung
  // through a hunt group need a list.
  std::vector<std::uint8_t> list;
  std::vector<int> freed;
  for (int m = 0; m < static_cast<int>(SimConfig::kExtensions); ++m) {
    if (exts_[m].view.line != line) continue;
    freed.push_back(m);
    if (m != s.view.a && m != s.view.b && m != s.view.c) list.push_back(static_cast<std::uint8_t>(m));
  }
  const std::uint8_t clear = static_cast<std::uint8_t>(line & 0x3F);
  writer_.Add(&clear, 1);
  // What the call was, for the record of its end.
  LineRecord(line, kEmpty, kEmpty, kEmpty, kEmpty, 20, true);
  SetParties(line, kEmpty, kEmpty, kEmpty, 0);
  if (!list.empty()) PartyList(kListIdle, list.data(), list.size());
  for (const int m : freed) Free(m);
  Note(Event("clear", line).Str("why", why));
  s.call = CallRec{};
}

std::uint8_t SimModel::OtherParty(const CallRec& c, int ext) const { return c.talker == ext ? c.peer : c.talker; }

std::uint8_t SimModel::ResolveAttendant() const {
  std::uint8_t first = kNone;
  for (std::size_t i = 0; i < SimConfig::kExtensions; ++i) {
    if (config_.attendantClass[i] == 0) continue;
    if (exts_[i].view.line == kNone) return static_cast<std::uint8_t>(i);
    if (first == kNone) first = static_cast<std::uint8_t>(i);
  }
  return first;
}

std::uint8_t SimModel::ConversationExtension(int line) const {
  const CallRec& c = lines_[line].call;
  if (c.phase != Phase::kTalking) return kNone;
  if (c.type == CallType::kInternal && c.peer == Own()) return c.peer;
  return c.talker;
}

bool SimModel::Targets(const CallRec& c, int ext) const {
  if (c.phase != Phase::kRinging) return false;
  if (c.target == ext) return true;
  return IsGroupCode(c.target) && config_.IsGroupMember(c.target - SimConfig::kFirstGroupParty, static_cast<std::uint8_t>(ext));
}

void SimModel::Free(int ext) {
  exts_[ext].view = ExtensionView{};
  exts_[ext].term = Terminal{};
  for (std::size_t i = 0; i < reofferCount_; ++i)
    if (reoffer_[i] == ext) return;
  if (reofferCount_ < reoffer_.size()) reoffer_[reofferCount_++] = static_cast<std::uint8_t>(ext);
}

// An extension that became free rings at once for the oldest call that waits for it.
void SimModel::ProcessReoffers() {
  for (std::size_t i = 0; i < reofferCount_; ++i) {
    const int ext = reoffer_[i];
    if (exts_[ext].view.line != kNone) continue;
    int best = -1;
    for (int l = 1; l < kLines; ++l) {
      const CallRec& c = lines_[l].call;
      if (!Targets(c, ext) || c.caller == ext) continue;
      if (best < 0 || c.order < lines_[best].call.order) best = l;
    }
    if (best < 0) continue;
    ShowCall(best);
    Note(Event("reoffer", best).Num("ext", ext));
  }
  reofferCount_ = 0;
}

// --------------------------------------------------------------------- records

void SimModel::LineRecord(int line, std::uint8_t p1, std::uint8_t p2, std::uint8_t p3, std::uint8_t p4, std::uint8_t kind, bool info,
                          std::uint8_t attrA) {
  LineSlot& s = lines_[line];
  const CallRec& c = s.call;
  std::array<std::uint8_t, 10> packed;
  Pack(c.number.data(), c.numberLen, packed);
  // Long form always: the short form leaves bytes 7 and up to whatever follows it.
  std::uint8_t r[21] = {static_cast<std::uint8_t>(0xC0 | line), p1, p2, p3, p4, kind, 14, attrA, 0, c.info, c.numberLen};
  std::copy(packed.begin(), packed.end(), r + 11);
  writer_.Add(r, sizeof r);
  s.view.attrA = attrA;
  s.view.attrB = 0;
  if (info) {
    s.view.info = c.info;
    s.view.digitCount = c.numberLen;
    s.view.digits = packed;
    s.infoKnown = true;
  }
}

void SimModel::EnsureInfo(int line, bool force) {
  LineSlot& s = lines_[line];
  const CallRec& c = s.call;
  std::array<std::uint8_t, 10> packed;
  Pack(c.number.data(), c.numberLen, packed);
  if (!force && s.infoKnown && s.view.info == c.info && s.view.digitCount == c.numberLen && s.view.digits == packed) return;
  LineRecord(line, kEmpty, kEmpty, kEmpty, kEmpty, 9, true);
  s.view.state = 0x8C;
}

void SimModel::SetParties(int line, std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t state) {
  LineView& v = lines_[line].view;
  v.a = a;
  v.b = b;
  v.c = c;
  v.state = state;
}

void SimModel::PartyList(std::uint8_t lead, const std::uint8_t* parties, std::size_t n) {
  for (std::size_t i = 0; i < n; i += kListChunk) {
    std::uint8_t r[kListChunk + 2];
    std::size_t k = 0;
    r[k++] = lead;
    for (std::size_t j = i; j < n && j < i + kListChunk; ++j) r[k++] = parties[j];
    r[k++] = kListEnd;
    writer_.Add(r, k);
  }
}

void SimModel::FreeOthers(int line, std::initializer_list<std::uint8_t> keep, std::initializer_list<std::uint8_t> next) {
  const LineView& v = lines_[line].view;
  std::vector<std::uint8_t> list;
  for (int m = 0; m < static_cast<int>(SimConfig::kExtensions); ++m) {
    if (exts_[m].view.line != line || std::find(keep.begin(), keep.end(), m) != keep.end()) continue;
    const bool oldParty = m == v.a || m == v.b || m == v.c;
    const bool stays = std::find(next.begin(), next.end(), m) != next.end();
    if (!oldParty || stays) list.push_back(static_cast<std::uint8_t>(m));
    Free(m);
  }
  if (!list.empty()) PartyList(kListIdle, list.data(), list.size());
}

void SimModel::OfferView(int line, std::uint8_t target, std::uint8_t state) {
  const std::uint8_t own = Own();
  const auto ring = [&](int m, std::uint8_t s) {
    exts_[m].view = {s, static_cast<std::uint8_t>(line)};
    exts_[m].term = Terminal{};
  };
  if (IsGroupCode(target)) {
    const std::uint8_t* row = config_.GroupRow(target - SimConfig::kFirstGroupParty);
    for (std::size_t i = 1; i < SimConfig::kGroupRowSize; ++i) {
      const std::uint8_t m = row[i];
      if (!IsExt(m)) continue;
      if ((m == own || exts_[m].view.state == 0) && exts_[m].view.line == kNone) ring(m, 0x40);
    }
    return;
  }
  if (!IsExt(target)) return;
  ExtSlot& e = exts_[target];
  if (e.view.line == kNone) {
    ring(target, state);
    return;
  }
  // Busy: the call waits. The receiver sets the ringing bit on the state
  // the extension has on its own line, which a party already on a line
  // never stores: its view stays as it is.
}

// The records that bring the line to the call's present step. `scratch`:
// the line was just reset (resync), so nothing of it may be taken as known.
void SimModel::ShowCall(int line, bool scratch) {
  CallRec& c = lines_[line].call;
  const std::uint8_t trunk = static_cast<std::uint8_t>(0x80 | line);
  const std::uint8_t own = Own();
  const auto set = [&](std::uint8_t ext, std::uint8_t state) {
    if (IsExt(ext)) exts_[ext].view = {state, static_cast<std::uint8_t>(line)};
  };
  const bool internal = c.type == CallType::kInternal;
  const bool outgoing = c.type == CallType::kOutgoing;
  switch (c.phase) {
    case Phase::kIdle:
      break;
    case Phase::kDialing:
      LineRecord(line, c.talker, kOutwardParty, outgoing ? trunk : kEmpty, kEmpty, 1, true, 0xFF);
      SetParties(line, c.talker, kOutwardParty, outgoing ? trunk : kEmpty, 0x22);
      set(c.talker, 0x22);
      break;
    case Phase::kRinging:
      if (internal) {
        EnsureInfo(line, scratch);
        LineRecord(line, c.caller, c.target, kEmpty, kEmpty, 0, false);
        SetParties(line, c.caller, c.target, kEmpty, c.caller == own ? 0x20 : 0x40);
        set(c.caller, 0x20);
        OfferView(line, c.target, 0x40);
      } else {
        LineRecord(line, kOutsideParty, c.target, trunk, kEmpty, 0, true);
        SetParties(line, kOutsideParty, c.target, trunk, 0x41);
        OfferView(line, c.target, 0x41);
      }
      break;
    case Phase::kTalking:
      if (internal) {
        EnsureInfo(line, scratch);
        LineRecord(line, c.talker, c.peer, kEmpty, kEmpty, 1, false);
        SetParties(line, c.talker, c.peer, kEmpty, 0x80);
        set(c.talker, 0x80);
        set(c.peer, 0x80);
      } else if (outgoing) {
        LineRecord(line, c.talker, kOutwardParty, trunk, kEmpty, 1, true);
        SetParties(line, c.talker, kOutwardParty, trunk, 0x82);
        set(c.talker, 0x82);
      } else {
        LineRecord(line, c.talker, kOutsideParty, trunk, kEmpty, 1, true);
        SetParties(line, kOutsideParty, c.talker, trunk, 0x81);
        set(c.talker, 0x81);
      }
      break;
    case Phase::kHeld:
      if (internal) {
        if (scratch) {
          LineRecord(line, c.peer, kEmpty, kEmpty, kEmpty, 1, false);
          set(c.peer, 0x80);
        }
        LineRecord(line, c.peer, kEmpty, kEmpty, c.holder, 7, true);
        SetParties(line, c.peer, kEmpty, c.holder, 0x87);
      } else {
        const std::uint8_t first = outgoing ? kOutwardParty : kOutsideParty;
        LineRecord(line, first, trunk, kEmpty, c.holder, 7, true);
        SetParties(line, first, trunk, c.holder, 0x87);
      }
      break;
    case Phase::kParked:
      if (internal) {
        EnsureInfo(line, scratch);
        LineRecord(line, kOutwardParty, c.peer, kEmpty, kEmpty, 1, false);
        set(c.peer, 0x80);
        LineRecord(line, c.holder, kEmpty, kEmpty, c.peer, 16, false);
        SetParties(line, kOutwardParty, c.peer, c.holder, 0x88);
      } else if (outgoing) {
        EnsureInfo(line, scratch);
        LineRecord(line, c.holder, kEmpty, trunk, trunk, 16, false);
        SetParties(line, kOutwardParty, trunk, c.holder, 0x88);
      } else {
        if (scratch) LineRecord(line, kOutsideParty, kEmpty, trunk, kEmpty, 10, true);
        LineRecord(line, kOutsideParty, c.holder, trunk, trunk, 16, false);
        SetParties(line, kOutsideParty, trunk, c.holder, 0x88);
      }
      break;
    case Phase::kService:
      if (internal) {
        EnsureInfo(line, scratch);
        LineRecord(line, c.caller, kEmpty, kEmpty, kEmpty, 15, false);
        SetParties(line, c.caller, kServiceParty, kEmpty, c.caller == own ? 0x20 : 0x40);
        set(c.caller, 0x20);
      } else if (outgoing) {
        LineRecord(line, kOutwardParty, kEmpty, trunk, kEmpty, 15, true);
        SetParties(line, kOutwardParty, kServiceParty, trunk, 0x42);
      } else {
        LineRecord(line, kOutsideParty, kEmpty, trunk, kEmpty, 15, true);
        SetParties(line, kOutsideParty, kServiceParty, trunk, 0x41);
      }
      break;
  }
}

void SimModel::SendState(const char* why, Tick now) {
  Op op(*this, now);
  writer_.SetNext();
  Note(JsonLine(now, "pbx", "resync").Str("why", why));

  std::vector<std::uint8_t> list;
  std::vector<std::uint8_t> rec{kSpecialLineList};
  for (const std::uint8_t l : config_.specialLines) rec.push_back(static_cast<std::uint8_t>(l ^ 0x80));
  rec.push_back(kListStop);
  writer_.Add(rec.data(), rec.size());

  // Every line to idle, every extension to idle; then each call afresh.
  for (int first = 1; first < kLines; first += static_cast<int>(kListChunk)) {
    rec.assign(1, kLineResetList);
    for (int l = first; l < kLines && l < first + static_cast<int>(kListChunk); ++l) rec.push_back(static_cast<std::uint8_t>(0x80 | l));
    rec.push_back(kListStop);
    writer_.Add(rec.data(), rec.size());
  }
  for (std::size_t i = 0; i < SimConfig::kExtensions; ++i) list.push_back(static_cast<std::uint8_t>(i));
  PartyList(kListIdle, list.data(), list.size());
  // Extensions left off hook stay so.
  std::vector<std::uint8_t> lockedOut;
  for (std::size_t i = 0; i < SimConfig::kExtensions; ++i)
    if (exts_[i].view.line == kNone && exts_[i].view.state == kStateLockedOut) lockedOut.push_back(static_cast<std::uint8_t>(i));
  for (ExtSlot& e : exts_) e.view = ExtensionView{};
  if (!lockedOut.empty()) {
    PartyList(kListLockedOut, lockedOut.data(), lockedOut.size());
    for (const std::uint8_t e : lockedOut) exts_[e].view.state = kStateLockedOut;
  }
  for (int l = 1; l < kLines; ++l) {
    LineSlot& s = lines_[l];
    SetParties(l, kEmpty, kEmpty, kEmpty, 0);
    // Idle lines get their digits back below, from the view.
    if (s.call.phase != Phase::kIdle) {
      s.view.digitCount = 0;
      s.infoKnown = false;
    }
  }

  // Held and parked calls first: rebuilding them sets nobody busy who is
  // busy elsewhere. Ringing calls last, oldest first, so every extension
  // rings where it rang.
  for (int pass = 0; pass < 2; ++pass)
    for (int l = 1; l < kLines; ++l) {
      const Phase p = lines_[l].call.phase;
      const bool put = p == Phase::kHeld || p == Phase::kParked;
      if (p == Phase::kIdle || p == Phase::kRinging || put != (pass == 0)) continue;
      ShowCall(l, true);
    }
  std::vector<int> ringing;
  for (int l = 1; l < kLines; ++l)
    if (lines_[l].call.phase == Phase::kRinging) ringing.push_back(l);
  std::sort(ringing.begin(), ringing.end(), [this](int x, int y) { return lines_[x].call.order < lines_[y].call.order; });
  for (const int l : ringing) ShowCall(l, true);

  // Idle lines that carried a call keep the record of its end.
  for (int l = 1; l < kLines; ++l) {
    LineSlot& s = lines_[l];
    if (s.call.phase != Phase::kIdle) continue;
    const LineView& v = s.view;
    if (v.info == 255 && v.attrA == 0 && v.attrB == 0 && v.digitCount == 0) continue;
    // Rebuilt from the view: the call that left it is gone.
    std::uint8_t r[21] = {static_cast<std::uint8_t>(0xC0 | l), kEmpty, kEmpty, kEmpty, kEmpty, 20, 14, v.attrA, v.attrB, v.info, v.digitCount};
    std::copy(v.digits.begin(), v.digits.end(), r + 11);
    writer_.Add(r, sizeof r);
  }
}

void SimModel::SkipSequence(std::uint32_t n, Tick now) {
  writer_.Skip(n);
  Note(JsonLine(now, "pbx", "seq-skip").Num("n", n).Num("next", writer_.NextSeq()));
}

// ------------------------------------------------------------------- timers

void SimModel::Poll(Tick now) {
  Op op(*this, now);
  if (serverSeen_ && clockAuto_) {
    if (!clockArmed_) {
      clockDue_ = now + clock_.UntilNextMinute(now);
      clockArmed_ = true;
    }
    if (static_cast<std::int32_t>(now - clockDue_) >= 0) {
      SendClock(now);
      clockDue_ = now + clock_.UntilNextMinute(now);
    }
  }
  for (int l = 1; l < kLines; ++l) {
    CallRec& c = lines_[l].call;
    if (!c.timed || static_cast<std::int32_t>(now - c.deadline) < 0) continue;
    c.timed = false;
    if (c.phase == Phase::kDialing) {
      if (c.numberLen > 0)
        CompleteOutgoing(l);
      else
        ClearCall(l, "no digits");
    } else if (c.phase == Phase::kService) {
      ClearCall(l, "announcement over");
    }
  }
}

Tick SimModel::NextDeadline(Tick now) {
  Tick wait = 1000;
  const auto consider = [&](Tick due) {
    const std::int32_t d = static_cast<std::int32_t>(due - now);
    const Tick w = d <= 0 ? 0 : static_cast<Tick>(d);
    if (w < wait) wait = w;
  };
  if (serverSeen_ && clockAuto_) {
    if (clockArmed_)
      consider(clockDue_);
    else
      wait = 0;
  }
  for (int l = 1; l < kLines; ++l)
    if (lines_[l].call.timed) consider(lines_[l].call.deadline);
  return wait;
}

// ---------------------------------------------------------- control commands

bool SimModel::ParseParty(std::string_view w, bool groups, bool attendant, std::uint8_t& out) const {
  if (attendant && w == "att") {
    out = kAttendantTarget;
    return true;
  }
  if (groups && w.size() == 2 && w[0] == 'g' && w[1] >= '1' && w[1] <= '8') {
    out = static_cast<std::uint8_t>(SimConfig::kFirstGroupParty + (w[1] - '1'));
    return true;
  }
  std::vector<std::uint8_t> digits;
  if (w.empty() || !DigitsFromText(w, digits)) return false;
  if (w.size() <= 2) {
    const int v = w.size() == 1 ? w[0] - '0' : (w[0] - '0') * 10 + (w[1] - '0');
    if (!IsExt(v)) return false;
    out = static_cast<std::uint8_t>(v);
    return true;
  }
  if (w.size() != 4) return false;
  const int ext = config_.FindExtension(digits.data());
  if (ext < 0) return false;
  out = static_cast<std::uint8_t>(ext);
  return true;
}

std::string SimModel::CallIn(int line, std::uint8_t target, std::string_view number, Tick now) {
  if (!IsCallLine(line)) return "line must be 1-62";
  if (lines_[line].call.phase != Phase::kIdle) return "line " + std::to_string(line) + " is busy";
  std::vector<std::uint8_t> digits;
  if (!DigitsFromText(number, digits) || digits.size() > 20) return "the number is up to 20 digits 0-9";
  if (target == kAttendantTarget) {
    target = ResolveAttendant();
    if (target == kNone) return "no attendant positions (table 0x83 is all 0)";
  }
  if (!IsExt(target) && !IsGroupCode(target)) return "no such party";
  Op op(*this, now);
  CallRec& c = lines_[line].call;
  c = CallRec{};
  c.type = CallType::kIncoming;
  c.info = kInfoIncoming;
  for (const std::uint8_t d : digits) c.number[c.numberLen++] = d;
  Offer(line, target);
  return {};
}

std::string SimModel::Answer(int ext, Tick now) {
  const int line = exts_[ext].view.line;
  if (line == kNone || lines_[line].call.phase != Phase::kRinging || lines_[line].call.caller == ext)
    return std::to_string(ext) + " is not ringing";
  Op op(*this, now);
  AnswerBy(ext, line);
  return {};
}

std::string SimModel::Pickup(int ext, std::uint8_t target, Tick now) {
  const int current = exts_[ext].view.line;
  int best = -1;
  for (int l = 1; l < kLines; ++l) {
    const CallRec& c = lines_[l].call;
    if (c.phase != Phase::kRinging) continue;
    const bool rings = c.target == target || (IsExt(target) && exts_[target].view.line == l && c.caller != target);
    if (rings && (best < 0 || c.order < lines_[best].call.order)) best = l;
  }
  if (best < 0) return "nothing rings for " + std::to_string(target);
  // Busy extensions pick nothing up; one that rings for this very call just answers it.
  if (current != kNone && current != best) return std::to_string(ext) + " is busy";
  Op op(*this, now);
  AnswerBy(ext, best);
  return {};
}

std::string SimModel::Hold(int ext, Tick now) {
  const int line = exts_[ext].view.line;
  if (line == kNone || lines_[line].call.phase != Phase::kTalking) return std::to_string(ext) + " is not in a conversation";
  Op op(*this, now);
  PutAway(ext, line, Phase::kHeld);
  return {};
}

std::string SimModel::LockOut(int ext, Tick now) {
  ExtensionView& v = exts_[ext].view;
  if (v.line != kNone || v.state != 0) return std::to_string(ext) + " is busy";
  Op op(*this, now);
  const auto e = static_cast<std::uint8_t>(ext);
  v.state = kStateLockedOut;
  PartyList(kListLockedOut, &e, 1);
  Note(Event("lockout", -1).Num("ext", ext));
  return {};
}

std::string SimModel::Park(int ext, Tick now) {
  const int line = exts_[ext].view.line;
  if (line == kNone || lines_[line].call.phase != Phase::kTalking) return std::to_string(ext) + " is not in a conversation";
  Op op(*this, now);
  PutAway(ext, line, Phase::kParked);
  return {};
}

std::string SimModel::Retrieve(int ext, int line, Tick now) {
  if (exts_[ext].view.line != kNone) return std::to_string(ext) + " is busy";
  if (line == 0) {
    std::uint32_t latest = 0;
    for (int l = 1; l < kLines; ++l) {
      const CallRec& c = lines_[l].call;
      if ((c.phase == Phase::kHeld || c.phase == Phase::kParked) && c.holder == ext && c.order >= latest) {
        latest = c.order;
        line = l;
      }
    }
    if (line == 0) return std::to_string(ext) + " holds no call";
  }
  if (!IsCallLine(line) || (lines_[line].call.phase != Phase::kHeld && lines_[line].call.phase != Phase::kParked))
    return "line " + std::to_string(line) + " is not held or parked";
  Op op(*this, now);
  RetrieveBy(ext, line);
  return {};
}

std::string SimModel::Hangup(int ext, Tick now) {
  const int line = exts_[ext].view.line;
  if (line == kNone) {
    exts_[ext].term = Terminal{};
    return std::to_string(ext) + " is idle";
  }
  const CallRec& c = lines_[line].call;
  if (c.phase == Phase::kRinging && c.caller != ext) return std::to_string(ext) + " is ringing (answer, or hang up the caller)";
  Op op(*this, now);
  ClearCall(line, "hangup");
  return {};
}

std::string SimModel::Call(int ext, std::uint8_t target, Tick now) {
  if (exts_[ext].view.line != kNone) return std::to_string(ext) + " is busy";
  if (target == ext) return "an extension cannot call itself";
  std::uint8_t digits[4];
  std::size_t n = 0;
  if (IsGroupCode(target)) {
    digits[0] = config_.FeatureDigit(2);
    digits[1] = static_cast<std::uint8_t>(target - SimConfig::kFirstGroupParty + 1);
    n = 2;
  } else if (IsExt(target)) {
    if (exts_[target].view.line != kNone) return std::to_string(target) + " is busy";
    n = config_.NumberOf(target, digits) ? 4 : 0;
  } else {
    return "no such party";
  }
  if (FreeLine(false) < 0) return "no free line";
  Op op(*this, now);
  StartInternalCall(ext, target, digits, n);
  return {};
}

std::string SimModel::CallOut(int ext, std::string_view number, Tick now) {
  if (exts_[ext].view.line != kNone) return std::to_string(ext) + " is busy";
  std::vector<std::uint8_t> digits;
  if (number.empty() || !DigitsFromText(number, digits) || digits.size() > 20) return "the number is 1 to 20 digits 0-9";
  const int line = FreeLine(true);
  if (line < 0) return "no free trunk line";
  Op op(*this, now);
  StartDialing(ext, line, CallType::kOutgoing, digits.data(), digits.size());
  CompleteOutgoing(line);
  return {};
}

std::string SimModel::Transfer(int ext, std::uint8_t target, Tick now) {
  const int line = exts_[ext].view.line;
  if (line == kNone || lines_[line].call.phase != Phase::kTalking) return std::to_string(ext) + " is not in a conversation";
  CallRec& c = lines_[line].call;
  if (target == ext) return "cannot transfer to itself";
  if (!IsExt(target) && !IsGroupCode(target)) return "no such party";
  const std::uint8_t other = c.type == CallType::kInternal ? OtherParty(c, ext) : kNone;
  if (c.type == CallType::kInternal) {
    if (target == other) return "cannot transfer a party to itself";
    if (IsExt(target) && exts_[target].view.line != kNone) return std::to_string(target) + " is busy";
  }
  Op op(*this, now);
  Note(Event("transfer", line).Num("ext", ext).Num("to", target));
  if (c.type == CallType::kInternal) {
    FreeOthers(line, {other}, {other, target});
    c.caller = other;
    c.peer = kNone;
  } else {
    FreeOthers(line, {}, {target});
    c.type = CallType::kIncoming;
  }
  Offer(line, target);
  return {};
}

std::string SimModel::Drop(int line, Tick now) {
  if (!IsCallLine(line) || lines_[line].call.phase == Phase::kIdle) return "no call on line " + std::to_string(line);
  Op op(*this, now);
  ClearCall(line, "drop");
  return {};
}

std::string SimModel::StateJson(bool all, Tick now) {
  JsonLine j;
  const std::string clock = FormatCivil(clock_.NowCivil(now));
  j.Num("own", Own())
      .Num("mode", pbx_.Mode())
      .Bool("serverSeen", serverSeen_)
      .Str("clock", clock)
      .Num("clockOffsetMs", clock_.Offset())
      .Bool("clockAuto", clockAuto_)
      .Num("nextSeq", writer_.NextSeq())
      .Num("eventMessages", writer_.Messages())
      .Num("eventsLost", writer_.Lost());
  std::string exts = "[";
  for (std::size_t i = 0; i < SimConfig::kExtensions; ++i) {
    const ExtSlot& e = exts_[i];
    const std::uint8_t flags = config_.extensionFlags[i];
    if (!all && e.view.line == kNone && e.view.state == 0 && !(flags & kFlagInitialized) && !e.term.offHook) continue;
    JsonLine x;
    x.Num("ext", static_cast<long long>(i))
        .Str("number", config_.NumberText(i))
        .Num("state", e.view.state)
        .Num("line", e.view.line)
        .Num("flags", flags)
        .Num("attendant", config_.attendantClass[i])
        .Bool("offHook", e.term.offHook);
    if (exts.size() > 1) exts += ',';
    exts += x.Text();
  }
  exts += ']';
  std::string lines = "[";
  for (int l = 1; l < kLines; ++l) {
    const LineSlot& s = lines_[l];
    const LineView& v = s.view;
    const CallRec& c = s.call;
    if (!all && c.phase == Phase::kIdle) continue;
    std::uint8_t d[20];
    for (int i = 0; i < v.digitCount && i < 20; ++i) d[i] = (v.digits[i / 2] >> (i % 2 ? 0 : 4)) & 0x0F;
    JsonLine x;
    x.Num("line", l)
        .Num("a", v.a)
        .Num("b", v.b)
        .Num("c", v.c)
        .Num("state", v.state)
        .Num("info", v.info)
        .Num("attrA", v.attrA)
        .Num("attrB", v.attrB)
        .Str("digits", DigitText(d, std::min<std::size_t>(v.digitCount, 20)))
        .Str("call", TypeName(static_cast<int>(c.type)))
        .Str("phase", PhaseName(static_cast<int>(c.phase)));
    if (c.target != kNone) x.Num("target", c.target);
    if (c.caller != kNone) x.Num("caller", c.caller);
    if (c.talker != kNone) x.Num("talker", c.talker);
    if (c.peer != kNone) x.Num("peer", c.peer);
    if (c.holder != kNone) x.Num("holder", c.holder);
    if (c.phase == Phase::kHeld || c.phase == Phase::kParked) x.Num("heldMs", static_cast<long long>(now - c.since));
    if (lines.size() > 1) lines += ',';
    lines += x.Text();
  }
  lines += ']';
  j.Raw("extensions", exts).Raw("lines", lines);
  return j.Text();
}

}  // namespace vorn::sim
