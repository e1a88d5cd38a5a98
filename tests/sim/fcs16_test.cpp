/*
 * Checks the frame check sequence against a standard check string, two worked frames and a
 * bit-by-bit calculation over random data. The random test then appends each result to its data
 * and runs the update over the whole, which must end at the fixed good value; flipping one bit
 * must move it away from there.
 */
#include "sim/fcs16.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "tests/sim/wire.h"

namespace vorn::test {
namespace {

using sim::Fcs16;
using sim::FcsUpdate;

TEST(Fcs16, CheckValue) {
  const char* text = "123456789";
  EXPECT_EQ(Fcs16(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text)), 0x906E);
}

TEST(Fcs16, WorkedFrames) {
  // The server's first frame: L = 2, sequence 0, data [0x00].
  const std::uint8_t server[] = {0x02, 0x00, 0x00, 0x00};
  EXPECT_EQ(Fcs16(server, sizeof server), 0xC5A8);
  // The PBX's report-in under header byte 5.
  const std::uint8_t pbx[] = {0x05, 0x01, 0x00, 0x12};
  EXPECT_EQ(Fcs16(pbx, sizeof pbx), 0xFBC6);
}

TEST(Fcs16, TableAgreesWithBitwiseAndGoodFramesEndAtResidue) {
  // The fixed seed gives the same 200 rounds on each run, so a failing round can be repeated.
  std::mt19937 rng(53);
  for (int round = 0; round < 200; ++round) {
    Bytes data(rng() % 64);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    const std::uint16_t fcs = Fcs16(data.data(), data.size());
    ASSERT_EQ(fcs, BitwiseFcs(data)) << "round " << round;
    // Low byte first, as on the wire. With these two bytes the modulo below cannot divide by zero,
    // even when the data was empty.
    data.push_back(static_cast<std::uint8_t>(fcs & 0xFF));
    data.push_back(static_cast<std::uint8_t>(fcs >> 8));
    ASSERT_EQ(FcsUpdate(sim::kFcsInit, data.data(), data.size()), sim::kFcsGood);
    // Any one flipped bit breaks it.
    data[rng() % data.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    ASSERT_NE(FcsUpdate(sim::kFcsInit, data.data(), data.size()), sim::kFcsGood);
  }
}

}  // namespace
}  // namespace vorn::test
