#pragma once
#include "codes/app_messages.h"
#include "codes/code_list.h"

// The kinds of the line records in the PBX's event stream (byte 5 of a
// record): what happened on the line.
namespace vorn::code {

// One kind: the application message it sends besides the line record 12
// (kNoCode: none), and whether the older PBX means something else by it.
struct EventKind : Row {
  std::uint8_t sends;
  bool olderDiffers;
  template <class F>
  constexpr void Fields(F&& f) const {
    f("sends", CodeRef{sends});
    f("olderDiffers", olderDiffers);
  }
};

// kind, C++ name, name, the message it sends, the older PBX's meaning differs
#define VORN_EVENT_KINDS(ONE, RANGE)                                              \
  ONE(0, kConnect, "connect", kNoCode, false)          /* a call rings */         \
  ONE(1, kAnswered, "answered", kNoCode, false)        /* in conversation */      \
  ONE(2, kTransfer, "transfer", kNoCode, true)                                    \
  ONE(3, kConference, "conference", kNoCode, false)                               \
  ONE(4, kJoin, "join", kNoCode, false)                                           \
  ONE(5, kService, "service", kNoCode, false)                                     \
  ONE(6, kKind6, "kind-6", kNoCode, false)             /* no change */            \
  ONE(7, kHold, "hold", kNoCode, false)                                           \
  ONE(8, kLineRecord8, "line-record-8", msg::kLineEvent8, true)                   \
  ONE(9, kInfo, "info", kNoCode, false)                /* the call's data */      \
  ONE(10, kOfferInfo, "offer-info", kNoCode, true)                                \
  ONE(11, kDial, "dial", kNoCode, false)                                          \
  ONE(12, kRingBack, "ring-back", kNoCode, false)                                 \
  ONE(13, kKind13, "kind-13", kNoCode, false)          /* no change */            \
  ONE(14, kKind14, "kind-14", kNoCode, false)          /* no change */            \
  ONE(15, kFeature, "feature", kNoCode, false)         /* to the feature party */ \
  ONE(16, kPark, "park", kNoCode, true)                                           \
  ONE(17, kFeature17, "feature-17", kNoCode, false)                               \
  ONE(18, kAnswered18, "answered-18", kNoCode, false)                             \
  ONE(19, kLineRecord19, "line-record-19", msg::kLineEvent19, false)              \
  ONE(20, kEnd, "end", msg::kLineEvent20, false)       /* the line is free */

namespace kind {
VORN_CODE_LIST(EventKind, kRows, VORN_EVENT_KINDS)
// The kinds run from 0 without a gap; a byte above the last is no kind.
inline constexpr int kKinds = sizeof kRows / sizeof kRows[0];
}  // namespace kind

// The values of a line record's attributes (bytes 7 and 8) that the server reads.
using LineAttribute = PlainRow;

#define VORN_LINE_ATTRIBUTES(ONE, RANGE) \
  ONE(0xFF, kNotAnswered, "not-answered")  /* byte 7 of a call made outwards */

namespace attr {
VORN_CODE_LIST(LineAttribute, kRows, VORN_LINE_ATTRIBUTES)
}  // namespace attr

}  // namespace vorn::code
