#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "platform/sim_event_loop.h"

namespace vorn::platform {
namespace {

TEST(SimEventLoop, TimersFireOnTheirPeriodsOnlyAsTimeMoves) {
  SimEventLoop loop(0);
  std::vector<std::pair<int, Tick>> fired;
  loop.SetTimer(10, [&] { fired.push_back({10, loop.TickCount()}); });
  loop.SetTimer(25, [&] { fired.push_back({25, loop.TickCount()}); });
  loop.RunPending();
  EXPECT_TRUE(fired.empty());
  loop.RunFor(50);
  const std::vector<std::pair<int, Tick>> want = {{10, 10}, {10, 20}, {25, 25}, {10, 30}, {10, 40}, {10, 50}, {25, 50}};
  EXPECT_EQ(fired, want);
}

TEST(SimEventLoop, KilledTimerStopsEvenFromItsOwnProcedure) {
  SimEventLoop loop(0);
  int runs = 0;
  TimerHandle h = 0;
  h = loop.SetTimer(5, [&] {
    if (++runs == 3) loop.KillTimer(h);
  });
  loop.RunFor(100);
  EXPECT_EQ(runs, 3);
  EXPECT_FALSE(loop.TimerRunning(h));
}

TEST(SimEventLoop, PumpOneWaitsForTheNextTimerOrTheDeadline) {
  SimEventLoop loop(100);
  int ticks = 0;
  loop.SetTimer(1000, [&] { ++ticks; });
  EXPECT_FALSE(loop.PumpOne(0));  // nothing due and no waiting allowed
  EXPECT_EQ(loop.TickCount(), 100u);
  EXPECT_FALSE(loop.PumpOne(300));  // nothing within the wait: the clock jumps to the deadline
  EXPECT_EQ(loop.TickCount(), 400u);
  EXPECT_TRUE(loop.PumpOne(5000));  // the timer is nearer than the deadline
  EXPECT_EQ(loop.TickCount(), 1100u);
  EXPECT_EQ(ticks, 1);
}

TEST(SimEventLoop, NestedPumpingRunsOtherTimersInsideAProcedure) {
  SimEventLoop loop(0);
  int fast = 0;
  bool inside = false;
  int fastInside = 0;
  loop.SetTimer(10, [&] {
    ++fast;
    if (inside) ++fastInside;
  });
  TimerHandle slow = loop.SetTimer(100, [&] {
    if (inside) return;  // the procedure guards itself, as the server's do
    inside = true;
    PumpUntil(loop, 50, [] { return false; });
    inside = false;
  });
  loop.RunFor(100);
  EXPECT_TRUE(loop.TimerRunning(slow));
  EXPECT_GE(fastInside, 4);
  EXPECT_GE(loop.TickCount(), 150u);
}

TEST(SimEventLoop, TickCountWrapsAndDifferencesStayRight) {
  SimEventLoop loop(0xFFFFFF00u);
  const Tick start = loop.TickCount();
  int fired = 0;
  loop.SetTimer(100, [&] { ++fired; });
  loop.RunFor(1000);
  EXPECT_LT(loop.TickCount(), start);  // wrapped
  EXPECT_EQ(TicksSince(loop.TickCount(), start), 1000u);
  EXPECT_FALSE(LimitPassed(loop.TickCount(), start, 1000));
  EXPECT_TRUE(LimitPassed(loop.TickCount(), start, 999));
  EXPECT_EQ(fired, 10);
}

TEST(SimEventLoop, PostedCallsFromOtherThreadsRunInOrder) {
  SimEventLoop loop(0);
  std::vector<int> seen;
  std::thread t([&] {
    for (int i = 0; i < 5; ++i) loop.Post([&seen, i] { seen.push_back(i); });
  });
  t.join();
  loop.RunPending();
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(SimEventLoop, WorkerSleepsOnVirtualTime) {
  SimEventLoop loop(0);
  std::atomic<bool> woke{false};
  std::thread worker([&] {
    loop.SleepOnWorker(500);
    woke = true;
  });
  while (loop.SleepingWorkers() == 0) std::this_thread::yield();
  loop.RunFor(499);
  EXPECT_FALSE(woke);
  // With nothing else to do, the loop moves the clock to the sleeper's end.
  loop.PumpOne(10000);
  worker.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(loop.TickCount(), 500u);
}

TEST(SimEventLoop, WatchedDescriptorsAreServedWithoutWaiting) {
  SimEventLoop loop(0);
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  int reads = 0;
  const FdWatch w = loop.WatchFd(sv[0], kFdRead, [&](unsigned ready) {
    char buf[16];
    if (ready & kFdRead) reads += ::read(sv[0], buf, sizeof buf) > 0;
  });
  loop.RunPending();
  EXPECT_EQ(reads, 0);
  ASSERT_EQ(::write(sv[1], "x", 1), 1);
  loop.RunPending();
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(loop.TickCount(), 0u);
  loop.UnwatchFd(w);
  ::close(sv[0]);
  ::close(sv[1]);
}

}  // namespace
}  // namespace vorn::platform
