/*
 * Turns one-byte codes of the PBX protocol and of the application messages into short printable
 * names. Codes with gaps between them sit in tables of value and name that are searched in order;
 * the application message types run without gaps, so their table is indexed by the type itself.
 * Both ways give nullptr for a code without a name, so a caller tests the result before printing
 * it. The names are string literals, which nobody frees.
 */
#include "pbx/protocol_codes.h"

#include <cstddef>

#include "pbx/app_messages.h"

namespace vorn::code {

namespace {

struct Named {
  std::uint8_t value;
  const char* name;
};

// N is deduced from the table passed, so a new row needs no count changed.
template <std::size_t N>
const char* Find(const Named (&table)[N], std::uint8_t value) {
  for (const Named& n : table)
    if (n.value == value) return n.name;
  return nullptr;
}

// state::kPartyState02 has no row, so 0x02 gives nullptr. The class bits share their values with
// states: 0x40 reads as "ringing", 0x80 as "talking".
constexpr Named kStates[] = {
    {state::kIdle, "idle"},
    {state::kLineFree, "free"},
    {state::kLineCleared, "cleared"},
    {state::kDialling, "dialling"},
    {state::kDiallingOut, "dialling-out"},
    {state::kCalling, "calling"},
    {state::kCallingOut, "calling-out"},
    {state::kTransferring, "transferring"},
    {state::kTransferringOut, "transferring-out"},
    {state::kRinging, "ringing"},
    {state::kRingingIn, "ringing-in"},
    {state::kRingingOut, "ringing-out"},
    {state::kRingingTransfer, "ringing-transfer"},
    {state::kRingingTransferOut, "ringing-transfer-out"},
    {state::kRingingBack, "ringing-back"},
    {state::kOthersOff, "others-off"},
    {state::kOffered, "offered"},
    {state::kTalking, "talking"},
    {state::kTalkingIn, "talking-in"},
    {state::kTalkingOut, "talking-out"},
    {state::kConference, "conference"},
    {state::kConferenceOut, "conference-out"},
    {state::kJoined, "joined"},
    {state::kJoinedOut, "joined-out"},
    {state::kHold, "hold"},
    {state::kPark, "park"},
    {state::kBusy, "busy"},
    {state::kService, "service"},
    {state::kCallInfo, "call-info"},
};

// The values have gaps: 6, 13 and 14 have no row and give nullptr.
constexpr Named kKinds[] = {
    {kind::kConnect, "connect"},   {kind::kAnswer, "answer"},       {kind::kTransfer, "transfer"},
    {kind::kConference, "conference"}, {kind::kJoin, "join"},        {kind::kService, "service"},
    {kind::kHold, "hold"},         {kind::kLineRecord8, "line-record-8"}, {kind::kInfo, "info"},
    {kind::kOfferInfo, "offer-info"}, {kind::kDial, "dial"},        {kind::kRingBack, "ring-back"},
    {kind::kFeature, "feature"},   {kind::kPark, "park"},           {kind::kFeature17, "feature-17"},
    {kind::kAnswer18, "answer-18"}, {kind::kLineRecord19, "line-record-19"}, {kind::kEnd, "end"},
};

constexpr Named kMarkers[] = {
    {marker::kOutsideCalled, "outside-called"},
    {marker::kOutsideCaller, "outside-caller"},
};

constexpr Named kPbxMessages[] = {
    {pbxmsg::kNotice, "notice"},
    {pbxmsg::kEvents, "events"},
    {pbxmsg::kText, "text"},
    {pbxmsg::kExtensionTable, "extension-table"},
    {pbxmsg::kGroupTable, "group-table"},
    {pbxmsg::kClock, "clock"},
    {pbxmsg::kConfiguration, "configuration"},
    {pbxmsg::kTableAnswer, "table-answer"},
    {pbxmsg::kDataAnswer, "data-answer"},
    {pbxmsg::kDisplay, "display"},
    {pbxmsg::kByteNotice, "byte-notice"},
    {pbxmsg::kPairNotice, "pair-notice"},
    {pbxmsg::kReportIn, "report-in"},
    {pbxmsg::kPairState, "pair-state"},
    {pbxmsg::kKeepAlive, "keep-alive"},
    {pbxmsg::kPartyNotice, "party-notice"},
};

// The position is the message type, so the order must stay. A number inside a name is not the
// index: "line-event-8" is type 2.
constexpr const char* kAppMessages[msg::kTypes] = {
    "query-reply",   "special-lines", "line-event-8",     "pbx-code",   "pbx-message-13", "pbx-message-14",
    "own-state",     "numbering",     "line-list",        "table-reply", "config",        "status",
    "line",          "line-event-19", "line-event-20",    "pbx-message-15", "pbx-clock",  "party-state",
    "snapshot-end",  "pbx-message-2", "lock",             "party-reply", "type-22",       "init-mode",
    "table-write-done", "data-reply", "pbx-message-106",  "groups",     "message-26",
};

constexpr Named kStatuses[] = {
    {status::kTablesNotLoaded, "PBX tables not loaded"},
    {status::kLinkLost, "PBX link lost"},
    {status::kWrongPassword, "wrong password"},
    {status::kPbxStatus46, "PBX status 46"},
    {status::kRequestRefused, "request not accepted"},
    {status::kPbxStatus47, "PBX status 47"},
};

}  // namespace

// The whole byte must match, not just the family in the high nibble: 0x41 gives "ringing-in", 0x45
// gives nullptr.
const char* StateName(std::uint8_t s) { return Find(kStates, s); }
const char* KindName(std::uint8_t k) { return Find(kKinds, k); }
const char* MarkerName(std::uint8_t p) { return Find(kMarkers, p); }

const char* PbxMessageName(std::uint8_t type) {
  // These types share one name and have no rows of their own: 103 ends here, 106 goes on to the
  // table and gives "party-notice".
  if (type >= pbxmsg::kFirstPartyAnswer && type <= pbxmsg::kLastPartyAnswer) return "party-answer";
  return Find(kPbxMessages, type);
}

// The bound is tested before the table is indexed, so a type past its end gives nullptr.
const char* AppMessageName(std::uint8_t type) { return type < msg::kTypes ? kAppMessages[type] : nullptr; }
const char* StatusName(std::uint8_t c) { return Find(kStatuses, c); }

}  // namespace vorn::code
