#pragma once
#include <cstddef>
#include <cstdint>

#include "codes/app_commands.h"
#include "codes/framing.h"

namespace vorn {

// The UDP locator's one frame, request and answer alike: an application
// frame of type 0x75, the command that does nothing, with no payload. A
// request with a length of 0 instead of 1 is taken too.
namespace locator_frame {
inline constexpr std::uint8_t kType = code::cmd::kNoOperation;
inline constexpr std::uint8_t kAnswer[4] = {code::link::kAppStart, 1, 0, kType};
inline constexpr std::size_t kMaxDatagram = 200;  // bytes read of one datagram
}  // namespace locator_frame

// The locator's parser. Its state carries over from one datagram to the
// next, so a request split over two datagrams is answered. A pure parser,
// apart from the socket.
class LocatorParser {
 public:
  enum State : std::uint8_t { kHunting = 0, kLengthLow = 1, kLengthHigh = 2, kType = 3 };

  // Feeds one datagram; returns how many requests it completed (the socket
  // answers the datagram's sender once when there is any).
  int Feed(const std::uint8_t* bytes, std::size_t n);

  State state() const { return state_; }

 private:
  State state_ = kHunting;
  std::uint32_t length_ = 0;
};

}  // namespace vorn
