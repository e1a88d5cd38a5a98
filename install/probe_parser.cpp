#include "install/probe_parser.h"

#include "codes/framing.h"
#include "codes/parties.h"
#include "pbx/crc16.h"

namespace vorn::install {

namespace {
constexpr std::uint16_t kGoodFcs = 0xF0B8;
constexpr std::uint8_t kStart = code::link::kPbxStart;
// The header byte of the PBX's frames to a terminal it knows by no party.
constexpr std::uint8_t kProbeHeader = code::party::kNoParty;
}  // namespace

void ProbeParser::Feed(std::uint8_t b) {
  switch (state_) {
    case 0:
      if (b == kStart) state_ = 1;
      break;
    case 1:
      if (b == kProbeHeader) {
        frameStart_ = true;
        crc_ = Crc16Step(0xFFFF, kProbeHeader);
        state_ = 2;
      } else if (b != kStart) {
        state_ = 0;
      }
      break;
    case 2:
      crc_ = Crc16Step(crc_, b);
      length_ = b;
      state_ = 3;
      break;
    case 3:
      crc_ = Crc16Step(crc_, b);
      length_ += static_cast<std::uint32_t>(b) * 256u;
      if (length_ > kMaxLength) {
        state_ = 0;
      } else {
        remaining_ = length_;
        // A frame without data goes straight to its check bytes.
        state_ = remaining_ == 0 ? 5 : 4;
      }
      break;
    case 4:
      crc_ = Crc16Step(crc_, b);
      if (--remaining_ == 0) state_ = 5;
      break;
    case 5:
      crc_ = Crc16Step(crc_, b);
      state_ = 6;
      break;
    case 6:
      crc_ = Crc16Step(crc_, b);
      state_ = 0;
      if (crc_ == kGoodFcs) frame_ = true;
      break;
    default:
      state_ = 0;
      break;
  }
}

}  // namespace vorn::install
