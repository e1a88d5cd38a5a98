#pragma once
#include <cstdint>

namespace vorn {

class PbxLink;

// The PBX's event records (message type 1): line and party changes that
// keep the mirror current, with a sequence number inside the stream that
// lets the server notice lost messages. The decoder of type-1 messages
// belongs here beside ClearLine; so far the link supervision uses ClearLine
// and the link resets disarm the sequence check.
//
// GUI thread only.
class EventStream {
 public:
  explicit EventStream(PbxLink& link);

  // Forgets the call on a line: its parties that are still on it go idle,
  // the slots empty, and a trunk line that was in a call state stays busy
  // (3). Applications see the change when the state changed.
  void ClearLine(std::uint8_t line);

  std::uint8_t eventSeqExpected = 0;
  bool eventSeqSynced = false;     // cleared by link resets and port opens
  std::uint32_t resyncHoldoff = 0;  // messages to pass before re-arming

 private:
  PbxLink& link_;
};

}  // namespace vorn
