/*
 * Counts the locator requests in the bytes it is fed, one byte at a time.
 */
#include "applink/locator_frame.h"

#include "applink/app_frame.h"

namespace vorn {

int LocatorParser::Feed(const std::uint8_t* bytes, std::size_t n) {
  int requests = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t b = bytes[i];
    switch (state_) {
      case kHunting:
        if (b == app_frame::kStart) state_ = kLengthLow;
        break;
      case kLengthLow:
        length_ = b;
        state_ = kLengthHigh;
        break;
      case kLengthHigh:
        length_ += b * 256u;
        // Lengths 0 and 1 both go on to read a type byte, so 55 00 00 75 counts like 55 01 00 75.
        state_ = length_ > 1 ? kHunting : kType;
        break;
      case kType:
        if (b == locator_frame::kType) ++requests;
        state_ = kHunting;
        break;
    }
  }
  return requests;
}

}  // namespace vorn
