#include "sim/sim_model.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "sim/sim_model_parts.h"

namespace vorn::sim {

using namespace model_parts;

// --------------------------------------------------------------------- records

void SimModel::LineRecord(int line, std::uint8_t p1, std::uint8_t p2, std::uint8_t p3, std::uint8_t p4, std::uint8_t kind, bool info,
                          std::uint8_t attrA) {
  LineSlot& s = lines_[line];
  const CallRec& c = s.call;
  std::array<std::uint8_t, 10> packed;
  Pack(c.number.data(), c.numberLen, packed);
  // Long form always: the short form leaves bytes 7 and up to whatever follows it.
  std::uint8_t r[21] = {lead::LongRecord(line), p1, p2, p3, p4, kind, 14, attrA, 0, c.info, c.numberLen};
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
  LineRecord(line, party::kEmpty, party::kEmpty, party::kEmpty, party::kEmpty, kind::kInfo, true);
  s.view.state = state::kCallInfo;
}

void SimModel::SetParties(int line, std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t state) {
  LineView& v = lines_[line].view;
  v.a = a;
  v.b = b;
  v.c = c;
  v.state = state;
}

void SimModel::PartyList(std::uint8_t first, const std::uint8_t* parties, std::size_t n) {
  for (std::size_t i = 0; i < n; i += kListChunk) {
    std::uint8_t r[kListChunk + 2];
    std::size_t k = 0;
    r[k++] = first;
    for (std::size_t j = i; j < n && j < i + kListChunk; ++j) r[k++] = parties[j];
    r[k++] = lead::kPartyListEnd;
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
  if (!list.empty()) PartyList(lead::PartyList(selector::kIdle), list.data(), list.size());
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
      if ((m == own || exts_[m].view.state == 0) && exts_[m].view.line == party::kNone) ring(m, state::kRinging);
    }
    return;
  }
  if (!IsExt(target)) return;
  ExtSlot& e = exts_[target];
  if (e.view.line == party::kNone) {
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
  const std::uint8_t trunk = static_cast<std::uint8_t>(party::kLineBase | line);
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
      LineRecord(line, c.talker, party::kOutsideCalled, outgoing ? trunk : party::kEmpty, party::kEmpty, kind::kAnswered, true, attr::kNotAnswered);
      SetParties(line, c.talker, party::kOutsideCalled, outgoing ? trunk : party::kEmpty, state::kCallingOut);
      set(c.talker, state::kCallingOut);
      break;
    case Phase::kRinging:
      if (internal) {
        EnsureInfo(line, scratch);
        LineRecord(line, c.caller, c.target, party::kEmpty, party::kEmpty, kind::kConnect, false);
        SetParties(line, c.caller, c.target, party::kEmpty, c.caller == own ? state::kCalling : state::kRinging);
        set(c.caller, state::kCalling);
        OfferView(line, c.target, state::kRinging);
      } else {
        LineRecord(line, party::kOutsideCaller, c.target, trunk, party::kEmpty, kind::kConnect, true);
        SetParties(line, party::kOutsideCaller, c.target, trunk, state::kRingingIn);
        OfferView(line, c.target, state::kRingingIn);
      }
      break;
    case Phase::kTalking:
      if (internal) {
        EnsureInfo(line, scratch);
        LineRecord(line, c.talker, c.peer, party::kEmpty, party::kEmpty, kind::kAnswered, false);
        SetParties(line, c.talker, c.peer, party::kEmpty, state::kTalking);
        set(c.talker, state::kTalking);
        set(c.peer, state::kTalking);
      } else if (outgoing) {
        LineRecord(line, c.talker, party::kOutsideCalled, trunk, party::kEmpty, kind::kAnswered, true);
        SetParties(line, c.talker, party::kOutsideCalled, trunk, state::kTalkingOut);
        set(c.talker, state::kTalkingOut);
      } else {
        LineRecord(line, c.talker, party::kOutsideCaller, trunk, party::kEmpty, kind::kAnswered, true);
        SetParties(line, party::kOutsideCaller, c.talker, trunk, state::kTalkingIn);
        set(c.talker, state::kTalkingIn);
      }
      break;
    case Phase::kHeld:
      if (internal) {
        if (scratch) {
          LineRecord(line, c.peer, party::kEmpty, party::kEmpty, party::kEmpty, kind::kAnswered, false);
          set(c.peer, state::kTalking);
        }
        LineRecord(line, c.peer, party::kEmpty, party::kEmpty, c.holder, kind::kHold, true);
        SetParties(line, c.peer, party::kEmpty, c.holder, state::kHold);
      } else {
        const std::uint8_t first = outgoing ? party::kOutsideCalled : party::kOutsideCaller;
        LineRecord(line, first, trunk, party::kEmpty, c.holder, kind::kHold, true);
        SetParties(line, first, trunk, c.holder, state::kHold);
      }
      break;
    case Phase::kParked:
      if (Family() == PbxFamily::kOlder) {
        ShowParkedOlder(line, scratch);
      } else if (internal) {
        EnsureInfo(line, scratch);
        LineRecord(line, party::kOutsideCalled, c.peer, party::kEmpty, party::kEmpty, kind::kAnswered, false);
        set(c.peer, state::kTalking);
        LineRecord(line, c.holder, party::kEmpty, party::kEmpty, c.peer, kind::kPark, false);
        SetParties(line, party::kOutsideCalled, c.peer, c.holder, state::kPark);
      } else if (outgoing) {
        EnsureInfo(line, scratch);
        LineRecord(line, c.holder, party::kEmpty, trunk, trunk, kind::kPark, false);
        SetParties(line, party::kOutsideCalled, trunk, c.holder, state::kPark);
      } else {
        if (scratch) LineRecord(line, party::kOutsideCaller, party::kEmpty, trunk, party::kEmpty, kind::kOfferInfo, true);
        LineRecord(line, party::kOutsideCaller, c.holder, trunk, trunk, kind::kPark, false);
        SetParties(line, party::kOutsideCaller, trunk, c.holder, state::kPark);
      }
      break;
    case Phase::kService:
      if (internal) {
        EnsureInfo(line, scratch);
        LineRecord(line, c.caller, party::kEmpty, party::kEmpty, party::kEmpty, kind::kFeature, false);
        SetParties(line, c.caller, party::kFeature, party::kEmpty, c.caller == own ? state::kCalling : state::kRinging);
        set(c.caller, state::kCalling);
      } else if (outgoing) {
        LineRecord(line, party::kOutsideCalled, party::kEmpty, trunk, party::kEmpty, kind::kFeature, true);
        SetParties(line, party::kOutsideCalled, party::kFeature, trunk, state::kRingingOut);
      } else {
        LineRecord(line, party::kOutsideCaller, party::kEmpty, trunk, party::kEmpty, kind::kFeature, true);
        SetParties(line, party::kOutsideCaller, party::kFeature, trunk, state::kRingingIn);
      }
      break;
  }
}

void SimModel::SendState(const char* why, Tick now) {
  Op op(*this, now);
  writer_.SetNext();
  Note(JsonLine(now, "pbx", "resync").Str("why", why));

  std::vector<std::uint8_t> list;
  std::vector<std::uint8_t> rec{lead::kSpecialLineList};
  for (const std::uint8_t l : config_.specialLines) rec.push_back(static_cast<std::uint8_t>(l ^ lead::kFreedBit));
  rec.push_back(lead::kListEnd);
  writer_.Add(rec.data(), rec.size());

  // Every line to idle, every extension to idle; then each call afresh.
  const int last = config_.LastLine();
  for (int first = 1; first <= last; first += static_cast<int>(kListChunk)) {
    rec.assign(1, lead::kLineResetList);
    for (int l = first; l <= last && l < first + static_cast<int>(kListChunk); ++l) rec.push_back(static_cast<std::uint8_t>(lead::kFreedBit | l));
    rec.push_back(lead::kListEnd);
    writer_.Add(rec.data(), rec.size());
  }
  for (std::size_t i = 0; i < SimConfig::kExtensions; ++i) list.push_back(static_cast<std::uint8_t>(i));
  PartyList(lead::PartyList(selector::kIdle), list.data(), list.size());
  // Extensions off hook on no line stay so: left off hook, or with dial tone.
  std::vector<std::uint8_t> lockedOut, dialTone;
  for (std::size_t i = 0; i < SimConfig::kExtensions; ++i) {
    if (exts_[i].view.line != party::kNone) continue;
    if (exts_[i].view.state == state::kLockedOut) lockedOut.push_back(static_cast<std::uint8_t>(i));
    if (exts_[i].view.state == state::kDialling) dialTone.push_back(static_cast<std::uint8_t>(i));
  }
  for (ExtSlot& e : exts_) e.view = ExtensionView{};
  for (int l = 1; l < kLines; ++l) {
    LineSlot& s = lines_[l];
    SetParties(l, party::kEmpty, party::kEmpty, party::kEmpty, state::kIdle);
    // Idle lines get their digits back below, from the view.
    if (s.call.phase != Phase::kIdle) {
      s.view.digitCount = 0;
      s.infoKnown = false;
    }
  }
  RebuildCalls(lockedOut, dialTone);

  // Idle lines that carried a call keep the record of its end.
  for (int l = 1; l < kLines; ++l) {
    LineSlot& s = lines_[l];
    if (s.call.phase != Phase::kIdle) continue;
    const LineView& v = s.view;
    if (v.info == 255 && v.attrA == 0 && v.attrB == 0 && v.digitCount == 0) continue;
    // Rebuilt from the view: the call that left it is gone.
    std::uint8_t r[21] = {lead::LongRecord(l), party::kEmpty, party::kEmpty, party::kEmpty, party::kEmpty, kind::kEnd, 14, v.attrA, v.attrB, v.info, v.digitCount};
    std::copy(v.digits.begin(), v.digits.end(), r + 11);
    writer_.Add(r, sizeof r);
  }
}

void SimModel::RebuildCalls(const std::vector<std::uint8_t>& lockedOut, const std::vector<std::uint8_t>& dialTone) {
  const auto restore = [this](const std::vector<std::uint8_t>& exts, std::uint8_t lead, std::uint8_t state) {
    if (!exts.empty()) PartyList(lead, exts.data(), exts.size());
    for (const std::uint8_t e : exts) {
      // A call that waits for it may have rung it on the way.
      exts_[e].view = {state, party::kNone};
      exts_[e].term = Terminal{};
      exts_[e].term.offHook = state == state::kDialling;
    }
  };
  // The calls of one step, oldest first (by when they were offered or put away).
  const auto showOldestFirst = [this](Phase phase) {
    std::vector<int> found;
    for (int l = 1; l < kLines; ++l)
      if (lines_[l].call.phase == phase) found.push_back(l);
    std::sort(found.begin(), found.end(), [this](int x, int y) { return lines_[x].call.order < lines_[y].call.order; });
    for (const int l : found) ShowCall(l, true);
  };
  if (Family() == PbxFamily::kOlder) {
    // The older family's park record frees whoever the line names as its
    // first party (the second, for an outside call): the holder, brought
    // onto the line just before. So parked calls go first, in the order they
    // were parked (a holder may since wait on a line parked after it), then
    // everything that makes an extension busy.
    showOldestFirst(Phase::kParked);
    restore(lockedOut, lead::PartyList(selector::kLockedOut), state::kLockedOut);
    showOldestFirst(Phase::kHeld);
  } else {
    // Held and parked calls first: rebuilding them sets nobody busy who is
    // busy elsewhere.
    restore(lockedOut, lead::PartyList(selector::kLockedOut), state::kLockedOut);
    for (int l = 1; l < kLines; ++l) {
      const Phase p = lines_[l].call.phase;
      if (p == Phase::kHeld || p == Phase::kParked) ShowCall(l, true);
    }
  }
  for (int l = 1; l < kLines; ++l) {
    const Phase p = lines_[l].call.phase;
    if (p == Phase::kDialing || p == Phase::kTalking || p == Phase::kService) ShowCall(l, true);
  }
  // Ringing calls last, oldest first, so every extension rings where it rang.
  showOldestFirst(Phase::kRinging);
  // Dial tone last: a call that waits for such an extension names it in its
  // record, which would make it ring at the receiver.
  restore(dialTone, lead::PartyList(selector::kDialling), state::kDialling);
}

void SimModel::SkipSequence(std::uint32_t n, Tick now) {
  writer_.Skip(n);
  Note(JsonLine(now, "pbx", "seq-skip").Num("n", n).Num("next", writer_.NextSeq()));
}

}  // namespace vorn::sim
