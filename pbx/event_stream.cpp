#include "pbx/event_stream.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#include "pbx/app_messages.h"
#include "pbx/pbx_link.h"
#include "pbx/protocol_codes.h"

namespace vorn {

namespace {

namespace St = code::state;
namespace Kind = code::kind;
namespace Lead = code::lead;
constexpr std::uint8_t kClassBit = St::kClassBit;
constexpr std::uint8_t kFreedBit = Lead::kFreedBit;

// The end byte of a list starting at rec[1], or avail when there is none.
std::size_t FindEnd(const std::uint8_t* rec, std::size_t avail, std::uint8_t end) {
  for (std::size_t i = 1; i < avail; ++i)
    if (rec[i] == end) return i;
  return avail;
}

// One line record being applied: its fields (bytes 0-20, as far as the
// record carries them) and the line it names. Each kind of record has its
// handler below; the table after the class picks it.
class LineUpdate {
 public:
  LineUpdate(PbxLink& link, const std::uint8_t* record, std::size_t length, std::uint8_t line)
      : link_(link), m_(link.mirror), r_(link.mirror.lineTable[line]), L_(line) {
    present_ = std::min(length, EventStream::kRecordFields);
    std::memcpy(e_, record, present_);
  }

  int Apply();

  // The handlers of the kinds.
  void Connect() {
    Release();
    if (e_[1] == party::kOutsideCaller) {
      SetState(St::kRingingIn);
      Offer(e_[2], St::kRingingIn);
      Info();
    } else if (e_[2] == party::kOutsideCalled || e_[1] == party::kOutsideCalled) {
      Info();
      SetState(St::kRingingOut);
      Offer(e_[2] == party::kOutsideCalled ? e_[1] : e_[2], St::kRingingOut);
    } else if (e_[3] == party::kEmpty) {
      SetState(e_[1] == own() ? St::kCalling : St::kRinging);
      S(e_[1], St::kCalling);
      Offer(e_[2], St::kRinging);
    } else {
      const bool trunk = e_[3] & party::kLineBase;
      SetState(trunk ? St::kRingingTransferOut : St::kRingingTransfer);
      S(e_[1], trunk ? St::kTransferringOut : St::kTransferring);
      Offer(e_[2], r_.lineState);
    }
  }

  void Answered() {
    Release();
    if (e_[2] == party::kOutsideCaller) {
      r_.partyB = r_.partyA;
      r_.partyA = party::kOutsideCaller;
      SetState(St::kTalkingIn);
      Info();
      S(r_.partyB, St::kTalkingIn);
    } else if (e_[2] == party::kOutsideCalled) {
      // Byte 7 as the line now holds it: a short record carries none.
      SetState(r_.attrA == code::attr::kNotAnswered ? St::kCallingOut : St::kTalkingOut);
      Info();
      S(e_[1], r_.lineState);
    } else {
      SetState(St::kTalking);
      S(e_[1], St::kTalking);
      S(e_[2], St::kTalking);
    }
  }

  void Transfer() {
    Release();
    const bool trunk = m_.LineHasTrunk(L_);
    if (e_[1] == party::kOutsideCaller) {
      SetState(St::kRingingTransferOut);
      Info();
      Offer(e_[2], St::kRingingTransferOut);
      S(e_[3], St::kConferenceOut);
    } else if (older()) {
      OlderTransfer(trunk);
    } else if (trunk) {
      Info();
      SetState(St::kRingingTransferOut);
      S(e_[1], St::kTransferringOut);
      Offer(e_[2], St::kRingingTransferOut);
      S(e_[3], St::kConferenceOut);
    } else {
      SetState(St::kRingingTransfer);
      S(e_[1], St::kTransferring);
      Offer(e_[2], St::kRingingTransfer);
      S(e_[3], St::kConference);
    }
  }

  void Conference() {
    Release();
    if (e_[3] >= party::kOutsideCalled) {
      SetState(St::kConferenceOut);
      Info();
      S(e_[1], St::kConferenceOut);
      S(e_[2], St::kConferenceOut);
    } else {
      SetState(St::kConference);
      S(e_[1], St::kConference);
      S(e_[2], St::kConference);
      S(e_[3], St::kConference);
    }
  }

  void Join() {
    Release();
    const bool local = IsLocal(e_[1]) && IsLocal(e_[2]) && IsLocal(e_[3]);
    const std::uint8_t s = local ? St::kJoined : St::kJoinedOut;
    SetState(s);
    if (!local) Info();
    S(e_[1], s);
    S(e_[2], s);
    S(e_[3], s);
  }

  void Service() {
    SetState(St::kService);
    // The third party stays on the line's books, so Release leaves it.
    r_.partyC = e_[3];
    Release();
    S(e_[1], St::kService);
  }

  void Hold() {
    if (e_[2] == own() && e_[4] != own()) {
      RingBack();
      return;
    }
    Release();
    SetState(St::kHold);
    r_.partyC = e_[4];
    Info();
    r_.holdSince.Start(Now());
  }

  void LineRecord8() {
    // The older build only passes the record on.
    if (!older() && !IsLocal(oldA_)) {
      SetState(St::kCleared);
      SetParties(e_[1], e_[2], e_[3]);
    }
    m_.SendLineEvent(msg::kLineEvent8, L_);
  }

  void CallInfo() {
    SetState(St::kCallInfo);
    Info();
  }

  void OfferInfo() {
    if (older()) {
      OlderOfferInfo();
      return;
    }
    SetState(St::kCallInfo);
    SetParties(e_[1], e_[2], e_[3]);
    S(e_[1], St::kOffered);
    Info();
  }

  void Dial() {
    if (e_[2] == party::kOutsideCalled) {
      SetState(St::kDiallingOut);
      Info();
      Release();
      S(e_[1], St::kDiallingOut);
    } else {
      SetState(St::kDialling);
      Release();
      S(e_[1], St::kDialling);
    }
  }

  void RingBack() {
    Connect();
    SetState(St::kRingingBack);
  }

  void Feature() {
    e_[2] = party::kFeature;
    Connect();
  }

  void Park() {
    if (older()) {
      OlderPark();
      return;
    }
    r_.holdSince.Start(Now());
    if (e_[1] == party::kOutsideCaller) {
      m_.SetExtensionState(r_.partyB, St::kIdle, party::kNone);
      r_.partyC = e_[2];
      r_.partyB = e_[4];
    } else {
      m_.SetExtensionState(r_.partyA, St::kIdle, party::kNone);
      r_.partyA = party::kOutsideCalled;
      r_.partyB = e_[4];
      r_.partyC = IsLocal(e_[1]) ? e_[1] : e_[2];
    }
    SetState(St::kPark);
  }

  void LineRecord19() {
    SetState(St::kOffered);
    Info();
    m_.SendLineEvent(msg::kLineEvent19, L_);
  }

  void End() {
    SetState(St::kIdle);
    Info();
    m_.SendLineEvent(msg::kLineEvent20, L_);
  }

 private:
  // Extensions and the unnamed ports up to 96: a party the PBX keeps inside.
  static bool IsLocal(PartyCode p) { return p <= party::kExtensions; }

  bool Has(std::size_t i) const { return i < present_; }
  bool older() const { return link_.profile.olderLineRecordForms; }
  PartyCode own() const { return m_.ownExtension; }
  void S(PartyCode p, std::uint8_t s) { m_.SetExtensionState(p, s, L_); }
  void SetState(std::uint8_t s) { r_.lineState = s; }
  void SetParties(PartyCode a, PartyCode b, PartyCode c) {
    r_.partyA = a;
    r_.partyB = b;
    r_.partyC = c;
  }
  std::uint32_t Now() const { return link_.loop.TickCount(); }

  void Release() {
    for (PartyCode p : {r_.partyA, r_.partyB.load(), r_.partyC}) {
      if (p == e_[1] || p == e_[2] || p == e_[3]) continue;
      if (m_.GetExtensionLine(p) == L_) m_.SetExtensionState(p, St::kIdle, party::kNone);
    }
    SetParties(e_[1], e_[2], e_[3]);
  }

  // The call data the record carries; what it does not carry stays. Digits
  // beyond the bytes carried are blank, so no digit of an earlier call shows.
  void Info() {
    if (Has(9)) r_.lineInfo = e_[9];
    if (!Has(10)) return;
    r_.digitCount = e_[10];
    std::memset(r_.digits, 0, sizeof r_.digits);
    if (present_ > 11) std::memcpy(r_.digits, e_ + 11, present_ - 11);
  }

  void Offer(PartyCode p, std::uint8_t s) {
    if (party::kHuntGroup.Has(p)) {
      const std::uint8_t* row = m_.groupTable[p - party::kHuntGroup.first];
      for (int i = 1; i < Mirror::kGroupBytes; ++i) {
        const PartyCode member = row[i];
        if (member >= Mirror::kExtensions) continue;  // not an extension
        if (member == own() || m_.GetExtensionState(member) == St::kIdle) S(member, kClassBit);
      }
      return;
    }
    const std::uint8_t c = m_.GetExtensionLine(p);
    if (c != party::kNone && !(m_.GetLineState(c) & kClassBit)) {
      // Busy on a call of its own: the party keeps its line and its record,
      // and the class bit tells the attendant queue of the waiting call. The
      // bit is set, not added: adding it to a state that has it already (a
      // party ringing on a line without the bit) would carry into 0x80 and
      // show a ringing extension as in conversation.
      m_.SetExtensionState(p, static_cast<std::uint8_t>(m_.GetExtensionState(p) | kClassBit), c);
    } else {
      S(p, s);
    }
  }

  // The older PBX's transfer of an inside call: the line's state says
  // whether the server's own extension transfers, and no call data comes.
  void OlderTransfer(bool trunk) {
    if (e_[1] == own())
      SetState(trunk ? St::kTransferringOut : St::kTransferring);
    else
      SetState(St::kRingingTransfer);
    if (trunk) {
      S(e_[1], St::kTransferringOut);
      Offer(e_[2], St::kRingingTransferOut);
      S(e_[3], St::kConferenceOut);
    } else {
      S(e_[1], St::kTransferring);
      Offer(e_[2], St::kRingingTransfer);
      S(e_[3], St::kConference);
    }
  }

  // The older PBX's call information: the outside end in partyA, the
  // server's own extension (E[1]) or else E[2] in partyB; partyC stays.
  void OlderOfferInfo() {
    SetState(St::kCallInfo);
    r_.partyA = party::kOutsideCalled;
    if (e_[1] == own()) {
      r_.partyB = own();
      S(own(), St::kOffered);
      Info();
    } else {
      r_.partyB = e_[2];
      S(e_[2], St::kCallInfo);
    }
  }

  // The older PBX's park: the party that parked goes idle and is kept as
  // the third party.
  void OlderPark() {
    r_.holdSince.Start(Now());
    const bool outsideCaller = e_[1] == party::kOutsideCaller;
    const PartyCode parker = outsideCaller ? r_.partyB.load() : r_.partyA;
    m_.SetExtensionState(parker, St::kIdle, party::kNone);
    r_.partyC = parker;
    if (!outsideCaller) r_.partyA = party::kOutsideCalled;
    r_.partyB = e_[4];
    SetState(St::kPark);
  }

  PbxLink& link_;
  Mirror& m_;
  LineRecord& r_;
  const std::uint8_t L_;
  std::uint8_t e_[EventStream::kRecordFields] = {};
  std::size_t present_ = 0;
  PartyCode oldA_ = party::kEmpty;  // partyA before the record
};

// The handler of each kind of record. Every kind of the list has its row;
// a kind that changes nothing is marked so (kIgnored). Bytes beyond the
// list's kinds change nothing either.
using KindHandler = void (LineUpdate::*)();
constexpr KindHandler kIgnored = nullptr;
struct KindRow {
  std::uint8_t kind;
  KindHandler apply;
};
constexpr KindRow kKindHandlers[] = {
    {Kind::kConnect, &LineUpdate::Connect},         {Kind::kAnswered, &LineUpdate::Answered},
    {Kind::kTransfer, &LineUpdate::Transfer},       {Kind::kConference, &LineUpdate::Conference},
    {Kind::kJoin, &LineUpdate::Join},               {Kind::kService, &LineUpdate::Service},
    {Kind::kKind6, kIgnored},                       {Kind::kHold, &LineUpdate::Hold},
    {Kind::kLineRecord8, &LineUpdate::LineRecord8}, {Kind::kInfo, &LineUpdate::CallInfo},
    {Kind::kOfferInfo, &LineUpdate::OfferInfo},     {Kind::kDial, &LineUpdate::Dial},
    {Kind::kRingBack, &LineUpdate::RingBack},       {Kind::kKind13, kIgnored},
    {Kind::kKind14, kIgnored},                      {Kind::kFeature, &LineUpdate::Feature},
    {Kind::kPark, &LineUpdate::Park},               {Kind::kFeature17, &LineUpdate::Feature},
    {Kind::kAnswered18, &LineUpdate::Answered},     {Kind::kLineRecord19, &LineUpdate::LineRecord19},
    {Kind::kEnd, &LineUpdate::End},
};

// Each kind of the list once, and nothing else.
constexpr bool EveryKindHandledOnce() {
  for (const code::EventKind& k : Kind::kRows) {
    int rows = 0;
    for (const KindRow& h : kKindHandlers) rows += h.kind == k.first ? 1 : 0;
    if (rows != 1) return false;
  }
  return std::size(kKindHandlers) == std::size(Kind::kRows);
}
static_assert(EveryKindHandledOnce(), "every kind of record needs a handler, or kIgnored");

constexpr auto kHandlerOfKind = [] {
  std::array<KindHandler, Kind::kKinds> byKind{};
  for (const KindRow& h : kKindHandlers) byKind[h.kind] = h.apply;
  return byKind;
}();

int LineUpdate::Apply() {
  r_.holdSince = 0;
  if (Has(7)) r_.attrA = e_[7];
  if (Has(8)) r_.attrB = e_[8];
  oldA_ = r_.partyA;
  const PartyCode oldB = r_.partyB, oldC = r_.partyC;
  const std::uint8_t oldState = r_.lineState;

  const std::uint8_t k = e_[5];
  if (k < kHandlerOfKind.size() && kHandlerOfKind[k] != kIgnored) (this->*kHandlerOfKind[k])();

  const std::uint8_t state = r_.lineState;
  const bool changed = state != oldState || r_.partyA != oldA_ || r_.partyB != oldB || r_.partyC != oldC;
  return (changed || (state & St::kConversationBit)) ? 1 : 0;
}

}  // namespace

EventStream::EventStream(PbxLink& link) : link_(link) {}

void EventStream::DecodeEventMessage(const std::uint8_t* data, std::uint16_t length) {
  ++eventSeqExpected;
  if (resyncHoldoff != 0) --resyncHoldoff;
  // A message that sets the sequence begins the PBX's whole state; it counts
  // once all of its records are in the mirror, for the queue worker reads
  // the mirror from its own thread.
  if (ApplyRecords(data, length)) link_.mirror.NoteStateResent();
}

bool EventStream::ApplyRecords(const std::uint8_t* data, std::uint16_t length) {
  bool sequenceSet = false;
  std::size_t pos = 0;
  while (pos < length) {
    const std::uint8_t* rec = data + pos;
    const std::size_t avail = length - pos;
    const std::uint8_t b = rec[0];
    const std::uint8_t line = b & Lead::kLineMask;
    // Every byte leads a record of the list; its form says how far it runs.
    const code::RecordLead& lead = *code::Find(Lead::kRows, b);
    if (avail < lead.minLength) return sequenceSet;
    std::size_t used = 0;
    switch (lead.form) {
      case code::RecordForm::kOneByte:
        ClearLine(line);
        used = 1;
        break;
      case code::RecordForm::kShortRecord:
        used = kShortRecordBytes;
        if (UpdateLine(rec, used)) link_.mirror.SendLineEventShort(line);
        break;
      case code::RecordForm::kLongRecord:
        if (avail - kLongRecordHeader < rec[6]) return sequenceSet;
        used = kLongRecordHeader + rec[6];
        if (UpdateLine(rec, used)) link_.mirror.SendLineEvent(msg::kLine, line);
        break;
      case code::RecordForm::kTwoBytes:
        used = 2;
        if (b == Lead::kSequenceSet) {
          eventSeqExpected = rec[1];
          eventSeqSynced = true;
          sequenceSet = true;
        } else {
          SequenceCheck(rec[1]);
        }
        break;
      case code::RecordForm::kList:
        if (b == Lead::kLineResetList)
          used = LineResetList(rec, avail, lead.end);
        else if (b == Lead::kSpecialLineList)
          used = SpecialLineList(rec, avail, lead.end);
        else
          used = PartyStatusList(rec, avail, lead.end);
        break;
    }
    if (used == 0) return sequenceSet;  // ran past the end of the message
    pos += used;
  }
  return sequenceSet;
}

void EventStream::SequenceCheck(std::uint8_t s) {
  if (resyncHoldoff != 0) return;
  if (!eventSeqSynced) {
    eventSeqSynced = true;
    eventSeqExpected = s;
    return;
  }
  // The same message again is accepted.
  if (s == static_cast<std::uint8_t>(eventSeqExpected - 1)) --eventSeqExpected;
  if (s == eventSeqExpected) return;
  // Something was lost: the PBX sends its whole state again, and the check
  // stays off while that arrives.
  eventSeqSynced = false;
  resyncHoldoff = kResyncHoldoffMessages;
  link_.tx.SendPbxCommand({code::pbxcmd::kResync});
}

std::size_t EventStream::LineResetList(const std::uint8_t* rec, std::size_t avail, std::uint8_t endByte) {
  const std::size_t end = FindEnd(rec, avail, endByte);
  if (end == avail) return 0;
  Mirror& m = link_.mirror;
  // What the applications are told: the entries applied, as received.
  // Entries past the room of that message, and lines the table does not
  // have, are left out.
  std::uint8_t applied[kResetListRoom];
  int count = 0;
  for (std::size_t i = 1; i < end && i <= static_cast<std::size_t>(kResetListRoom); ++i) {
    const std::uint8_t code = rec[i];
    const std::uint8_t line = static_cast<std::uint8_t>(code & ~kFreedBit);
    if (line >= link_.profile.lineRecords) continue;
    LineRecord& r = m.lineTable[line];
    r.partyA = r.partyB = r.partyC = party::kEmpty;
    r.digitCount = 0;
    r.lineState = (code & kFreedBit) ? St::kIdle : St::kFree;
    applied[count++] = code;
  }
  if (count != 0) link_.events.BroadcastAppMessage(msg::kLineList, static_cast<std::uint16_t>(count), applied);
  return end + 1;
}

std::size_t EventStream::SpecialLineList(const std::uint8_t* rec, std::size_t avail, std::uint8_t endByte) {
  const std::size_t end = FindEnd(rec, avail, endByte);
  if (end == avail) return 0;
  Mirror& m = link_.mirror;
  const int count = static_cast<int>(std::min<std::size_t>(end - 1, Mirror::kSpecialLines));
  for (int i = 0; i < count; ++i) m.specialLineList[i] = rec[1 + i] ^ kFreedBit;
  m.specialLineCount = count;
  link_.events.BroadcastAppMessage(msg::kSpecialLines, static_cast<std::uint16_t>(count), m.specialLineList);
  return end + 1;
}

std::size_t EventStream::PartyStatusList(const std::uint8_t* rec, std::size_t avail, std::uint8_t endByte) {
  const std::size_t end = FindEnd(rec, avail, endByte);
  if (end == avail) return 0;
  // The selectors without a state have their lists skipped.
  const code::Selector* selector = code::Find(code::selector::kRows, rec[0] & Lead::kSelectorMask);
  if (!selector) return end + 1;
  const std::uint8_t state = selector->state;
  Mirror& m = link_.mirror;
  for (std::size_t i = 1; i < end; ++i) {
    const PartyCode p = rec[i];
    if (state == St::kOthersOff) {
      // Everyone but the server's own extension goes to 0x80; the older
      // build does not even tell the applications about its own.
      if (p == m.ownExtension && link_.profile.olderLineRecordForms) continue;
      if (p != m.ownExtension) m.SetExtensionState(p, St::kTalking, party::kNone);
    } else {
      m.SetExtensionState(p, state, party::kNone);
    }
    const std::uint8_t msg[2] = {p, state};
    link_.events.BroadcastAppMessage(msg::kPartyState, 2, msg);
  }
  return end + 1;
}

void EventStream::ClearLine(std::uint8_t line) {
  Mirror& m = link_.mirror;
  if (line >= link_.profile.lineRecords) return;
  LineRecord& r = m.lineTable[line];
  const std::uint8_t oldState = r.lineState;

  if (m.GetExtensionLine(r.partyA) == line) m.SetExtensionState(r.partyA, St::kIdle, party::kNone);
  for (PartyCode p : {r.partyB.load(), r.partyC}) {
    const std::uint8_t on = m.GetExtensionLine(p);
    if (on == line || on == party::kNone) m.SetExtensionState(p, St::kIdle, party::kNone);
  }

  r.partyA = r.partyB = r.partyC = party::kEmpty;
  r.digitCount = 0;
  r.lineState = ((oldState & St::kConversationBit) && line <= link_.profile.highestTrunkLine) ? St::kCleared : St::kIdle;
  if (r.lineState != oldState) m.SendLineEventShort(line);
}

int EventStream::UpdateLine(const std::uint8_t* record, std::size_t length) {
  if (length < kShortRecordBytes) return 0;
  const std::uint8_t line = record[0] & Lead::kLineMask;
  // Line 0 carries no calls; lines beyond the build's table do not exist.
  if (line == 0 || line > link_.profile.highestEventLine || line >= link_.profile.lineRecords) return 0;
  LineUpdate update(link_, record, length, line);
  return update.Apply();
}

}  // namespace vorn
