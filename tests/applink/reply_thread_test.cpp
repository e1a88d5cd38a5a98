/*
 * Runs a ReplyThread on a simulated event loop, so the 100 ms between a hand-over and its answer
 * can be checked to the tick without real waiting. The fixture's callback stores each answer with
 * the time it came; a test hands over ids, advances the loop and reads that record.
 * HandOverReplyId gives 1 for an id taken and 0 for one refused, which happens after Stop and when
 * kMaxWaiting ids are queued.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "applink/reply_thread.h"
#include "platform/sim_event_loop.h"

namespace vorn::test {
namespace {

struct Answered {
  std::uint8_t id;
  std::uint32_t write;
  platform::Tick at;
  bool operator==(const Answered&) const = default;
};

class ReplyThreadTest : public ::testing::Test {
 protected:
  platform::SimEventLoop loop;
  std::vector<Answered> answered;
  ReplyThread thread{loop, [this](std::uint8_t id, std::uint32_t write) {
                       answered.push_back({id, write, loop.TickCount()});
                     }};
};

// Each hand-over is answered 100 ms after it, in order, however close the
// next one follows: none hides another.
TEST_F(ReplyThreadTest, EveryIdIsAnswered100MsAfterItsHandOverInOrder) {
  const platform::Tick t0 = loop.TickCount();
  ASSERT_EQ(thread.HandOverReplyId(5, 1), 1);
  loop.RunFor(30);
  ASSERT_EQ(thread.HandOverReplyId(6, 2), 1);
  ASSERT_EQ(thread.HandOverReplyId(5, 3), 1);
  // 30 + 69 = 99 ms after the first hand-over, one short of its answer.
  loop.RunFor(69);
  EXPECT_TRUE(answered.empty());
  loop.RunFor(200);
  EXPECT_EQ(answered, (std::vector<Answered>{{5, 1, t0 + 100}, {6, 2, t0 + 130}, {5, 3, t0 + 130}}));
  EXPECT_EQ(thread.waiting(), 0u);
  // The thread ended with its queue; the next hand-over starts another.
  answered.clear();
  ASSERT_EQ(thread.HandOverReplyId(7, 4), 1);
  loop.RunFor(150);
  EXPECT_EQ(answered.size(), 1u);
}

TEST_F(ReplyThreadTest, AStopInTheSleepEndsTheThreadAndAnswersNothing) {
  thread.HandOverReplyId(5, 1);
  loop.RunFor(50);
  thread.Stop();
  loop.RunFor(200);
  EXPECT_TRUE(answered.empty());
  EXPECT_EQ(thread.HandOverReplyId(6, 2), 0);
}

TEST_F(ReplyThreadTest, TheQueueIsBounded) {
  for (std::size_t i = 0; i < ReplyThread::kMaxWaiting; ++i) ASSERT_EQ(thread.HandOverReplyId(1, 1), 1);
  EXPECT_EQ(thread.HandOverReplyId(1, 2), 0);
  loop.RunFor(150);
  EXPECT_EQ(answered.size(), ReplyThread::kMaxWaiting);
}

}  // namespace
}  // namespace vorn::test
