/*
 * Interprets terminal keys as call actions. PressKeys feeds keys one by one to Key, which serves a
 * pending select first, then hang-up, pick-up and line keys, and passes digits to Digit. There the
 * extension's current line decides: a digit extends the number being dialled, picks a conversation
 * feature or, with no line, goes to PrefixDigit, which chooses what to start. What one key leaves
 * for the next is kept in exts_[ext].term; assigning a fresh Terminal drops a half-entered
 * sequence.
 */
#include "sim/sim_model.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "sim/sim_model_parts.h"

namespace vorn::sim {

using namespace model_parts;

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
  // Select is used up by the very next key, whatever it is: even a hang-up key is then read as a
  // party code.
  if (t.select) {
    t.select = false;
    SelectParty(ext, key);
    return;
  }
  if (key == key::kClear) {
    ReleaseTerminal(ext);
    return;
  }
  if (key == key::kOnHook) {
    t.feature = false;
    if (line != party::kNone) {
      const CallRec& c = lines_[line].call;
      // On-hook does not hang up here: it ends outgoing dialling ahead of the dial deadline.
      // Internal numbers need no such end, as EvaluateInternal acts once enough digits are in.
      if (c.phase == Phase::kDialing && c.type == CallType::kOutgoing && c.numberLen > 0) CompleteOutgoing(line);
    }
    return;
  }
  if (key == key::kPickUp) {
    if (line == party::kNone) {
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
  if (key == key::kSelect) {
    t.select = true;
    return;
  }
  if (key::kLineRange.Has(key) || key::kLineHighRange.Has(key)) {
    TakeLine(ext, key & 0x3F);
    return;
  }
  // The digit 0 comes both as 10 and as 0.
  if (key == 0) key = key::kDigitZero;
  if (key <= key::kDigitZero) Digit(ext, key);
}

void SimModel::ReleaseTerminal(int ext) {
  // Cleared before the line is looked at, so a pending select or prefix is gone even when there is
  // nothing to hang up.
  exts_[ext].term = Terminal{};
  const int line = exts_[ext].view.line;
  if (line == party::kNone) {
    if (exts_[ext].view.state == state::kLockedOut) PutOnHook(ext);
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
  if (line != party::kNone) {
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
    // A repeated start digit is dropped while no prefix is begun. Later it counts: if it is 9, it
    // must still reach PrefixDigit as the second digit that asks for retrieval.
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
    // Copied before the reset: the prefix digit is also the first digit of the number, by which
    // EvaluateInternal tells an extension from a group.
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
    // Here the prefix is not part of the number, which starts empty. The deadline runs from now,
    // and DialDigit renews it with each digit stored.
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
    // The prefix is empty again, so the second digit is treated as a first one. With a single
    // digit stored, the recursion goes no deeper than this.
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
  // A full number is completed at once, as no further digit could be stored.
  if (c.numberLen == c.number.size()) CompleteOutgoing(line);
}

void SimModel::EvaluateInternal(int ext, int line) {
  CallRec& c = lines_[line].call;
  if (c.numberLen == 0) return;
  if (c.number[0] == config_.FeatureDigit(1)) {
    if (c.numberLen < 4) return;
    const int callee = config_.FindExtension(c.number.data());
    // An unknown number, the caller's own and an extension that already has a line all end as
    // busy.
    if (callee < 0 || callee == ext || exts_[callee].view.line != party::kNone) {
      ClearCall(line, "busy");
      return;
    }
    // The dialling extension moves from talker to caller, since nobody is talking while the call
    // is on offer.
    c.caller = static_cast<std::uint8_t>(ext);
    c.talker = party::kNone;
    Offer(line, static_cast<std::uint8_t>(callee));
    return;
  }
  if (c.numberLen < 2) return;
  // Second digit 3 gives kFirstGroupParty + 2. Zero arrives as kDigitZero, outside 1 to 8, and
  // ends as busy.
  if (c.number[1] >= 1 && c.number[1] <= 8) {
    c.caller = static_cast<std::uint8_t>(ext);
    c.talker = party::kNone;
    Offer(line, static_cast<std::uint8_t>(SimConfig::kFirstGroupParty + c.number[1] - 1));
  } else {
    ClearCall(line, "busy");
  }
}

void SimModel::SelectParty(int ext, std::uint8_t code) {
  if (key::kLineRange.Has(code) || key::kLineHighRange.Has(code)) {
    TakeLine(ext, code & 0x3F);
    return;
  }
  if (exts_[ext].view.line != party::kNone) return;
  // The call offered to that party: ringing there, else waiting for it.
  int best = -1;
  if (IsExt(code) && exts_[code].view.line != party::kNone) {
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
  if (IsExt(code) && code != ext && exts_[code].view.line == party::kNone) {
    std::uint8_t digits[4];
    const bool numbered = config_.NumberOf(code, digits);
    StartInternalCall(ext, code, digits, numbered ? 4 : 0);
  }
}

void SimModel::TakeLine(int ext, int line) {
  if (!IsCallLine(line) || exts_[ext].view.line != party::kNone) return;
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
      // An internal caller becomes the talker again and the taking extension its peer; on other
      // calls the taker itself is the talker.
      if (m.type == CallType::kInternal) {
        m.talker = m.caller;
        m.peer = static_cast<std::uint8_t>(ext);
        m.caller = party::kNone;
      } else {
        m.talker = static_cast<std::uint8_t>(ext);
      }
      m.phase = Phase::kTalking;
      // Stops the timer, so that a deadline set earlier does not hit the conversation.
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

// Digit calls this for the digit after pick-up in a conversation. Digits other than these two do
// nothing, and pick-up must be pressed again.
void SimModel::ConversationFeature(int ext, int line, std::uint8_t d) {
  if (d == config_.FeatureDigit(8))
    ToService(ext, line);
  else if (d == config_.FeatureDigit(3))
    ReRing(ext, line);
}

}  // namespace vorn::sim
