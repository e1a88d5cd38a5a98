#include "pbx/mirror.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "pbx/app_messages.h"
#include "pbx/pbx_link.h"
#include "pbx/settings.h"

namespace vorn {

using platform::TicksSince;

namespace {

constexpr std::uint8_t kClassBit = 0x40;
constexpr std::uint8_t kPickUpPrefix[2] = {0xFE, 0xFC};
constexpr std::uint8_t kPlainLineDigit = 13;
constexpr int kPickUpFeature = 4;  // FeatureDigits[4], PbxConfig byte 30

// A digit of a stored extension number as shown: the PBX's numbering table
// uses 10 for the digit 0, yet a 0 nibble inside a four-digit number can
// only be the digit 0 as well.
char NumberDigit(std::uint8_t nibble) {
  if (nibble == 0 || nibble == 10) return '0';
  if (nibble <= 9) return static_cast<char>('0' + nibble);
  return ' ';
}

}  // namespace

void PackDigits(std::uint8_t* out, const char* text, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    std::uint8_t v = 0;
    if (c == '0')
      v = 10;
    else if (c >= '1' && c <= '9')
      v = static_cast<std::uint8_t>(c - '0');
    if (i % 2 == 0)
      out[i / 2] = static_cast<std::uint8_t>(v << 4);
    else
      out[i / 2] = static_cast<std::uint8_t>(out[i / 2] | v);
  }
}

void UnpackDigits(char* out, const std::uint8_t* packed, std::size_t n) {
  if (n == 0 || n > 20) return;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t v = (i % 2 == 0) ? (packed[i / 2] >> 4) : (packed[i / 2] & 0x0F);
    if (v >= 1 && v <= 9)
      out[i] = static_cast<char>('0' + v);
    else if (v == 10)
      out[i] = '0';
    else
      out[i] = ' ';
  }
}

const char* ServicePortName(PartyCode code) {
  static constexpr const char* kFirst[] = {"Corr", "Atu1", "Atu2", "Prt1", "Prt2", "Busc", "Page"};    // 106-112
  static constexpr const char* kSecond[] = {"Page", "Emg1", "Emg2", "Emer", "PtE1", "PtE2", "Mode"};  // 121-127
  if (code >= party::kFirstNamedPort && code < party::kFirstHuntGroup) return kFirst[code - party::kFirstNamedPort];
  if (code >= party::kFirstNamedPort2 && code < party::kLineBase) return kSecond[code - party::kFirstNamedPort2];
  return nullptr;
}

Mirror::Mirror(PbxLink& link) : link_(link) {}

void Mirror::ResetMirror() {
  std::lock_guard lock(lockMu_);
  for (ExtensionState& r : extensionStateTable) {
    r.state = 0;
    r.line = 0;
    r.lockTime = 0;
    r.lockFlag = kNeverLocked;
    r.onIdleAction = party::kNone;
  }
  for (int i = 0; i < link_.profile.initialisedLines; ++i) {
    LineRecord& l = lineTable[i];
    l.partyA = l.partyB = l.partyC = 0;
    l.lineState = 0;
    l.lineInfo = l.attrA = l.attrB = l.digitCount = 0;
    std::memset(l.digits, 0, sizeof l.digits);
    l.holdSince = 0;
  }
}

void Mirror::InitializeTables() {
  {
    std::lock_guard lock(lockMu_);
    for (ExtensionState& r : extensionStateTable) {
      r.state = 0;
      r.line = party::kNone;
      r.onIdleAction = party::kNone;
      r.lockFlag = kNeverLocked;
      r.lockTime = 0;
    }
  }
  for (int i = 0; i < link_.profile.initialisedLines; ++i) {
    LineRecord& l = lineTable[i];
    l.partyA = l.partyB = l.partyC = party::kEmpty;
    l.lineState = 0;
    l.lineInfo = 255;
    l.digitCount = 0;
  }
}

int Mirror::LoadAttendantList(const std::string& text) {
  attendantCount = ParseAttendantList(text, attendantList, kExtensions);
  return attendantCount;
}

std::uint8_t Mirror::GetExtensionState(PartyCode p) const {
  return p < kPartySlots ? extensionStateTable[p].state.load() : 0;
}

std::uint8_t Mirror::GetExtensionLine(PartyCode p) const {
  return p < kPartySlots ? extensionStateTable[p].line.load() : party::kNone;
}

std::uint8_t Mirror::GetLineState(std::uint8_t line) const {
  return line < link_.profile.lineRecords ? lineTable[line].lineState.load() : 2;
}

int Mirror::LineHasTrunk(std::uint8_t line) const {
  if (line >= link_.profile.lineRecords) return 0;
  const LineRecord& l = lineTable[line];
  return ((l.partyA | l.partyB | l.partyC) & 0x80) ? 1 : 0;
}

int Mirror::IsSpecialLine(std::uint8_t line) const {
  const int n = std::min(specialLineCount, kSpecialLines);
  for (int i = 0; i < n; ++i) {
    if ((specialLineList[i] & 0x7F) == line) return 1;
  }
  return 0;
}

std::uint8_t Mirror::FeatureDigit(std::uint8_t code) const {
  const int index = layout::kFeatureDigitBase + (code & 0x7F);
  if (index >= kConfigBytes) return 0;
  const std::uint8_t d = pbxConfig[index];
  return d == 10 ? 0 : d;
}

std::uint8_t Mirror::FindExtensionByNumber(std::uint8_t b0, std::uint8_t b1) const {
  for (int i = 0; i < kExtensions; ++i) {
    if (extensionNumberTable[i][0] == b0 && extensionNumberTable[i][1] == b1) return static_cast<std::uint8_t>(i);
  }
  return 255;
}

std::uint16_t Mirror::PartyCodeOfNumber(std::string_view text) const {
  constexpr std::uint16_t kNotRecognised = 0x1FF;
  auto at = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
  const char c0 = at(0);
  const char c1 = at(1);
  if (c0 == ' ') return 0x1BB;
  const int d = c0 - '0';
  if (d == FeatureDigit(0x81)) {
    const char number[4] = {c0, c1, at(2), at(3)};
    std::uint8_t packed[2];
    PackDigits(packed, number, 4);
    return FindExtensionByNumber(packed[0], packed[1]);
  }
  if (d == FeatureDigit(0x82)) {
    if (c1 < '1' || c1 > '8') return kNotRecognised;
    return static_cast<std::uint16_t>(0x171 + (c1 - '1'));
  }
  if (d == FeatureDigit(0x85)) {
    if (c1 != '8') return kNotRecognised;
    return static_cast<std::uint16_t>(0x100 + FindExtensionByNumber(0xFF, 0xFA));
  }
  if (d == FeatureDigit(0x87)) {
    std::uint8_t code;
    if (c1 == '1')
      code = 0xF1;
    else if (c1 == '2')
      code = 0xF2;
    else if (c1 == '7')
      code = 0xFC;
    else
      return kNotRecognised;
    return static_cast<std::uint16_t>(0x100 + FindExtensionByNumber(0xFF, code));
  }
  if (d == FeatureDigit(0x88)) return 0x1DD;
  return kNotRecognised;
}

int Mirror::DisplayNumberOfParty(PartyCode code, char out[5]) const {
  auto featureChar = [&](std::uint8_t feature) { return static_cast<char>('0' + FeatureDigit(feature)); };
  auto put4 = [&](char a, char b, char c, char d) {
    out[0] = a;
    out[1] = b;
    out[2] = c;
    out[3] = d;
  };
  if (code < kExtensions) {
    const std::uint8_t* e = extensionNumberTable[code];
    if (e[0] != 0xFF) {
      put4(NumberDigit(e[0] >> 4), NumberDigit(e[0] & 0x0F), NumberDigit(e[1] >> 4), NumberDigit(e[1] & 0x0F));
      return 1;
    }
    switch (e[1]) {
      case 0xF1: put4(featureChar(0x87), '1', ' ', ' '); break;
      case 0xF2: put4(featureChar(0x87), '2', ' ', ' '); break;
      case 0xFA: put4(featureChar(0x85), '8', ' ', ' '); break;
      case 0xFC:
      case 0xFD: put4(featureChar(0x87), '7', ' ', ' '); break;
      default: put4(' ', ' ', ' ', ' '); break;
    }
    return 0;
  }
  if (code < party::kFirstNamedPort) {
    out[0] = '\0';
    return 0;
  }
  if (const char* name = ServicePortName(code)) {
    std::memcpy(out, name, 5);
    return 0;
  }
  if (code <= party::kLastHuntGroup) {
    put4(featureChar(0x82), static_cast<char>('1' + (code - party::kFirstHuntGroup)), ' ', ' ');
    return 0;
  }
  switch (code) {
    case party::kEmpty:
    case party::kNoParty: put4(' ', ' ', ' ', ' '); return 1;
    case party::kFeature: put4(featureChar(0x88), ' ', ' ', ' '); return 1;
    case party::kDisa: put4('D', 'I', 'S', 'A'); return 1;
    default: out[0] = '\0'; return 0;
  }
}

void Mirror::SetExtensionState(PartyCode p, std::uint8_t state, std::uint8_t line) {
  if (p >= kPartySlots) return;
  ExtensionState& r = extensionStateTable[p];
  TransmitQueue& tx = link_.tx;

  if (state == 0 && r.onIdleAction != party::kNone) {
    if (r.onIdleAction == 0) {
      tx.SendPbxFeatureDigit(0xFE, p);
    } else {
      const std::uint8_t L = r.onIdleAction;
      std::uint8_t x, k;
      if (IsSpecialLine(L)) {
        x = pbxConfig[layout::kFeatureDigitBase + kPickUpFeature];
        k = static_cast<std::uint8_t>(0x80 + L);
      } else {
        x = kPlainLineDigit;
        k = static_cast<std::uint8_t>(L > link_.profile.highestTrunkLine ? 0xC0 + L : 0x80 + L);
      }
      const std::uint8_t keys[4] = {kPickUpPrefix[0], kPickUpPrefix[1], x, k};
      tx.SendPbxKeysFor(p, 4, keys);
    }
    r.onIdleAction = party::kNone;
    r.line = party::kNone;
  }

  if (state & kClassBit) {
    // A party already on a line keeps its record; an attendant is offered
    // to the queue either way.
    if (r.line == party::kNone) {
      r.state = state;
      r.line = line;
    }
    const int n = std::min(attendantCount, kExtensions);
    for (int i = 0; i < n; ++i) {
      if (attendantList[i] == p) link_.events.AddQueuedCall(line);
    }
  } else {
    r.state = state;
    r.line = line;
  }

  if (p == ownExtension && state != ownLastState) {
    ownLastState = state;
    ownLastLine = line;
    link_.events.BroadcastAppMessage(msg::kOwnState, 1, &state);
  }
}

bool Mirror::FreeLocked(ExtensionState& r, platform::Tick now) {
  if (r.lockFlag == 0) return true;
  // The start value: no one has locked the party since start-up, whatever
  // the tick count says.
  if (r.lockFlag == kNeverLocked && r.lockTime == 0) {
    r.lockFlag = 0;
    return true;
  }
  if (TicksSince(now, r.lockTime) < kLockHoldMs) return false;
  r.lockFlag = 0;
  return true;
}

void Mirror::LockExtension(PartyCode p) {
  if (p >= kPartySlots) return;
  std::lock_guard lock(lockMu_);
  // Read under the mutex: a stamp another thread set after an earlier
  // read would look 49 days old.
  const platform::Tick now = link_.loop.TickCount();
  extensionStateTable[p].lockFlag = kServerOwner;
  extensionStateTable[p].lockTime = now;
}

int Mirror::IsExtensionFree(PartyCode p) {
  if (p >= kPartySlots) return 0;
  std::lock_guard lock(lockMu_);
  const platform::Tick now = link_.loop.TickCount();
  return FreeLocked(extensionStateTable[p], now) ? 1 : 0;
}

bool Mirror::TakeForServer(PartyCode p) {
  std::lock_guard lock(lockMu_);
  ExtensionState& r = extensionStateTable[p];
  if (!FreeLocked(r, link_.loop.TickCount())) return false;
  r.lockFlag = kServerOwner;
  return true;
}

int Mirror::AcquireExtension(PartyCode p, int take, const std::atomic<bool>* abandon) {
  if (p >= kPartySlots) return 0;
  if (!take) {
    ReleaseLock(p);
    return 1;
  }
  // On the GUI thread this would be a wait inside a handler: that thread
  // uses AcquireExtensionThen.
  assert(!link_.OnLoopThread());
  platform::EventLoop& loop = link_.loop;
  const platform::Tick start = loop.TickCount();
  for (;;) {
    if (TakeForServer(p)) return 1;
    if (platform::LimitPassed(loop.TickCount(), start, kAcquireWaitMs)) return 0;
    loop.SleepOnWorker(kAcquirePollMs);
    if (abandon && abandon->load()) return 0;
  }
}

void Mirror::AcquireExtensionThen(PartyCode p, std::function<void(int)> done) {
  VORN_ASSERT_ON_LOOP_THREAD(link_.loop);
  if (p >= kPartySlots) {
    link_.loop.Post([done = std::move(done)] { done(0); });
    return;
  }
  auto it = acquisitions_.insert(acquisitions_.end(), std::make_unique<platform::Wait>(link_.loop));
  platform::Wait& wait = **it;
  using Step = platform::Wait::Step;
  wait.Start(
      kAcquireWaitMs, kAcquirePollMs, [this, p] { return TakeForServer(p) ? Step::kSucceeded : Step::kPending; },
      [this, it, done = std::move(done)](platform::Wait::Outcome outcome) {
        acquisitions_.erase(it);
        done(outcome == platform::Wait::Outcome::kSucceeded ? 1 : 0);
      });
  // A free party is taken at the first step, from the loop like the rest.
  wait.Wake();
}

bool Mirror::MayUseParty(PartyCode p, std::uint32_t owner) {
  if (p >= kPartySlots) return false;
  std::lock_guard lock(lockMu_);
  const platform::Tick now = link_.loop.TickCount();
  ExtensionState& r = extensionStateTable[p];
  if (r.lockFlag == owner) return true;
  return FreeLocked(r, now);
}

bool Mirror::TakeLockFor(PartyCode p, std::uint32_t owner) {
  if (p >= kPartySlots) return false;
  std::lock_guard lock(lockMu_);
  const platform::Tick now = link_.loop.TickCount();
  ExtensionState& r = extensionStateTable[p];
  if (r.lockFlag != owner && !FreeLocked(r, now)) return false;
  r.lockFlag = owner;
  r.lockTime = now;
  return true;
}

void Mirror::ReleaseLock(PartyCode p) {
  if (p >= kPartySlots) return;
  std::lock_guard lock(lockMu_);
  extensionStateTable[p].lockFlag = 0;
}

std::uint32_t Mirror::LockOwner(PartyCode p) const {
  if (p >= kPartySlots) return 0;
  std::lock_guard lock(lockMu_);
  return extensionStateTable[p].lockFlag;
}

void Mirror::BuildLineRecord(std::uint8_t line, std::uint8_t out[kLineEventBytes]) const {
  std::memset(out, 0, kLineEventBytes);
  const LineRecord& l = lineTable[line];
  out[0] = line;
  out[1] = l.partyA;
  out[2] = l.partyB;
  out[3] = l.partyC;
  out[4] = l.lineState;
  out[5] = l.lineInfo;
  const std::uint8_t count = l.digitCount > layout::kMaxLineDigits ? 0 : l.digitCount;
  out[6] = count;
  // The terminator after the digits is one of the zeroed bytes.
  UnpackDigits(reinterpret_cast<char*>(out + layout::kLineDigitsOffset), l.digits, count);
  out[28] = l.attrA;
  out[29] = l.attrB;
}

void Mirror::SendLineEvent(std::uint8_t type, std::uint8_t line) {
  if (line >= link_.profile.lineRecords) return;
  std::uint8_t rec[kLineEventBytes];
  BuildLineRecord(line, rec);
  link_.events.BroadcastAppMessage(type, kLineEventBytes, rec);
}

void Mirror::SendLineEventShort(std::uint8_t line) {
  if (line >= link_.profile.lineRecords) return;
  const LineRecord& l = lineTable[line];
  std::uint8_t rec[kLineEventBytes] = {};
  rec[0] = line;
  rec[1] = l.partyA;
  rec[2] = l.partyB;
  rec[3] = l.partyC;
  rec[4] = l.lineState;
  link_.events.BroadcastAppMessage(msg::kLineRecord, kLineEventBytes, rec);
}

}  // namespace vorn
