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
      if (Family() == PbxFamily::kOlder) {
        ShowParkedOlder(line, scratch);
      } else if (internal) {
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
  const int last = config_.LastLine();
  for (int first = 1; first <= last; first += static_cast<int>(kListChunk)) {
    rec.assign(1, kLineResetList);
    for (int l = first; l <= last && l < first + static_cast<int>(kListChunk); ++l) rec.push_back(static_cast<std::uint8_t>(0x80 | l));
    rec.push_back(kListStop);
    writer_.Add(rec.data(), rec.size());
  }
  for (std::size_t i = 0; i < SimConfig::kExtensions; ++i) list.push_back(static_cast<std::uint8_t>(i));
  PartyList(kListIdle, list.data(), list.size());
  // Extensions off hook on no line stay so: left off hook, or with dial tone.
  std::vector<std::uint8_t> lockedOut, dialTone;
  for (std::size_t i = 0; i < SimConfig::kExtensions; ++i) {
    if (exts_[i].view.line != kNone) continue;
    if (exts_[i].view.state == kStateLockedOut) lockedOut.push_back(static_cast<std::uint8_t>(i));
    if (exts_[i].view.state == kStateDialTone) dialTone.push_back(static_cast<std::uint8_t>(i));
  }
  for (ExtSlot& e : exts_) e.view = ExtensionView{};
  for (int l = 1; l < kLines; ++l) {
    LineSlot& s = lines_[l];
    SetParties(l, kEmpty, kEmpty, kEmpty, 0);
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
    std::uint8_t r[21] = {static_cast<std::uint8_t>(0xC0 | l), kEmpty, kEmpty, kEmpty, kEmpty, 20, 14, v.attrA, v.attrB, v.info, v.digitCount};
    std::copy(v.digits.begin(), v.digits.end(), r + 11);
    writer_.Add(r, sizeof r);
  }
}

void SimModel::RebuildCalls(const std::vector<std::uint8_t>& lockedOut, const std::vector<std::uint8_t>& dialTone) {
  const auto restore = [this](const std::vector<std::uint8_t>& exts, std::uint8_t lead, std::uint8_t state) {
    if (!exts.empty()) PartyList(lead, exts.data(), exts.size());
    for (const std::uint8_t e : exts) {
      // A call that waits for it may have rung it on the way.
      exts_[e].view = {state, kNone};
      exts_[e].term = Terminal{};
      exts_[e].term.offHook = state == kStateDialTone;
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
    restore(lockedOut, kListLockedOut, kStateLockedOut);
    showOldestFirst(Phase::kHeld);
  } else {
    // Held and parked calls first: rebuilding them sets nobody busy who is
    // busy elsewhere.
    restore(lockedOut, kListLockedOut, kStateLockedOut);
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
  restore(dialTone, kListDialTone, kStateDialTone);
}

void SimModel::SkipSequence(std::uint32_t n, Tick now) {
  writer_.Skip(n);
  Note(JsonLine(now, "pbx", "seq-skip").Num("n", n).Num("next", writer_.NextSeq()));
}

}  // namespace vorn::sim
