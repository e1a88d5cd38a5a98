/*
 * Holds the start values, the bounds-checked look-ups and the state changes of the party and line
 * tables. A party's new state goes through SetExtensionState, which first sends the PBX whatever
 * was waiting for that party to go idle, then stores the state, offers calls to the queue and
 * reports the server's own extension. The lock fields are written here under lockMu_, while state
 * and line rely on SharedField. The link notes at the end feed counters that the queue worker
 * polls.
 */
#include "pbx/mirror.h"

#include <algorithm>
#include <cstring>

#include "pbx/app_messages.h"
#include "pbx/pbx_link.h"
#include "pbx/protocol_codes.h"
#include "pbx/settings.h"

namespace vorn {

namespace {

constexpr std::uint8_t kClassBit = code::state::kClassBit;
constexpr std::uint8_t kPickUpPrefix[2] = {code::key::kClear, code::key::kPickUp};
constexpr std::uint8_t kPlainLineDigit = code::key::kSelect;
constexpr int kPickUpFeature = code::feature::kFeature4;  // PbxConfig byte 30

}  // namespace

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
      // Together with a lockTime of 0 this reads as free at once; another owner value with time 0
      // could seem held during the first 4000 ms of the tick count.
      r.lockFlag = kNeverLocked;
      r.lockTime = 0;
    }
  }
  for (int i = 0; i < link_.profile.initialisedLines; ++i) {
    LineRecord& l = lineTable[i];
    // The digits, attributes and hold stamp keep their values here; a digitCount of 0 is what
    // marks the digits as unused.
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
  // The codes are joined first, so the bit set in one party is enough.
  return ((l.partyA | l.partyB | l.partyC) & party::kLineBase) ? 1 : 0;
}

int Mirror::IsSpecialLine(std::uint8_t line) const {
  const int n = std::min(specialLineCount, kSpecialLines);
  for (int i = 0; i < n; ++i) {
    if ((specialLineList[i] & 0x7F) == line) return 1;
  }
  return 0;
}

void Mirror::SetExtensionState(PartyCode p, std::uint8_t state, std::uint8_t line) {
  if (p >= kPartySlots) return;
  ExtensionState& r = extensionStateTable[p];
  TransmitQueue& tx = link_.tx;

  // The action waits for state 0 and runs once, because it is set back to kNone below; otherwise
  // each further idle report would send the keys again.
  if (state == 0 && r.onIdleAction != party::kNone) {
    if (r.onIdleAction == 0) {
      tx.SendPbxFeatureDigit(code::key::kClear, p);
    } else {
      const std::uint8_t L = r.onIdleAction;
      std::uint8_t x, k;
      // A special line is picked up with the digit configured in the PBX record, other lines with
      // the fixed select key.
      if (IsSpecialLine(L)) {
        x = pbxConfig[layout::kFeatureDigitBase + kPickUpFeature];
        k = static_cast<std::uint8_t>(code::key::kLine.first + L);
      } else {
        x = kPlainLineDigit;
        k = static_cast<std::uint8_t>(L > link_.profile.highestTrunkLine ? code::key::kLineHigh.first + L
                                                                     : code::key::kLine.first + L);
      }
      const std::uint8_t keys[4] = {kPickUpPrefix[0], kPickUpPrefix[1], x, k};
      tx.SendPbxKeysFor(p, 4, keys);
    }
    r.onIdleAction = party::kNone;
    r.line = party::kNone;
  }

  if (p == party::kQueueExtension && state == code::state::kCleared && link_.profile.queueExtensionByFeatureDigits &&
      link_.init.AnswersQueue()) {
    // Where party 95 is driven by feature digits rather than supervised,
    // state 3 of it is answered by putting it back on the hook.
    tx.SendPbxClearAndOnHook(party::kQueueExtension);
  }

  if (state & kClassBit) {
    // A party already on a line keeps its record; an attendant is offered
    // to the queue either way.
    if (r.line == party::kNone) {
      r.state = state;
      r.line = line;
    }
    // The count is held to the table size so the loop cannot run past attendantList.
    const int n = std::min(attendantCount, kExtensions);
    for (int i = 0; i < n; ++i) {
      if (attendantList[i] == p) link_.events.AddQueuedCall(line);
    }
  } else {
    r.state = state;
    r.line = line;
  }

  // Compared with the last state broadcast, not with the record, so a repeated state sends
  // nothing, and a class-bit state that the record did not take is still reported.
  if (p == ownExtension && state != ownLastState) {
    ownLastState = state;
    ownLastLine = line;
    link_.events.BroadcastAppMessage(msg::kOwnState, 1, &state);
  }
}

void Mirror::NoteLinkLost() {
  // A separate load and store, which loses no count only because a single thread writes it.
  linkLosses = linkLosses + 1;
  if (link_.profile.reinitAfterLinkLoss) reinitRequired = true;
  link_.rx.ReinitChanged();
}

void Mirror::NoteStateResent() { stateResyncs = stateResyncs + 1; }

}  // namespace vorn
