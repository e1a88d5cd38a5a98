#include "pbx/event_stream.h"

#include <algorithm>
#include <cstring>

#include "pbx/app_messages.h"
#include "pbx/pbx_link.h"
#include "pbx/protocol_codes.h"

namespace vorn {

namespace {

// First bytes of the records.
constexpr std::uint8_t kLineResetList = 0x90;
constexpr std::uint8_t kSpecialLineList = 0xA0;
constexpr std::uint8_t kSequenceSet = 0xB0;
constexpr std::uint8_t kSequenceCheck = 0xB1;
constexpr std::uint8_t kListEnd = 0xEE;
constexpr std::uint8_t kPartyListEnd = 0xBB;

namespace St = code::state;
namespace Kind = code::kind;
constexpr std::uint8_t kClassBit = St::kClassBit;
constexpr std::uint8_t kOthersOffState = St::kOthersOff;

// The state a party status list selects by the low four bits of its first
// byte; the selectors 6-15 have no state and their lists are skipped.
constexpr int kPartyStates = 6;
constexpr std::uint8_t kPartyStateOf[kPartyStates] = {St::kIdle,    St::kLineCleared, St::kPartyState02,
                                                     St::kBusy,    St::kDialling,    kOthersOffState};

// The end byte of a list starting at rec[1], or avail when there is none.
std::size_t FindEnd(const std::uint8_t* rec, std::size_t avail, std::uint8_t end) {
  for (std::size_t i = 1; i < avail; ++i)
    if (rec[i] == end) return i;
  return avail;
}

// One line record being applied: its fields (bytes 0-20, as far as the
// record carries them) and the line it names.
class LineUpdate {
 public:
  LineUpdate(PbxLink& link, const std::uint8_t* record, std::size_t length, std::uint8_t line)
      : link_(link), m_(link.mirror), r_(link.mirror.lineTable[line]), L_(line) {
    present_ = std::min(length, EventStream::kRecordFields);
    std::memcpy(e_, record, present_);
  }

  int Apply() {
    r_.holdSince = 0;
    if (Has(7)) r_.attrA = e_[7];
    if (Has(8)) r_.attrB = e_[8];
    const PartyCode oldA = r_.partyA, oldB = r_.partyB, oldC = r_.partyC;
    const std::uint8_t oldState = r_.lineState;

    ApplyKind(oldA);

    const std::uint8_t state = r_.lineState;
    return (state != oldState || r_.partyA != oldA || r_.partyB != oldB || r_.partyC != oldC || (state & 0x80)) ? 1
                                                                                                               : 0;
  }

 private:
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
      if (m_.GetExtensionLine(p) == L_) m_.SetExtensionState(p, 0, party::kNone);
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
    if (p >= party::kFirstHuntGroup && p <= party::kLastHuntGroup) {
      const std::uint8_t* row = m_.groupTable[p - party::kFirstHuntGroup];
      for (int i = 1; i < Mirror::kGroupBytes; ++i) {
        const PartyCode member = row[i];
        if (member >= Mirror::kExtensions) continue;  // not an extension
        if (member == own() || m_.GetExtensionState(member) == 0) S(member, kClassBit);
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

  void Connect() {
    Release();
    if (e_[1] == code::marker::kOutsideCaller) {
      SetState(St::kRingingIn);
      Offer(e_[2], St::kRingingIn);
      Info();
    } else if (e_[2] == code::marker::kOutsideCalled || e_[1] == code::marker::kOutsideCalled) {
      Info();
      SetState(St::kRingingOut);
      Offer(e_[2] == code::marker::kOutsideCalled ? e_[1] : e_[2], St::kRingingOut);
    } else if (e_[3] == party::kEmpty) {
      SetState(e_[1] == own() ? St::kCalling : St::kRinging);
      S(e_[1], St::kCalling);
      Offer(e_[2], St::kRinging);
    } else {
      const bool trunk = e_[3] & 0x80;
      SetState(trunk ? St::kRingingTransferOut : St::kRingingTransfer);
      S(e_[1], trunk ? St::kTransferringOut : St::kTransferring);
      Offer(e_[2], r_.lineState);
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
    r_.partyA = code::marker::kOutsideCalled;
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
    const bool outsideCaller = e_[1] == code::marker::kOutsideCaller;
    const PartyCode parker = outsideCaller ? r_.partyB.load() : r_.partyA;
    m_.SetExtensionState(parker, 0, party::kNone);
    r_.partyC = parker;
    if (!outsideCaller) r_.partyA = code::marker::kOutsideCalled;
    r_.partyB = e_[4];
    SetState(St::kPark);
  }

  void ApplyKind(PartyCode oldA) {
    switch (e_[5]) {
      case Kind::kConnect: Connect(); break;
      case Kind::kAnswer:
      case Kind::kAnswer18:
        Release();
        if (e_[2] == code::marker::kOutsideCaller) {
          r_.partyB = r_.partyA;
          r_.partyA = code::marker::kOutsideCaller;
          SetState(St::kTalkingIn);
          Info();
          S(r_.partyB, St::kTalkingIn);
        } else if (e_[2] == code::marker::kOutsideCalled) {
          // Byte 7 as the line now holds it: a short record carries none.
          SetState(r_.attrA == 0xFF ? St::kCallingOut : St::kTalkingOut);
          Info();
          S(e_[1], r_.lineState);
        } else {
          SetState(St::kTalking);
          S(e_[1], St::kTalking);
          S(e_[2], St::kTalking);
        }
        break;
      case Kind::kTransfer: {
        Release();
        const bool trunk = m_.LineHasTrunk(L_);
        if (e_[1] == code::marker::kOutsideCaller) {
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
        break;
      }
      case Kind::kConference:
        Release();
        if (e_[3] >= code::marker::kOutsideCalled) {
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
        break;
      case Kind::kJoin: {
        Release();
        const bool local = e_[1] <= 96 && e_[2] <= 96 && e_[3] <= 96;
        const std::uint8_t s = local ? St::kJoined : St::kJoinedOut;
        SetState(s);
        if (!local) Info();
        S(e_[1], s);
        S(e_[2], s);
        S(e_[3], s);
        break;
      }
      case Kind::kService:
        SetState(St::kService);
        // The third party stays on the line's books, so Release leaves it.
        r_.partyC = e_[3];
        Release();
        S(e_[1], St::kService);
        break;
      case Kind::kHold:
        if (e_[2] == own() && e_[4] != own()) {
          Connect();
          SetState(St::kRingingBack);
        } else {
          Release();
          SetState(St::kHold);
          r_.partyC = e_[4];
          Info();
          r_.holdSince.Start(Now());
        }
        break;
      case Kind::kLineRecord8:
        // The older build only passes the record on.
        if (!older() && oldA > 96) {
          SetState(St::kLineCleared);
          SetParties(e_[1], e_[2], e_[3]);
        }
        m_.SendLineEvent(msg::kLineEvent8, L_);
        break;
      case Kind::kInfo:
        SetState(St::kCallInfo);
        Info();
        break;
      case Kind::kOfferInfo:
        if (older()) {
          OlderOfferInfo();
          break;
        }
        SetState(St::kCallInfo);
        SetParties(e_[1], e_[2], e_[3]);
        S(e_[1], St::kOffered);
        Info();
        break;
      case Kind::kDial:
        if (e_[2] == code::marker::kOutsideCalled) {
          SetState(St::kDiallingOut);
          Info();
          Release();
          S(e_[1], St::kDiallingOut);
        } else {
          SetState(St::kDialling);
          Release();
          S(e_[1], St::kDialling);
        }
        break;
      case Kind::kRingBack:
        Connect();
        SetState(St::kRingingBack);
        break;
      case Kind::kFeature:
      case Kind::kFeature17:
        e_[2] = party::kFeature;
        Connect();
        break;
      case Kind::kPark:
        if (older()) {
          OlderPark();
          break;
        }
        r_.holdSince.Start(Now());
        if (e_[1] == code::marker::kOutsideCaller) {
          m_.SetExtensionState(r_.partyB, 0, party::kNone);
          r_.partyC = e_[2];
          r_.partyB = e_[4];
        } else {
          m_.SetExtensionState(r_.partyA, 0, party::kNone);
          r_.partyA = code::marker::kOutsideCalled;
          r_.partyB = e_[4];
          r_.partyC = e_[1] > 96 ? e_[2] : e_[1];
        }
        SetState(St::kPark);
        break;
      case Kind::kLineRecord19:
        SetState(St::kOffered);
        Info();
        m_.SendLineEvent(msg::kLineEvent19, L_);
        break;
      case Kind::kEnd:
        SetState(0);
        Info();
        m_.SendLineEvent(msg::kLineEvent20, L_);
        break;
      default:  // 6, 13, 14 and 21-255: nothing
        break;
    }
  }

  PbxLink& link_;
  Mirror& m_;
  LineRecord& r_;
  const std::uint8_t L_;
  std::uint8_t e_[EventStream::kRecordFields] = {};
  std::size_t present_ = 0;
};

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
    std::size_t used = 0;

    if (b < 0x40) {
      ClearLine(b & 0x3F);
      used = 1;
    } else if (b < 0x80) {
      if (avail < kShortRecordBytes) return sequenceSet;
      used = kShortRecordBytes;
      if (UpdateLine(rec, used)) link_.mirror.SendLineEventShort(b & 0x3F);
    } else if (b >= 0xC0) {
      if (avail < kLongRecordHeader || avail - kLongRecordHeader < rec[6]) return sequenceSet;
      used = kLongRecordHeader + rec[6];
      if (UpdateLine(rec, used)) link_.mirror.SendLineEvent(msg::kLineRecord, b & 0x3F);
    } else if (b == kSequenceSet || b == kSequenceCheck) {
      if (avail < 2) return sequenceSet;
      used = 2;
      if (b == kSequenceSet) {
        eventSeqExpected = rec[1];
        eventSeqSynced = true;
        sequenceSet = true;
      } else {
        SequenceCheck(rec[1]);
      }
    } else if (b == kLineResetList) {
      used = LineResetList(rec, avail);
    } else if (b == kSpecialLineList) {
      used = SpecialLineList(rec, avail);
    } else {
      used = PartyStatusList(rec, avail);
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

std::size_t EventStream::LineResetList(const std::uint8_t* rec, std::size_t avail) {
  const std::size_t end = FindEnd(rec, avail, kListEnd);
  if (end == avail) return 0;
  Mirror& m = link_.mirror;
  // What the applications are told: the entries applied, as received.
  // Entries past the room of that message, and lines the table does not
  // have, are left out.
  std::uint8_t applied[kResetListRoom];
  int count = 0;
  for (std::size_t i = 1; i < end && i <= static_cast<std::size_t>(kResetListRoom); ++i) {
    const std::uint8_t code = rec[i];
    const std::uint8_t line = code & 0x7F;
    if (line >= link_.profile.lineRecords) continue;
    LineRecord& r = m.lineTable[line];
    r.partyA = r.partyB = r.partyC = party::kEmpty;
    r.digitCount = 0;
    r.lineState = (code & 0x80) ? 0 : 1;
    applied[count++] = code;
  }
  if (count != 0) link_.events.BroadcastAppMessage(msg::kLineList, static_cast<std::uint16_t>(count), applied);
  return end + 1;
}

std::size_t EventStream::SpecialLineList(const std::uint8_t* rec, std::size_t avail) {
  const std::size_t end = FindEnd(rec, avail, kListEnd);
  if (end == avail) return 0;
  Mirror& m = link_.mirror;
  const int count = static_cast<int>(std::min<std::size_t>(end - 1, Mirror::kSpecialLines));
  for (int i = 0; i < count; ++i) m.specialLineList[i] = rec[1 + i] ^ 0x80;
  m.specialLineCount = count;
  link_.events.BroadcastAppMessage(msg::kSpecialLines, static_cast<std::uint16_t>(count), m.specialLineList);
  return end + 1;
}

std::size_t EventStream::PartyStatusList(const std::uint8_t* rec, std::size_t avail) {
  const std::size_t end = FindEnd(rec, avail, kPartyListEnd);
  if (end == avail) return 0;
  const int selector = rec[0] & 0x0F;
  if (selector >= kPartyStates) return end + 1;
  const std::uint8_t state = kPartyStateOf[selector];
  Mirror& m = link_.mirror;
  for (std::size_t i = 1; i < end; ++i) {
    const PartyCode p = rec[i];
    if (state == kOthersOffState) {
      // Everyone but the server's own extension goes to 0x80; the older
      // build does not even tell the applications about its own.
      if (p == m.ownExtension && link_.profile.olderLineRecordForms) continue;
      if (p != m.ownExtension) m.SetExtensionState(p, 0x80, party::kNone);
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

  if (m.GetExtensionLine(r.partyA) == line) m.SetExtensionState(r.partyA, 0, party::kNone);
  for (PartyCode p : {r.partyB.load(), r.partyC}) {
    const std::uint8_t on = m.GetExtensionLine(p);
    if (on == line || on == party::kNone) m.SetExtensionState(p, 0, party::kNone);
  }

  r.partyA = r.partyB = r.partyC = party::kEmpty;
  r.digitCount = 0;
  r.lineState = ((oldState & 0x80) && line <= link_.profile.highestTrunkLine) ? 3 : 0;
  if (r.lineState != oldState) m.SendLineEventShort(line);
}

int EventStream::UpdateLine(const std::uint8_t* record, std::size_t length) {
  if (length < kShortRecordBytes) return 0;
  const std::uint8_t line = record[0] & 0x3F;
  // Line 0 carries no calls; lines beyond the build's table do not exist.
  if (line == 0 || line > link_.profile.highestEventLine || line >= link_.profile.lineRecords) return 0;
  LineUpdate update(link_, record, length, line);
  return update.Apply();
}

}  // namespace vorn
