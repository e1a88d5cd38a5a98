#pragma once
#include "codes/code_list.h"

// The debug port: the type byte of its frames, and the first byte of a
// record from the PBX's side that is the link's own (below 0x80 it is a PBX
// message type: the record is a good frame's payload).
namespace vorn::code {

// One debug frame type: which way it goes.
struct DebugRecord : Row {
  bool toServer;
  template <class F>
  constexpr void Fields(F&& f) const {
    f("toServer", toServer);
  }
};

// type, C++ name, name, sent by the debug client
#define VORN_DEBUG_RECORDS(ONE, RANGE)                                                      \
  ONE(0x01, kInjectPair, "inject-pair", true)    /* [a (u16), b (u16)]: a PBX frame 0x06 */ \
  ONE(0x72, kFromPbx, "from-pbx", false)         /* what came from the PBX, link events */  \
  ONE(0x77, kToPbx, "to-pbx", false)             /* what the server sent */

namespace debug {
VORN_CODE_LIST(DebugRecord, kRows, VORN_DEBUG_RECORDS)
// A record from the PBX's side led by a byte from here up is the link's.
inline constexpr std::uint8_t kFirstLinkEvent = 0x80;
}  // namespace debug

// One link event: the bytes that follow its first.
struct LinkEvent : Row {
  const char* after;
  template <class F>
  constexpr void Fields(F&& f) const {
    f("after", after);
  }
};

// first byte, C++ name, name, what follows. 0x8B is the server's own note:
// alone, the older build has taken party 95 back for its queue; with a u32,
// the count of frames the full transmit ring refused.
#define VORN_LINK_EVENTS(ONE, RANGE)                                                     \
  ONE(0x86, kBadFcs, "bad-fcs", "the frame's payload")                                   \
  ONE(0x87, kBadLength, "bad-length", "0x7E, header byte, length (u16)")                 \
  ONE(0x88, kSilentSecond, "silent-second", "nothing")                                   \
  ONE(0x89, kLinkReset, "link-reset", "nothing")                                         \
  ONE(0x8A, kPollGap, "poll-gap", "the gap between two polls in ms (u32)")               \
  ONE(0x8B, kServerNote, "server-note", "nothing, or the count of refused frames (u32)") \
  ONE(0xFD, kGivenUp, "given-up", "nothing: a frame abandoned after five attempts")      \
  ONE(0xFE, kNak, "nak", "nothing: the PBX rejected a frame")                            \
  ONE(0xFF, kAck, "ack", "nothing: the PBX acknowledged a frame")

namespace linkevent {
VORN_CODE_LIST(LinkEvent, kRows, VORN_LINK_EVENTS)
}  // namespace linkevent

}  // namespace vorn::code
