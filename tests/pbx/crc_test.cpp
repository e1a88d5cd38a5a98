#include <gtest/gtest.h>

#include "pbx/crc16.h"

namespace vorn {
namespace {

const std::uint8_t kCheck[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

TEST(Crc16, CheckValues) {
  EXPECT_EQ(Crc16X25(kCheck, sizeof kCheck), 0x906E);
  EXPECT_EQ(Crc16Kermit(kCheck, sizeof kCheck), 0x2189);
  EXPECT_EQ(Crc16Kermit(nullptr, 0), 0);
}

TEST(Crc16, FirstServerFrameFcs) {
  // Length 2, sequence 0, data byte 0.
  const std::uint8_t body[] = {0x02, 0x00, 0x00, 0x00};
  EXPECT_EQ(Crc16X25(body, sizeof body), 0xC5A8);
}

TEST(Crc16, GoodFrameLeavesResidue) {
  // Header 5, length 1, message type 0x12, FCS 0xFBC6 low byte first.
  const std::uint8_t frame[] = {0x05, 0x01, 0x00, 0x12, 0xC6, 0xFB};
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t b : frame) crc = Crc16Step(crc, b);
  EXPECT_EQ(crc, kFcsGoodResidue);
  // Any single flipped bit leaves something else.
  for (std::size_t i = 0; i < sizeof frame; ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      std::uint8_t copy[sizeof frame];
      std::copy(frame, frame + sizeof frame, copy);
      copy[i] ^= static_cast<std::uint8_t>(1 << bit);
      std::uint16_t c = 0xFFFF;
      for (std::uint8_t b : copy) c = Crc16Step(c, b);
      EXPECT_NE(c, kFcsGoodResidue) << "byte " << i << " bit " << bit;
    }
  }
}

}  // namespace
}  // namespace vorn
