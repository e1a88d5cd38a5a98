#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/sim_event_loop.h"
#include "platform/worker_thread.h"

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

TEST(SimEventLoop, RunOneWaitsForTheNextTimerOrTheDeadline) {
  SimEventLoop loop(100);
  int ticks = 0;
  loop.SetTimer(1000, [&] { ++ticks; });
  EXPECT_FALSE(loop.RunOne(0));  // nothing due and no waiting allowed
  EXPECT_EQ(loop.TickCount(), 100u);
  EXPECT_FALSE(loop.RunOne(300));  // nothing within the wait: the clock jumps to the deadline
  EXPECT_EQ(loop.TickCount(), 400u);
  EXPECT_TRUE(loop.RunOne(5000));  // the timer is nearer than the deadline
  EXPECT_EQ(loop.TickCount(), 1100u);
  EXPECT_EQ(ticks, 1);
}

TEST(SimEventLoopDeathTest, DrivingTheLoopFromInsideACallbackEndsTheTest) {
  EXPECT_DEATH(
      {
        SimEventLoop loop(0);
        loop.SetTimer(10, [&] { loop.RunFor(50); });
        loop.RunFor(20);
      },
      "never nests");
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

TEST(SimEventLoop, WorkerSleepsOnVirtualTime) {
  SimEventLoop loop(0);
  std::atomic<bool> woke{false};
  WorkerThread worker(loop, [&] {
    loop.SleepOnWorker(500);
    woke = true;
  });
  loop.RunFor(499);
  EXPECT_FALSE(woke);
  // With nothing else to do, the loop moves the clock to the sleeper's end.
  loop.RunOne(10000);
  worker.Join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(loop.TickCount(), 500u);
}

// The clock never overtakes a worker between its steps, however slowly the
// worker runs: each of its sleeps starts at the virtual time the last one
// ended, so the times it sees are exact.
TEST(SimEventLoop, TheClockWaitsForARunningWorker) {
  SimEventLoop loop(0);
  std::vector<Tick> seen;
  WorkerThread worker(loop, [&] {
    for (int i = 0; i < 5; ++i) {
      // Busy in real time while the test thread tries to move the clock.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      seen.push_back(loop.TickCount());
      loop.SleepOnWorker(10);
    }
  });
  loop.SetTimer(1, [] {});  // the loop has plenty to do meanwhile
  loop.RunFor(200);
  worker.Join();
  EXPECT_EQ(seen, (std::vector<Tick>{0, 10, 20, 30, 40}));
}

// The loop thread cannot move the clock while it waits in a join: a worker
// asleep on virtual time, or one about to sleep, must end without it.
TEST(SimEventLoop, AJoinFromTheLoopThreadEndsTheWorkersSleeps) {
  SimEventLoop loop(0);
  std::atomic<bool> stop{false};
  std::atomic<int> sleeps{0};
  WorkerThread worker(loop, [&] {
    while (!stop.load()) {
      loop.SleepOnWorker(60000);
      ++sleeps;
    }
    // Sleeps after the join began return at once as well.
    for (int i = 0; i < 3; ++i) loop.SleepOnWorker(60000);
  });
  loop.RunFor(70000);
  ASSERT_EQ(sleeps.load(), 1);
  ASSERT_EQ(loop.SleepingWorkers(), 1u);
  stop = true;
  worker.Join();
  EXPECT_EQ(sleeps.load(), 2);
  EXPECT_EQ(loop.TickCount(), 70000u) << "the clock did not move for it";
  EXPECT_EQ(loop.SleepingWorkers(), 0u);

  // A later worker (its thread id may be the same) sleeps as usual.
  std::vector<Tick> seen;
  WorkerThread next(loop, [&] {
    loop.SleepOnWorker(10);
    seen.push_back(loop.TickCount());
  });
  loop.RunFor(100);
  next.Join();
  EXPECT_EQ(seen, (std::vector<Tick>{70010}));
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
