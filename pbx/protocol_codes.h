#pragma once
#include <cstdint>

#include "codes/all_lists.h"

// The PBX protocol's codes as the link, the command handlers and the client
// tool read them: the lists of codes/ (code::state, code::kind,
// code::pbxcmd, code::pbxmsg, ...), and their printable names looked up by
// value. The simulator keeps its own copy on purpose, so a slip here cannot
// hide behind the same slip there.
namespace vorn::code {

// Printable names; nullptr for a code without one.
inline const char* StateName(std::uint8_t s) {
  const State* r = Find(state::kRows, s);
  return r && r->shown ? r->name : nullptr;
}
inline const char* KindName(std::uint8_t k) { return NameOf(kind::kRows, k); }
inline const char* PbxMessageName(std::uint8_t type) { return NameOf(pbxmsg::kRows, type); }
// Application message types (0-28) and the texts of the status codes of type 11.
inline const char* AppMessageName(std::uint8_t type) { return NameOf(msg::kRows, type); }
inline const char* StatusName(std::uint8_t c) {
  const Status* r = Find(status::kRows, c);
  return r ? r->text : nullptr;
}

}  // namespace vorn::code
