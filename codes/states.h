#pragma once
#include "codes/code_list.h"

// The state codes of parties and lines (a party's state, a line's
// lineState), the families of their high nibble, and the selectors of the
// party status lists of the event stream.
namespace vorn::code {

// One state: whether the client shows its name after the code (it has only
// ever shown the code of state 2), and the installer's word for it where
// the installer does not go by the family.
struct State : Row {
  bool shown;
  const char* installerText;
  template <class F>
  constexpr void Fields(F&& f) const {
    f("shown", shown);
    f("installerText", installerText);
  }
};

// code, C++ name, name, shown by the client, the installer's text (nullptr: by the family)
#define VORN_STATES(ONE, RANGE)                                                                        \
  ONE(0x00, kIdle, "idle", true, "Livre")                                                              \
  ONE(0x01, kFree, "free", true, nullptr)                   /* a reset line that was not in use */     \
  ONE(0x02, kLockedOut, "locked-out", false, "Desligado")   /* left off the hook after a call */       \
  ONE(0x03, kCleared, "cleared", true, "Inapto")            /* a trunk line after its call */          \
  ONE(0x10, kDialling, "dialling", true, nullptr)                                                      \
  ONE(0x11, kDiallingOut, "dialling-out", true, nullptr)    /* dialling an outside number */           \
  ONE(0x20, kCalling, "calling", true, nullptr)             /* the caller of an internal call */       \
  ONE(0x22, kCallingOut, "calling-out", true, nullptr)      /* an outside call not yet answered */     \
  ONE(0x23, kTransferring, "transferring", true, nullptr)                                              \
  ONE(0x24, kTransferringOut, "transferring-out", true, nullptr)                                       \
  ONE(0x40, kRinging, "ringing", true, nullptr)             /* offered, ringing: the class bit */      \
  ONE(0x41, kRingingIn, "ringing-in", true, nullptr)        /* an outside call ringing */              \
  ONE(0x42, kRingingOut, "ringing-out", true, nullptr)      /* ringing for an outside caller's call */ \
  ONE(0x43, kRingingTransfer, "ringing-transfer", true, nullptr)                                       \
  ONE(0x44, kRingingTransferOut, "ringing-transfer-out", true, nullptr)                                \
  ONE(0x47, kRingingBack, "ringing-back", true, nullptr)    /* a held call ringing its holder again */ \
  ONE(0x4B, kOthersOff, "others-off", true, nullptr)        /* selector 5 of a party status list */    \
  ONE(0x4C, kOffered, "offered", true, nullptr)                                                        \
  ONE(0x80, kTalking, "talking", true, nullptr)                                                        \
  ONE(0x81, kTalkingIn, "talking-in", true, nullptr)        /* an answered outside call */             \
  ONE(0x82, kTalkingOut, "talking-out", true, nullptr)      /* an outside call made */                 \
  ONE(0x83, kConference, "conference", true, nullptr)                                                  \
  ONE(0x84, kConferenceOut, "conference-out", true, nullptr)                                           \
  ONE(0x85, kJoined, "joined", true, nullptr)                                                          \
  ONE(0x86, kJoinedOut, "joined-out", true, nullptr)                                                   \
  ONE(0x87, kHold, "hold", true, nullptr)                                                              \
  ONE(0x88, kPark, "park", true, nullptr)                                                              \
  ONE(0x89, kBusy, "busy", true, nullptr)                                                              \
  ONE(0x8A, kService, "service", true, nullptr)                                                        \
  ONE(0x8C, kCallInfo, "call-info", true, nullptr)

// The family of a state is its high nibble: 1 dialling, 2 calling, 4
// ringing (offered), 8 in conversation or put away.
struct StateFamily : Row {
  const char* installerText;
  template <class F>
  constexpr void Fields(F&& f) const {
    f("installerText", installerText);
  }
};

// first, last, C++ name, name, the installer's text
#define VORN_STATE_FAMILIES(ONE, RANGE)                             \
  RANGE(0x10, 0x1F, kFamilyDialling, "family-dialling", "Discando") \
  RANGE(0x20, 0x2F, kFamilyCalling, "family-calling", "Chamando")   \
  RANGE(0x40, 0x4F, kFamilyRinging, "family-ringing", "Tocando")    \
  RANGE(0x80, 0x8F, kFamilyConversation, "family-conversation", "Ocupado")

namespace state {
VORN_CODE_LIST(State, kRows, VORN_STATES)
VORN_CODE_LIST(StateFamily, kFamilies, VORN_STATE_FAMILIES)
// Bits of a state rather than codes.
inline constexpr std::uint8_t kClassBit = 0x40;         // offered, ringing
inline constexpr std::uint8_t kConversationBit = 0x80;  // in conversation or put away
}  // namespace state

// The low four bits of a party status list's first byte select the state
// that every party of the list takes.
struct Selector : Row {
  std::uint8_t state;
  template <class F>
  constexpr void Fields(F&& f) const {
    f("state", state);
  }
};

// selector, C++ name, name, the state it selects
#define VORN_SELECTORS(ONE, RANGE)                    \
  ONE(0, kIdle, "idle", state::kIdle)                 \
  ONE(1, kCleared, "cleared", state::kCleared)        \
  ONE(2, kLockedOut, "locked-out", state::kLockedOut) \
  ONE(3, kBusy, "busy", state::kBusy)                 \
  ONE(4, kDialling, "dialling", state::kDialling)     \
  ONE(5, kOthersOff, "others-off", state::kOthersOff)

namespace selector {
VORN_CODE_LIST(Selector, kRows, VORN_SELECTORS)
// A selector is named as the state it selects.
constexpr bool NamedAsTheirStates() {
  for (const Selector& s : kRows) {
    bool named = false;
    for (const State& st : state::kRows) named = named || (st.Has(s.state) && SameText(st.name, s.name));
    if (!named) return false;
  }
  return true;
}
static_assert(NamedAsTheirStates(), "a selector is not named as the state it selects");
}  // namespace selector

}  // namespace vorn::code
