#pragma once
#include "codes/code_list.h"

// The server's one-byte status, the payload of message type 11.
namespace vorn::code {

// Who receives a message: every logged-on connection that subscribes to its
// type (broadcast; line records also through the party filter), the one
// connection concerned (unicast), the connections whose pending request it
// answers (targeted), or, for message 11, whichever its code says.
#define VORN_DELIVERIES(X)                    \
  X(kBroadcast, "broadcast")                  \
  X(kBroadcastFiltered, "broadcast-filtered") \
  X(kUnicast, "unicast")                      \
  X(kTargeted, "targeted")                    \
  X(kByCode, "by-code")                       \
  X(kNever, "never")
VORN_CODE_ENUM(Delivery, VORN_DELIVERIES)

// One status code: the text people read, and who receives it.
struct Status : Row {
  const char* text;
  Delivery delivery;
  template <class F>
  constexpr void Fields(F&& f) const {
    f("text", text);
    f("delivery", NameOf(delivery));
  }
};

// code, C++ name, name, text, delivery
#define VORN_STATUSES(ONE, RANGE)                                                      \
  ONE(1, kTablesNotLoaded, "tables-not-loaded", "PBX tables not loaded", To::kUnicast) \
  ONE(3, kLinkLost, "link-lost", "PBX link lost", To::kBroadcast)                      \
  ONE(5, kWrongPassword, "wrong-password", "wrong password", To::kUnicast)             \
  ONE(6, kPbxStatus46, "pbx-status-46", "PBX status 46", To::kBroadcast)               \
  ONE(7, kRequestRefused, "request-refused", "request not accepted", To::kUnicast)     \
  ONE(8, kPbxStatus47, "pbx-status-47", "PBX status 47", To::kBroadcast)

namespace status {
using To = Delivery;
VORN_CODE_LIST(Status, kRows, VORN_STATUSES)
}  // namespace status

}  // namespace vorn::code
