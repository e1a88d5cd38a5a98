/*
 * Splits the bytes a client sent into code and payload pairs for a test to compare, and builds
 * single frames to feed to the client.
 */
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "applink/app_frame.h"

namespace vorn::client::test {

using Bytes = std::vector<std::uint8_t>;
using Sends = std::vector<std::pair<std::uint8_t, Bytes>>;

// The command frames in bytes a client sent, as (code, payload).
inline Sends CommandFrames(const Bytes& out) {
  Sends frames;
  FrameReceiver rx(FrameReceiver::Accept::kCommands);
  std::size_t used = 0;
  while (used < out.size()) {
    // Feed returns how many bytes it took, so frames sent back to back come out singly; an
    // unfinished one at the end is left out.
    used += rx.Feed(out.data() + used, out.size() - used);
    if (rx.frameComplete()) frames.emplace_back(rx.code(), Bytes(rx.payload(), rx.payload() + rx.payloadLength()));
  }
  return frames;
}

inline Bytes Frame(std::uint8_t type, const Bytes& payload) {
  Bytes out(app_frame::kHeaderSize + payload.size());
  BuildAppFrame(out.data(), type, static_cast<std::uint16_t>(payload.size()), payload.data());
  return out;
}

}  // namespace vorn::client::test
