#include <gtest/gtest.h>

#include "tests/appcmd/command_fixture.h"

namespace vorn::test {
namespace {

// A command whose frame the full transmit ring refused is answered with
// status 7 (not delivered), to its own application only; the others, and
// the same application's commands once there is room again, hear nothing.
class RefusedFramesTest : public TwoApplicationsFixture {
 protected:
  // The PBX stops answering and the ring fills up to its last byte.
  void FillRing() {
    peer.answer = [](const WirePeer::Frame&) { return Bytes{}; };
    const Bytes big(1506, 0x11);
    TransmitQueue& tx = core->pbx().tx;
    while (tx.EnqueuePbxFrame(big.data(), big.size()) == 1) {
    }
    while (tx.SendPbxKey(1) == 1) {
    }
  }
};

TEST_F(RefusedFramesTest, OnlyTheSenderOfTheRefusedCommandHears) {
  FillRing();
  Send(*a, 0x20);  // a key of the operator terminal
  Pump(20);
  EXPECT_EQ(StatusOf(Got(*a)), (std::vector<Frame>{{msg::kStatus, {status::kRequestRefused}}}));
  EXPECT_TRUE(StatusOf(Got(*b)).empty());

  // A query needs no frame: nothing refused, nothing said.
  Forget(*a);
  Send(*a, 0x01, {5});
  Pump(20);
  EXPECT_TRUE(StatusOf(Got(*a)).empty());

  // The PBX answers again and the ring empties: the command goes through.
  peer.answer = [](const WirePeer::Frame&) { return Bytes{0xFF}; };
  ASSERT_TRUE(loop.RunUntil([&] { return core->pbx().tx.IsEmpty(); }, 60000));
  Pump(20);
  Forget(*a);
  Forget(*b);
  Send(*b, 0x20);
  Pump(50);
  EXPECT_TRUE(StatusOf(Got(*b)).empty());
  EXPECT_TRUE(StatusOf(Got(*a)).empty());
}

// The answer digit goes out when the wait ends, long after the command's
// dispatch: its refusal still reaches the application that asked.
TEST_F(RefusedFramesTest, AKeyRefusedAtTheEndOfAnAnswerWaitIsTold) {
  m().SetExtensionState(m().ownExtension, 0x40, 5);  // ringing
  Send(*a, 0x29);
  Pump(20);
  ASSERT_EQ(core->commands().calls().answerWaits(), 1u);
  FillRing();
  Forget(*a);
  m().SetExtensionState(m().ownExtension, 0x83, 5);  // answered meanwhile
  Pump(50);
  EXPECT_EQ(core->commands().calls().answerWaits(), 0u);
  EXPECT_EQ(StatusOf(Got(*a)), (std::vector<Frame>{{msg::kStatus, {status::kRequestRefused}}}));
  EXPECT_TRUE(StatusOf(Got(*b)).empty());
}

}  // namespace
}  // namespace vorn::test
