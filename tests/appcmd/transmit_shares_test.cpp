#include <gtest/gtest.h>

#include <algorithm>

#include "appcmd/transmit_shares.h"
#include "tests/appcmd/command_fixture.h"

namespace vorn::test {
namespace {

// One application's commands may fill the transmit ring only up to its
// share; the rest wait in its socket, in order, and go as its frames leave.
// Every other application's command goes next, and nothing is refused or
// lost.
class TransmitSharesTest : public TwoApplicationsFixture {
 protected:
  // Many command frames in one write, as a flooding application sends them.
  void SendMany(TestClient& c, int n, std::uint8_t code, const Bytes& payload) {
    Bytes one(app_frame::kHeaderSize + payload.size());
    BuildAppFrame(one.data(), code, static_cast<std::uint16_t>(payload.size()), payload.data());
    Bytes all;
    for (int i = 0; i < n; ++i) all.insert(all.end(), one.begin(), one.end());
    c.Send(all);
  }
  std::size_t Holds(TestClient& c) { return core->pbx().tx.QueuedFor(ConnOf(c).connectionId).frames; }
};

TEST_F(TransmitSharesTest, AFloodHoldsItsShareAndTheOthersGoNext) {
  constexpr int kFlood = 600;
  SendMany(*a, kFlood, 0x27, {1});
  std::size_t most = 0;
  for (int ms = 0; ms < 100; ++ms) {
    Pump(1);
    most = std::max(most, Holds(*a));
  }
  // One command past the share at most.
  EXPECT_GT(most, 0u);
  EXPECT_LE(most, TransmitShares::kShareFrames + 1);

  const std::size_t before = PbxFrames().size();
  Send(*b, 0x27, {2});
  ASSERT_TRUE(loop.RunUntil(
      [&] {
        const auto f = PbxFrames();
        return std::find(f.begin() + static_cast<long>(before), f.end(), Key(2)) != f.end();
      },
      1000));
  const auto frames = PbxFrames();
  const auto at = std::find(frames.begin() + static_cast<long>(before), frames.end(), Key(2));
  EXPECT_LE(at - (frames.begin() + static_cast<long>(before)), static_cast<long>(TransmitShares::kShareFrames + 2));

  // The flood goes on to its end, whole and in order.
  ASSERT_TRUE(loop.RunUntil([&] { return PbxFrames().size() == kFlood + 1u; }, 60000));
  Pump(50);
  EXPECT_EQ(std::count(frames.begin(), frames.end(), Key(2)), 1);
  const auto all = PbxFrames();
  EXPECT_EQ(std::count(all.begin(), all.end(), Key(1)), kFlood);
  EXPECT_TRUE(StatusOf(Got(*a)).empty());
  EXPECT_TRUE(StatusOf(Got(*b)).empty());
  EXPECT_EQ(core->commands().shares().held(), 0);
}

// A command is never cut by the share: the frames of each dial stay
// together, while another application's keys go between the dials.
TEST_F(TransmitSharesTest, TheFramesOfOneCommandStayTogether) {
  constexpr int kDials = 20;
  constexpr int kKeys = 40;
  const std::string digits = "12345678901234567890";
  SendMany(*a, kDials, 0x25, Text(digits));
  SendMany(*b, kKeys, 0x27, {7});
  ASSERT_TRUE(loop.RunUntil([&] { return PbxFrames().size() == kDials * (1 + digits.size()) + kKeys; }, 60000));
  // Runs of a's second-channel keys between b's keys: whole dials only.
  std::vector<std::size_t> runs;
  std::size_t run = 0;
  for (const Bytes& f : PbxFrames()) {
    if (f[0] == 0x02) {
      ++run;
      continue;
    }
    EXPECT_EQ(f, Key(7));
    if (run != 0) runs.push_back(run);
    run = 0;
  }
  if (run != 0) runs.push_back(run);
  for (std::size_t r : runs) EXPECT_EQ(r % (1 + digits.size()), 0u) << r;
  EXPECT_GT(runs.size(), 1u);  // b's keys did not wait for all of a's dials
}

// A connection held back for its share goes on when its frames leave with
// the ring (a given-up frame); one that leaves while held is forgotten.
TEST_F(TransmitSharesTest, AHeldConnectionGoesOnAfterALinkResetAndIsForgottenWhenItLeaves) {
  const std::size_t from = peer.frames.size();
  // Frames written since `from`, each once (a retransmission repeats its sequence).
  const auto written = [&] {
    std::vector<int> seen;
    for (std::size_t i = from; i < peer.frames.size(); ++i)
      if (seen.empty() || seen.back() != peer.frames[i].sequence) seen.push_back(peer.frames[i].sequence);
    return seen.size();
  };
  peer.answer = [](const WirePeer::Frame&) { return Bytes{}; };
  SendMany(*a, 20, 0x27, {1});
  Pump(50);
  ASSERT_EQ(core->commands().shares().held(), 1);
  EXPECT_EQ(written(), 1u);
  Pump(7000);  // the first frame given up: the link reset empties the ring
  EXPECT_EQ(written(), 2u);  // a's next command went, and waits in its turn
  EXPECT_EQ(StatusOf(Got(*a)), std::vector<Frame>{});

  SendMany(*b, 20, 0x27, {2});
  Pump(50);
  ASSERT_EQ(core->commands().shares().held(), 2);
  b->Close();
  Pump(50);
  peer.answer = [](const WirePeer::Frame&) { return Bytes{0xFF}; };
  dev->Feed({0xFF});
  ASSERT_TRUE(loop.RunUntil([&] { return core->pbx().tx.IsEmpty() && core->commands().shares().held() == 0; }, 20000));
  Pump(50);
  EXPECT_TRUE(core->pbx().tx.IsEmpty());
}

}  // namespace
}  // namespace vorn::test
