#pragma once
#include "codes/code_list.h"

// The bytes that delimit and acknowledge frames: the PBX link's
// (0x7E, L (u16), sequence, data, FCS, answered by one byte) and the
// application link's (0x55, L (u16), type, payload).
namespace vorn::code {

using FramingByte = PlainRow;

// byte, C++ name, name
#define VORN_FRAMING(ONE, RANGE)                                                                 \
  ONE(0x55, kAppStart, "app-start")        /* starts an application frame */                     \
  ONE(0x7E, kPbxStart, "pbx-start")        /* starts a PBX frame */                              \
  ONE(0xE8, kOlderBurst, "older-burst")    /* the older build's silence burst begins with it */  \
  ONE(0xFE, kNak, "nak")                   /* frame rejected; the newer build's silence burst */ \
  ONE(0xFF, kAck, "ack")                   /* frame accepted */

namespace link {
VORN_CODE_LIST(FramingByte, kRows, VORN_FRAMING)
}  // namespace link

}  // namespace vorn::code
