/*
 * Carries a simulated call from one step to the next. A step usually changes the line's CallRec
 * and has ShowCall write the records for the new phase and update the views, then notes an event.
 * Steps that take extensions off a line call FreeOthers first, because it decides whom to list
 * from the line's old view. Free queues the extensions it releases, and ProcessReoffers lets them
 * ring for calls still waiting. The steps open no Op themselves and expect their caller to have
 * one open.
 */
#include "sim/sim_model.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "sim/sim_model_parts.h"

namespace vorn::sim {

using namespace model_parts;

// ---------------------------------------------------------------- call steps

int SimModel::FreeLine(bool trunk) const {
  if (trunk) {
    // Trunk lines are searched from the bottom and other calls from the top, so internal calls
    // stay off the trunks while higher lines are idle. With 24 lines of which 1 to 8 are trunks,
    // an outgoing call tries 1 first and an internal one 24.
    for (int l = 1; l <= config_.LastTrunkLine(); ++l)
      if (lines_[l].call.phase == Phase::kIdle) return l;
    return -1;
  }
  for (int l = config_.LastLine(); l >= 1; --l)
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
  // Digits beyond the capacity of the number are dropped, not reported.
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
  // StartDialing filed the extension as talker. The ringing record names the caller instead, and
  // Offer leaves that field alone, so it must be set before Offer runs.
  c.caller = static_cast<std::uint8_t>(ext);
  c.talker = party::kNone;
  Offer(line, target);
}

void SimModel::Offer(int line, std::uint8_t target) {
  CallRec& c = lines_[line].call;
  c.phase = Phase::kRinging;
  c.target = target;
  c.talker = party::kNone;
  c.holder = party::kNone;
  c.timed = false;
  // A higher order means a later offer. Calls waiting for the same extension are served lowest
  // first, so a call offered again goes behind those already waiting.
  c.order = ++order_;
  ShowCall(line);
  Note(Event("offer", line).Num("to", target).Str("number", DigitText(c.number.data(), c.numberLen)));
}

void SimModel::AnswerBy(int ext, int line) {
  CallRec& c = lines_[line].call;
  const std::uint8_t x = static_cast<std::uint8_t>(ext);
  if (c.type == CallType::kInternal) {
    // Drops everyone else the call was ringing. If 12 calls a group and 21 answers while 20 and 22
    // ring too, 20 and 22 are freed, 12 becomes talker and 21 peer.
    FreeOthers(line, {x, c.caller}, {x, c.caller});
    c.talker = c.caller;
    c.peer = x;
    c.caller = party::kNone;
  } else {
    FreeOthers(line, {x}, {x});
    c.talker = x;
  }
  c.target = party::kNone;
  c.phase = Phase::kTalking;
  exts_[ext].term = Terminal{};
  ShowCall(line);
  Note(Event("answer", line).Num("ext", ext));
}

void SimModel::RetrieveBy(int ext, int line) {
  CallRec& c = lines_[line].call;
  // The retrieving extension need not be the one that put the call away.
  c.talker = static_cast<std::uint8_t>(ext);  // internal: the held one stays `peer`
  c.holder = party::kNone;
  c.phase = Phase::kTalking;
  exts_[ext].term = Terminal{};
  ShowCall(line);
  Note(Event("retrieve", line).Num("ext", ext));
}

void SimModel::PutAway(int ext, int line, Phase phase) {
  CallRec& c = lines_[line].call;
  // Must be read before talker and peer are overwritten below. An outside call has no second
  // extension, so nobody is kept on the line.
  const std::uint8_t other = c.type == CallType::kInternal ? OtherParty(c, ext) : party::kNone;
  FreeOthers(line, {other}, {});
  c.holder = static_cast<std::uint8_t>(ext);
  c.peer = other;
  c.talker = party::kNone;
  c.phase = phase;
  // Retrieve without a line number takes the holder's call with the highest order, that is, the
  // one put away last.
  c.order = ++order_;
  c.since = now_;
  ShowCall(line);
  Note(Event(phase == Phase::kHeld ? "hold" : "park", line).Num("ext", ext));
}

void SimModel::ToService(int ext, int line) {
  CallRec& c = lines_[line].call;
  // The one who handed the call on stays off hook, on no line and with dial
  // tone, until it hangs up (the server's feature 0xFD for it, which the
  // server follows with the action it armed for the party's idle report).
  // The list goes first, so the record that takes it off the line never
  // shows it idle in between.
  LiftOffHook(ext);
  if (c.type == CallType::kInternal) {
    const std::uint8_t other = OtherParty(c, ext);
    // LiftOffHook has already moved ext to no line, so FreeOthers passes over it and does not
    // queue it for a waiting call.
    FreeOthers(line, {other}, {});
    // The service record of an internal call names its caller, so the party left behind moves into
    // that field.
    c.caller = other;
    c.peer = party::kNone;
  } else {
    FreeOthers(line, {}, {});
  }
  c.talker = party::kNone;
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
  // The call has no dialled number, so this one feature digit stands as its number.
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
  // An outgoing call turns into an incoming one here, because an outside call that rings is shown
  // with the outside caller as its first party.
  c.type = CallType::kIncoming;
  Offer(line, static_cast<std::uint8_t>(ext));
}

void SimModel::Redirect(int line, std::uint8_t target) {
  CallRec& c = lines_[line].call;
  if (c.type == CallType::kInternal) {
    // An internal call can be moved only while it rings, and not back to its own caller.
    if (c.phase != Phase::kRinging || target == c.caller) return;
    if (IsExt(target) && exts_[target].view.line != party::kNone) return;
    // The caller stays on the line while the old target is freed; the new target is named so that
    // it gets listed if it was on this line.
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
  // Collected before SetParties empties the view, since the test below compares against the
  // parties still on the line.
  std::vector<int> freed;
  for (int m = 0; m < static_cast<int>(SimConfig::kExtensions); ++m) {
    if (exts_[m].view.line != line) continue;
    freed.push_back(m);
    if (m != s.view.a && m != s.view.b && m != s.view.c) list.push_back(static_cast<std::uint8_t>(m));
  }
  const std::uint8_t clear = static_cast<std::uint8_t>(line & 0x3F);
  writer_.Add(&clear, 1);
  // What the call was, for the record of its end.
  LineRecord(line, party::kEmpty, party::kEmpty, party::kEmpty, party::kEmpty, kind::kEnd, true);
  SetParties(line, party::kEmpty, party::kEmpty, party::kEmpty, state::kIdle);
  if (!list.empty()) PartyList(lead::PartyList(selector::kIdle), list.data(), list.size());
  for (const int m : freed) Free(m);
  Note(Event("clear", line).Str("why", why));
  // Reset last, because LineRecord takes the number and info from the call. The view keeps both,
  // and SendState uses them to repeat the end record of an idle line.
  s.call = CallRec{};
}

// Meant for a party of the conversation: an ext that is not the talker is taken to be the peer.
std::uint8_t SimModel::OtherParty(const CallRec& c, int ext) const { return c.talker == ext ? c.peer : c.talker; }

// Prefers the lowest attendant on no line, else the lowest one at all, where the call then waits.
// With attendants 3 and 7, a busy 3 gives 7, and both busy gives 3. Without attendants the result
// is kNone.
std::uint8_t SimModel::ResolveAttendant() const {
  std::uint8_t first = party::kNone;
  for (std::size_t i = 0; i < SimConfig::kExtensions; ++i) {
    if (config_.attendantClass[i] == 0) continue;
    if (exts_[i].view.line == party::kNone) return static_cast<std::uint8_t>(i);
    if (first == party::kNone) first = static_cast<std::uint8_t>(i);
  }
  return first;
}

std::uint8_t SimModel::ConversationExtension(int line) const {
  const CallRec& c = lines_[line].call;
  if (c.phase != Phase::kTalking) return party::kNone;
  if (c.type == CallType::kInternal && c.peer == Own()) return c.peer;
  return c.talker;
}

bool SimModel::Targets(const CallRec& c, int ext) const {
  if (c.phase != Phase::kRinging) return false;
  if (c.target == ext) return true;
  return IsGroupCode(c.target) && config_.IsGroupMember(c.target - SimConfig::kFirstGroupParty, static_cast<std::uint8_t>(ext));
}

void SimModel::PutOnHook(int ext) {
  const auto e = static_cast<std::uint8_t>(ext);
  Free(ext);
  // No line record names this extension, so a list has to report it idle.
  PartyList(lead::PartyList(selector::kIdle), &e, 1);
  Note(Event("on-hook", -1).Num("ext", ext));
}

void SimModel::LiftOffHook(int ext) {
  const auto e = static_cast<std::uint8_t>(ext);
  exts_[ext].view = {state::kDialling, party::kNone};
  exts_[ext].term = Terminal{};
  exts_[ext].term.offHook = true;
  PartyList(lead::PartyList(selector::kDialling), &e, 1);
}

void SimModel::Free(int ext) {
  exts_[ext].view = ExtensionView{};
  exts_[ext].term = Terminal{};
  // An extension freed twice before the queue is worked off is queued once.
  for (std::size_t i = 0; i < reofferCount_; ++i)
    if (reoffer_[i] == ext) return;
  if (reofferCount_ < reoffer_.size()) reoffer_[reofferCount_++] = static_cast<std::uint8_t>(ext);
}

// An extension that became free rings at once for the oldest call that waits for it.
void SimModel::ProcessReoffers() {
  for (std::size_t i = 0; i < reofferCount_; ++i) {
    const int ext = reoffer_[i];
    // Showing a call for an earlier entry may have rung this extension too, as members of one hunt
    // group ring together.
    if (exts_[ext].view.line != party::kNone) continue;
    int best = -1;
    for (int l = 1; l < kLines; ++l) {
      const CallRec& c = lines_[l].call;
      // A member that calls its own hunt group is one of the targets but must not ring for its own
      // call.
      if (!Targets(c, ext) || c.caller == ext) continue;
      if (best < 0 || c.order < lines_[best].call.order) best = l;
    }
    if (best < 0) continue;
    ShowCall(best);
    Note(Event("reoffer", best).Num("ext", ext));
  }
  reofferCount_ = 0;
}

}  // namespace vorn::sim
