/*
 * Carries out the simulator's control commands on extensions and lines. A command checks the
 * request first and returns the reason as text if it refuses, or an empty string once done. Only
 * after the checks does it open an Op, which brackets the change with Begin and End, and then it
 * runs the call steps such as Offer, AnswerBy, PutAway and ClearCall. An ext argument indexes
 * exts_ directly, so it must already be a valid extension. StateJson opens no Op and just reports
 * the state.
 */
#include "sim/sim_model.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "sim/sim_model_parts.h"

namespace vorn::sim {

using namespace model_parts;

// ---------------------------------------------------------- control commands

bool SimModel::ParseParty(std::string_view w, bool groups, bool attendant, std::uint8_t& out) const {
  // Yields a placeholder, not an extension; CallIn replaces it with a real position when the call
  // is made.
  if (attendant && w == "att") {
    out = kAttendantTarget;
    return true;
  }
  // The groups are numbered from 1 in text but from 0 in party codes: g3 becomes kFirstGroupParty
  // + 2.
  if (groups && w.size() == 2 && w[0] == 'g' && w[1] >= '1' && w[1] <= '8') {
    out = static_cast<std::uint8_t>(SimConfig::kFirstGroupParty + (w[1] - '1'));
    return true;
  }
  std::vector<std::uint8_t> digits;
  if (w.empty() || !DigitsFromText(w, digits)) return false;
  // The length decides the meaning: one or two digits are the extension's index, so 7 and 07 are
  // the same, while four are its dialled number. Three digits are refused, and out is written only
  // on success.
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
  if (!IsCallLine(line)) return "line must be 1-" + std::to_string(config_.LastLine());
  if (lines_[line].call.phase != Phase::kIdle) return "line " + std::to_string(line) + " is busy";
  std::vector<std::uint8_t> digits;
  // Twenty digits are what a line record can carry, packed two to a byte in ten bytes.
  if (!DigitsFromText(number, digits) || digits.size() > 20) return "the number is up to 20 digits 0-9";
  if (target == kAttendantTarget) {
    // Resolved before the Op opens, so having no attendant is refused without touching the line.
    target = ResolveAttendant();
    if (target == party::kNone) return "no attendant positions (table 0x83 is all 0)";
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
  // The caller of an internal call is on the ringing line as well, but has nothing to answer. The
  // test for no line comes first because it guards the index into lines_.
  if (line == party::kNone || lines_[line].call.phase != Phase::kRinging || lines_[line].call.caller == ext)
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
    // A call matches by its target, or because the named extension is being rung through a hunt
    // group. If a call to g1 rings 20, naming either g1 or 20 finds it. The caller is on that line
    // too but does not ring.
    const bool rings = c.target == target || (IsExt(target) && exts_[target].view.line == l && c.caller != target);
    // The oldest matching call wins.
    if (rings && (best < 0 || c.order < lines_[best].call.order)) best = l;
  }
  if (best < 0) return "nothing rings for " + std::to_string(target);
  // Busy extensions pick nothing up; one that rings for this very call just answers it.
  if (current != party::kNone && current != best) return std::to_string(ext) + " is busy";
  Op op(*this, now);
  AnswerBy(ext, best);
  return {};
}

std::string SimModel::Hold(int ext, Tick now) {
  const int line = exts_[ext].view.line;
  if (line == party::kNone || lines_[line].call.phase != Phase::kTalking) return std::to_string(ext) + " is not in a conversation";
  Op op(*this, now);
  // Hold and Park differ just in this phase, which selects the records sent and the event noted.
  PutAway(ext, line, Phase::kHeld);
  return {};
}

std::string SimModel::LockOut(int ext, Tick now) {
  ExtensionView& v = exts_[ext].view;
  // Being on no line is not enough: an extension left with dial tone has no line either, but its
  // state is not 0.
  if (v.line != party::kNone || v.state != 0) return std::to_string(ext) + " is busy";
  Op op(*this, now);
  const auto e = static_cast<std::uint8_t>(ext);
  v.state = state::kLockedOut;
  // The extension is on no line, so a party list reports the state. Hangup recognises that state
  // later and puts the extension back on hook.
  PartyList(lead::PartyList(selector::kLockedOut), &e, 1);
  Note(Event("lockout", -1).Num("ext", ext));
  return {};
}

std::string SimModel::Park(int ext, Tick now) {
  const int line = exts_[ext].view.line;
  if (line == party::kNone || lines_[line].call.phase != Phase::kTalking) return std::to_string(ext) + " is not in a conversation";
  Op op(*this, now);
  PutAway(ext, line, Phase::kParked);
  return {};
}

std::string SimModel::Retrieve(int ext, int line, Tick now) {
  if (exts_[ext].view.line != party::kNone) return std::to_string(ext) + " is busy";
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
  // With a line given, the holder is not compared, so an extension can take over a call that
  // another one held or parked.
  if (!IsCallLine(line) || (lines_[line].call.phase != Phase::kHeld && lines_[line].call.phase != Phase::kParked))
    return "line " + std::to_string(line) + " is not held or parked";
  Op op(*this, now);
  RetrieveBy(ext, line);
  return {};
}

std::string SimModel::Hangup(int ext, Tick now) {
  const int line = exts_[ext].view.line;
  if (line == party::kNone) {
    const std::uint8_t state = exts_[ext].view.state;
    // Dial tone and lockout are off hook without a line, so there is something to hang up.
    // Otherwise the terminal is reset even though the command is refused.
    if (state != state::kDialling && state != state::kLockedOut) {
      exts_[ext].term = Terminal{};
      return std::to_string(ext) + " is idle";
    }
    Op op(*this, now);
    PutOnHook(ext);
    return {};
  }
  const CallRec& c = lines_[line].call;
  // A ringing extension is still on hook; only the caller can end an internal call at this stage.
  if (c.phase == Phase::kRinging && c.caller != ext) return std::to_string(ext) + " is ringing (answer, or hang up the caller)";
  Op op(*this, now);
  // Ends the whole call, so the other extension of an internal call is freed as well.
  ClearCall(line, "hangup");
  return {};
}

std::string SimModel::Call(int ext, std::uint8_t target, Tick now) {
  if (exts_[ext].view.line != party::kNone) return std::to_string(ext) + " is busy";
  if (target == ext) return "an extension cannot call itself";
  std::uint8_t digits[4];
  std::size_t n = 0;
  if (IsGroupCode(target)) {
    digits[0] = config_.FeatureDigit(2);
    // A group is dialled as a feature digit and the group's number from 1, so kFirstGroupParty + 2
    // is sent with 3 as its second digit.
    digits[1] = static_cast<std::uint8_t>(target - SimConfig::kFirstGroupParty + 1);
    n = 2;
  } else if (IsExt(target)) {
    // A single busy extension is refused here, whereas a group is accepted even if its members are
    // busy; the call then waits until one is free.
    if (exts_[target].view.line != party::kNone) return std::to_string(target) + " is busy";
    // An extension without a number can still be called; the call just carries no digits.
    n = config_.NumberOf(target, digits) ? 4 : 0;
  } else {
    return "no such party";
  }
  // StartInternalCall would give up silently without a line, so the check here provides the
  // message.
  if (FreeLine(false) < 0) return "no free line";
  Op op(*this, now);
  StartInternalCall(ext, target, digits, n);
  return {};
}

std::string SimModel::CallOut(int ext, std::string_view number, Tick now) {
  if (exts_[ext].view.line != party::kNone) return std::to_string(ext) + " is busy";
  std::vector<std::uint8_t> digits;
  if (number.empty() || !DigitsFromText(number, digits) || digits.size() > 20) return "the number is 1 to 20 digits 0-9";
  const int line = FreeLine(true);
  if (line < 0) return "no free trunk line";
  Op op(*this, now);
  StartDialing(ext, line, CallType::kOutgoing, digits.data(), digits.size());
  // The call is connected at once, within the same Op, so both the dialling and the talking
  // records go out.
  CompleteOutgoing(line);
  return {};
}

std::string SimModel::Transfer(int ext, std::uint8_t target, Tick now) {
  const int line = exts_[ext].view.line;
  if (line == party::kNone || lines_[line].call.phase != Phase::kTalking) return std::to_string(ext) + " is not in a conversation";
  CallRec& c = lines_[line].call;
  if (target == ext) return "cannot transfer to itself";
  if (!IsExt(target) && !IsGroupCode(target)) return "no such party";
  // Taken while talker and peer are intact, since Offer clears the talker.
  const std::uint8_t other = c.type == CallType::kInternal ? OtherParty(c, ext) : party::kNone;
  if (c.type == CallType::kInternal) {
    if (target == other) return "cannot transfer a party to itself";
    // This applies to internal calls; an outside call may go to a busy extension and wait there.
    if (IsExt(target) && exts_[target].view.line != party::kNone) return std::to_string(target) + " is busy";
  }
  Op op(*this, now);
  Note(Event("transfer", line).Num("ext", ext).Num("to", target));
  if (c.type == CallType::kInternal) {
    // If 12 talks to 20 and transfers to 30, 12 is freed, 20 stays on the line as the new caller
    // and 30 rings. Caller must be set before Offer, which writes it into the ringing record.
    FreeOthers(line, {other}, {other, target});
    c.caller = other;
    c.peer = party::kNone;
  } else {
    FreeOthers(line, {}, {target});
    // From here on an outgoing call is treated as an incoming one too, because its outside party
    // is now waiting for the target to answer.
    c.type = CallType::kIncoming;
  }
  Offer(line, target);
  return {};
}

std::string SimModel::Drop(int line, Tick now) {
  // Any phase but idle will do, so this also ends held and parked calls. The range check has to
  // come before the index.
  if (!IsCallLine(line) || lines_[line].call.phase == Phase::kIdle) return "no call on line " + std::to_string(line);
  Op op(*this, now);
  ClearCall(line, "drop");
  return {};
}

std::string SimModel::StateJson(bool all, Tick now) {
  JsonLine j;
  const std::string clock = FormatCivil(clock_.NowCivil(now));
  j.Str("family", FamilyName(Family()))
      .Num("own", Own())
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
    // Without all, an extension is left out when it is on no line, in state 0, not flagged as
    // initialized and on hook.
    if (!all && e.view.line == party::kNone && e.view.state == 0 && !(flags & kFlagInitialized) && !e.term.offHook) continue;
    JsonLine x;
    x.Num("ext", static_cast<long long>(i))
        .Str("number", config_.NumberText(i))
        .Num("state", e.view.state)
        .Num("line", e.view.line)
        .Num("flags", flags)
        .Num("attendant", config_.attendantClass[i])
        .Bool("offHook", e.term.offHook);
    // The text starts as one bracket, so a longer one already has an entry and needs a comma.
    if (exts.size() > 1) exts += ',';
    exts += x.Text();
  }
  exts += ']';
  std::string lines = "[";
  for (int l = 1; l < kLines; ++l) {
    // Both sides are reported: the view is the line as the records described it, the call is the
    // model's own account of it.
    const LineSlot& s = lines_[l];
    const LineView& v = s.view;
    const CallRec& c = s.call;
    if (!all && c.phase == Phase::kIdle) continue;
    std::uint8_t d[20];
    // Undoes Pack, which puts the even digits in the high half of a byte: 4, 7, 1 are stored as
    // 0x47 0x10, and i = 1 reads the 7.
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
    // Parties that are not set are left out, so a reader must not expect these keys on each line.
    if (c.target != party::kNone) x.Num("target", c.target);
    if (c.caller != party::kNone) x.Num("caller", c.caller);
    if (c.talker != party::kNone) x.Num("talker", c.talker);
    if (c.peer != party::kNone) x.Num("peer", c.peer);
    if (c.holder != party::kNone) x.Num("holder", c.holder);
    // PutAway sets since, so the time is counted from when the call was held or parked.
    if (c.phase == Phase::kHeld || c.phase == Phase::kParked) x.Num("heldMs", static_cast<long long>(now - c.since));
    if (lines.size() > 1) lines += ',';
    lines += x.Text();
  }
  lines += ']';
  j.Raw("extensions", exts).Raw("lines", lines);
  return j.Text();
}

}  // namespace vorn::sim
