/*
 * Tests the search for a PBX on a serial port from the bottom up: the byte parser on hand-built
 * frames, the probe on a fake port with simulated time, and the listing of ports. The probe tests
 * hand their answers to the device from its write hook, then run the loop until an outcome is
 * recorded or a time limit passes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "install/probe_parser.h"
#include "install/serial_probe.h"
#include "pbx/crc16.h"
#include "platform/sim_event_loop.h"
#include "tests/support/fake_serial_device.h"

namespace vorn::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A PBX frame: 0x7E, header, length (LE), data, FCS (X-25, low byte first).
Bytes Frame(std::uint8_t header, const Bytes& data) {
  // The length counts the data alone: {27, 1, 2} with header 0xFF gives FF 03 00 1B 01 02.
  Bytes body{header, static_cast<std::uint8_t>(data.size() & 0xFF), static_cast<std::uint8_t>(data.size() >> 8)};
  body.insert(body.end(), data.begin(), data.end());
  // The check sequence covers header, length and data, but not the leading 0x7E.
  const std::uint16_t fcs = Crc16X25(body.data(), body.size());
  Bytes out(1 + body.size() + 2);
  out[0] = 0x7E;
  std::copy(body.begin(), body.end(), out.begin() + 1);
  out[1 + body.size()] = static_cast<std::uint8_t>(fcs & 0xFF);
  out[2 + body.size()] = static_cast<std::uint8_t>(fcs >> 8);
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct ParserCase {
  const char* what;
  Bytes input;
  bool frameStart;
  bool frame;
};

TEST(ProbeParser, AcceptsOnlyGoodFramesHeaded0xFF) {
  Bytes badFcs = Frame(0xFF, {27, 1, 2});
  badFcs.back() ^= 0x01;
  // The low byte comes first, so E2 05 is 0x05E2, one more than the longest length accepted.
  Bytes overlong{0x7E, 0xFF, 0xE2, 0x05};  // 1506
  // frameStart needs only 0x7E followed by 0xFF, while frame also needs a valid length and check
  // sequence. In the last row the 1508 bytes would be 1506 of data and 2 of check sequence, and
  // still make no frame.
  const std::vector<ParserCase> cases = {
      {"a keepalive of an uninitialized PBX", Frame(0xFF, {27, 0, 0, 0}), true, true},
      {"an initialized PBX's header", Frame(0x11, {27, 0, 0, 0}), false, false},
      {"garbage before the frame", Cat({{0x00, 0x12, 0xFF}, Frame(0xFF, {18})}), true, true},
      {"a second 0x7E keeps the frame start", Cat({{0x7E}, Frame(0xFF, {18})}), true, true},
      {"a bad check sequence", badFcs, true, false},
      {"a frame without data", Frame(0xFF, {}), true, true},
      {"the longest frame", Frame(0xFF, Bytes(1505, 0xAA)), true, true},
      {"a length of 1506 waits for the next 0x7E", Cat({overlong, Bytes(10, 0), Frame(0xFF, {1})}), true, true},
      {"a length of 1506 alone", Cat({overlong, Bytes(1508, 0)}), true, false},
  };
  for (const ParserCase& c : cases) {
    // A new parser for each row, since both flags stay set once they have been raised.
    install::ProbeParser p;
    for (std::uint8_t b : c.input) p.Feed(b);
    EXPECT_EQ(p.frameStart(), c.frameStart) << c.what;
    EXPECT_EQ(p.frame(), c.frame) << c.what;
  }
}

class SerialProbeTest : public ::testing::Test {
 protected:
  platform::SimEventLoop loop;
  FakeSerialDevice device;
  install::SerialProbe probe{loop, device};
  // A vector rather than a single value, so that an outcome reported twice fails the size checks.
  std::vector<install::SerialProbe::Outcome> outcomes;
  void Start() {
    probe.Start("COM1", [this](install::SerialProbe::Outcome o) { outcomes.push_back(o); });
  }
};

TEST_F(SerialProbeTest, NoAnswerUsesTwentyWindowsThenFails) {
  Start();
  EXPECT_TRUE(outcomes.empty());  // never inside Start
  loop.RunUntil([&] { return !outcomes.empty(); }, 20000);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0], install::SerialProbe::Outcome::kNoAnswer);
  EXPECT_EQ(probe.windowsUsed(), 20);
  // Without a frame start every window sends a full run of 600 bytes, 12000 in all.
  EXPECT_EQ(device.written.size(), 20u * 600u);
  EXPECT_FALSE(device.IsOpen());
  EXPECT_EQ(device.applied.baudRate, 19200u);
  EXPECT_EQ(device.Count("setup 4096 4096"), 1);
}

TEST_F(SerialProbeTest, AfterAFrameStartOnlySingleBytesWithShortWindows) {
  // The PBX answers the first run with a broken frame, later runs with nothing.
  Bytes broken = Frame(0xFF, {27, 5});
  // Damages only the check sequence: the start is still recognised, the frame is not.
  broken.back() ^= 0xFF;
  bool first = true;
  device.onWrite = [&](const std::uint8_t*, int) {
    if (first) device.Feed(broken);
    first = false;
  };
  const platform::Tick t0 = loop.TickCount();
  Start();
  loop.RunUntil([&] { return !outcomes.empty(); }, 20000);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0], install::SerialProbe::Outcome::kNoAnswer);
  // The full first run, then one byte in each of the 19 windows left: 619 bytes.
  EXPECT_EQ(device.written.size(), 600u + 19u);
  const platform::Tick took = loop.TickCount() - t0;
  // One window of 500 ms and 19 of 100 ms make 2400 ms. The upper limit allows 20 ms more for each
  // of the 20 windows, 2800 ms.
  EXPECT_GE(took, 500u + 19u * 100u);
  EXPECT_LT(took, 500u + 19u * 100u + 20u * 20u);
}

TEST_F(SerialProbeTest, AGoodFrameSucceedsAndClosesThePort) {
  // Answers every write, so the first window is already enough.
  device.onWrite = [&](const std::uint8_t*, int) { device.Feed(Frame(0xFF, {27, 0, 0})); };
  Start();
  loop.RunUntil([&] { return !outcomes.empty(); }, 20000);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0], install::SerialProbe::Outcome::kAnswered);
  EXPECT_EQ(probe.windowsUsed(), 1);
  EXPECT_FALSE(device.IsOpen());
}

TEST_F(SerialProbeTest, APortThatDoesNotOpenOrConfigureStops) {
  device.openErrors["COM1"] = 16;
  Start();
  loop.RunUntil([&] { return !outcomes.empty(); }, 1000);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0], install::SerialProbe::Outcome::kNotOpened);
  // Now the port opens and its configuration fails instead. The outcome is the same, but this time
  // there is an open port that has to be closed again.
  device.openErrors.clear();
  device.setStateError = 5;
  outcomes.clear();
  Start();
  loop.RunUntil([&] { return !outcomes.empty(); }, 1000);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0], install::SerialProbe::Outcome::kNotOpened);
  EXPECT_FALSE(device.IsOpen());
  EXPECT_TRUE(device.written.empty());
}

TEST(PortList, ListsThePortsThatOpenUpToCom9) {
  FakeSerialDevice device;
  for (int n = 1; n <= 9; ++n)
    if (n != 2 && n != 5) device.openErrors["COM" + std::to_string(n)] = 2;
  EXPECT_EQ(install::ListSerialPorts(device), (std::vector<std::string>{"COM2", "COM5"}));
  // COM10 has no error set, so it would have been listed had it been tried.
  EXPECT_EQ(device.Count("open COM10"), 0);
  EXPECT_FALSE(device.IsOpen());
}

}  // namespace
}  // namespace vorn::test
