// The one contract of platform::EventLoop, held against both loops: the
// simulated one every other test runs on, and the Qt one the programs run on.
// A behaviour the tests rely on that the programs would not show (or the
// other way round) fails here.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/qt_event_loop.h"
#include "platform/sim_event_loop.h"
#include "platform/wait.h"
#include "platform/worker_thread.h"

namespace vorn::platform {
namespace {

QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "event_loop_contract_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// Time the loop runs for: virtual on the simulated loop, real on Qt's, where
// the limits are generous because the machine may be loaded.
struct SimDriver {
  SimEventLoop loop{0};
  bool RunUntil(const std::function<bool()>& pred, std::uint32_t ms) { return loop.RunUntil(pred, ms); }
  void RunFor(std::uint32_t ms) { loop.RunFor(ms); }
};

struct QtDriver {
  // The application first: the loop's notifiers need it.
  struct AppFirst {
    AppFirst() { App(); }
  } app;
  QtEventLoop loop;
  bool RunUntil(const std::function<bool()>& pred, std::uint32_t ms) { return loop.RunUntil(pred, ms); }
  void RunFor(std::uint32_t ms) {
    loop.RunUntil([] { return false; }, ms);
  }
};

std::int64_t ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

template <typename Driver>
class EventLoopContract : public ::testing::Test {
 protected:
  Driver driver;
  EventLoop& loop() { return driver.loop; }

  // Every callback of a test goes through this: it counts the callbacks
  // running at once, which the contract keeps at one.
  template <typename F>
  auto Counted(F f) {
    return [this, f = std::move(f)](auto&&... args) {
      ++depth;
      maxDepth = std::max(maxDepth, depth);
      f(std::forward<decltype(args)>(args)...);
      --depth;
    };
  }
  int depth = 0;
  int maxDepth = 0;
};

using Drivers = ::testing::Types<SimDriver, QtDriver>;
TYPED_TEST_SUITE(EventLoopContract, Drivers);

TYPED_TEST(EventLoopContract, TimersAreKnownByHandleAndStopWhenKilled) {
  EventLoop& loop = this->loop();
  int fast = 0;
  int slow = 0;
  int self = 0;
  const TimerHandle a = loop.SetTimer(10, this->Counted([&] { ++fast; }));
  const TimerHandle b = loop.SetTimer(40, this->Counted([&] { ++slow; }));
  TimerHandle c = 0;
  c = loop.SetTimer(5, this->Counted([&] {
    if (++self == 2) loop.KillTimer(c);  // from its own procedure
  }));
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  // Nothing runs inside SetTimer.
  EXPECT_EQ(fast + slow + self, 0);
  ASSERT_TRUE(this->driver.RunUntil([&] { return slow >= 2 && fast >= 4; }, 5000));
  EXPECT_GT(fast, slow);
  loop.KillTimer(a);
  loop.KillTimer(a);           // twice: nothing
  loop.KillTimer(a + b + c + 100);  // unknown: nothing
  const int fastAtKill = fast;
  const int slowAtKill = slow;
  ASSERT_TRUE(this->driver.RunUntil([&] { return slow >= slowAtKill + 2; }, 5000));
  EXPECT_EQ(fast, fastAtKill);
  EXPECT_EQ(self, 2);
  loop.KillTimer(b);
  EXPECT_EQ(this->maxDepth, 1);
}

// A deadline moved again and again never runs while it keeps moving, runs
// once its time has come, and keeps its handle through a pause.
TYPED_TEST(EventLoopContract, ARestartedTimerRunsAtItsNewTimeAndAPausedOneNotAtAll) {
  EventLoop& loop = this->loop();
  int runs = 0;
  Tick ranAt = 0;
  const TimerHandle t = loop.SetTimer(60, this->Counted([&] {
    ++runs;
    ranAt = loop.TickCount();
  }));
  int moves = 0;
  Tick lastMove = 0;
  const TimerHandle mover = loop.SetTimer(20, this->Counted([&] {
    if (++moves > 5) return;
    loop.RestartTimer(t, 60);  // always before it was due
    lastMove = loop.TickCount();
  }));
  ASSERT_TRUE(this->driver.RunUntil([&] { return runs == 1; }, 5000));
  loop.KillTimer(mover);
  EXPECT_GE(TicksSince(ranAt, lastMove), 60u);
  EXPECT_GE(moves, 5);

  loop.PauseTimer(t);
  loop.PauseTimer(t);  // twice: nothing
  this->driver.RunFor(150);
  EXPECT_EQ(runs, 1);
  const Tick restarted = loop.TickCount();
  loop.RestartTimer(t, 10);
  ASSERT_TRUE(this->driver.RunUntil([&] { return runs >= 3; }, 5000));  // its new period goes on
  EXPECT_GE(TicksSince(ranAt, restarted), 20u);
  loop.KillTimer(t);
  loop.RestartTimer(t, 10);  // killed: unknown, nothing
  loop.PauseTimer(t);
  const int atKill = runs;
  this->driver.RunFor(50);
  EXPECT_EQ(runs, atKill);
  EXPECT_EQ(this->maxDepth, 1);
}

// Whatever woke the loop, the checks follow it before the loop sleeps
// again, never inside a callback; a removed check runs no more.
TYPED_TEST(EventLoopContract, WakeChecksFollowEveryWake) {
  EventLoop& loop = this->loop();
  int timerRuns = 0;
  int postRuns = 0;
  std::vector<int> seenByChecks;  // the timer runs each check found
  bool checkInsideCallback = false;
  const WakeCheck check = loop.AddWakeCheck([&] {
    checkInsideCallback = checkInsideCallback || this->depth != 0;
    if (seenByChecks.empty() || seenByChecks.back() != timerRuns) seenByChecks.push_back(timerRuns);
  });
  const TimerHandle t = loop.SetTimer(30, this->Counted([&] { ++timerRuns; }));
  ASSERT_TRUE(this->driver.RunUntil([&] { return timerRuns == 4; }, 5000));
  this->driver.RunFor(5);
  // Every run of the timer, 30 ms apart, was followed by a check.
  for (int n = 1; n <= 4; ++n)
    EXPECT_NE(std::find(seenByChecks.begin(), seenByChecks.end(), n), seenByChecks.end()) << n;
  loop.KillTimer(t);
  // A posted call, from another thread, is a wake like any other.
  const std::size_t checksBefore = seenByChecks.size();
  std::thread other([&] { loop.Post(this->Counted([&] { ++postRuns, ++timerRuns; })); });
  other.join();
  ASSERT_TRUE(this->driver.RunUntil([&] { return seenByChecks.size() > checksBefore; }, 5000));
  EXPECT_EQ(postRuns, 1);
  EXPECT_EQ(seenByChecks.back(), timerRuns);
  loop.RemoveWakeCheck(check);
  const std::size_t atRemoval = seenByChecks.size();
  loop.Post([&] { ++timerRuns; });
  this->driver.RunFor(50);
  EXPECT_EQ(seenByChecks.size(), atRemoval);
  EXPECT_FALSE(checkInsideCallback);
  EXPECT_EQ(this->maxDepth, 1);
}

TYPED_TEST(EventLoopContract, PostsRunInOrderFromAnyThreadAndNeverInsideTheCaller) {
  EventLoop& loop = this->loop();
  std::vector<int> seen;
  bool onLoopThread = true;
  auto record = [&](int v) {
    return this->Counted([&, v] {
      onLoopThread = onLoopThread && loop.OnLoopThread();
      seen.push_back(v);
    });
  };
  loop.Post(record(1));
  std::thread other([&] {
    EXPECT_FALSE(loop.OnLoopThread());
    loop.Post(record(2));
    loop.Post(record(3));
  });
  other.join();
  bool insideTimer = false;
  bool postRanInside = false;
  TimerHandle t = 0;
  t = loop.SetTimer(1, this->Counted([&] {
    loop.KillTimer(t);
    insideTimer = true;
    loop.Post([&] { postRanInside = insideTimer; });
    loop.Post(record(4));
    insideTimer = false;
  }));
  EXPECT_TRUE(seen.empty());  // nothing runs inside Post
  ASSERT_TRUE(this->driver.RunUntil([&] { return seen.size() == 4; }, 5000));
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_FALSE(postRanInside);
  EXPECT_TRUE(onLoopThread);
  EXPECT_TRUE(loop.OnLoopThread());
  EXPECT_EQ(this->maxDepth, 1);
}

TYPED_TEST(EventLoopContract, DescriptorWatchesReportWhatWasAskedFor) {
  EventLoop& loop = this->loop();
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
  int reads = 0;
  int writes = 0;
  FdWatch w = 0;
  w = loop.WatchFd(sv[0], kFdRead | kFdWrite, this->Counted([&](unsigned ready) {
    if (ready & kFdRead) {
      char buf[16];
      if (::read(sv[0], buf, sizeof buf) > 0) ++reads;
    }
    if (ready & kFdWrite) {
      ++writes;
      loop.SetFdEvents(w, kFdRead);  // writable all the time: asked for once
    }
  }));
  ASSERT_TRUE(this->driver.RunUntil([&] { return writes == 1; }, 5000));
  EXPECT_EQ(reads, 0);
  ASSERT_EQ(::write(sv[1], "x", 1), 1);
  ASSERT_TRUE(this->driver.RunUntil([&] { return reads == 1; }, 5000));

  // Switched off, a readable descriptor is left alone; on again, served.
  loop.SetFdEvents(w, 0);
  ASSERT_EQ(::write(sv[1], "y", 1), 1);
  this->driver.RunFor(50);
  EXPECT_EQ(reads, 1);
  loop.SetFdEvents(w, kFdRead);
  ASSERT_TRUE(this->driver.RunUntil([&] { return reads == 2; }, 5000));
  EXPECT_EQ(writes, 1);

  // A callback may end its own watch.
  int lastReads = 0;
  const FdWatch w2 = loop.WatchFd(sv[0], kFdRead, this->Counted([&](unsigned) {
    char buf[16];
    if (::read(sv[0], buf, sizeof buf) > 0) ++lastReads;
  }));
  loop.UnwatchFd(w);
  ASSERT_EQ(::write(sv[1], "z", 1), 1);
  ASSERT_TRUE(this->driver.RunUntil([&] { return lastReads == 1; }, 5000));
  EXPECT_EQ(reads, 2);
  loop.UnwatchFd(w2);
  ::close(sv[0]);
  ::close(sv[1]);
  EXPECT_EQ(this->maxDepth, 1);
}

// Watches of several descriptors ready at once: a callback that ends another
// watch keeps it from being called, and a descriptor whose far end hung up
// is left alone while nothing is asked of it, without waking the loop.
TYPED_TEST(EventLoopContract, AnEndedWatchIsNotCalledAndAQuietHungUpDescriptorSleeps) {
  EventLoop& loop = this->loop();
  int a[2];
  int b[2];
  int c[2];
  for (int* sv : {a, b, c}) ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
  ASSERT_EQ(::write(a[1], "x", 1), 1);
  ASSERT_EQ(::write(b[1], "x", 1), 1);
  ::close(c[1]);  // hung up
  int aCalls = 0;
  int bCalls = 0;
  int cCalls = 0;
  FdWatch wb = 0;
  const FdWatch wa = loop.WatchFd(a[0], kFdRead, this->Counted([&](unsigned) {
    char buf[4];
    (void)::read(a[0], buf, sizeof buf);
    ++aCalls;
    if (wb) loop.UnwatchFd(wb);
    wb = 0;
  }));
  // Never reads, so it stays ready: served at most once before A ends it.
  wb = loop.WatchFd(b[0], kFdRead, this->Counted([&](unsigned) { ++bCalls; }));
  const FdWatch wc = loop.WatchFd(c[0], 0, this->Counted([&](unsigned) { ++cCalls; }));
  ASSERT_TRUE(this->driver.RunUntil([&] { return aCalls == 1; }, 5000));
  const int bAtEnd = bCalls;
  EXPECT_LE(bAtEnd, 1);
  const std::int64_t cpuBefore = ThreadCpuMs();
  this->driver.RunFor(300);
  EXPECT_LT(ThreadCpuMs() - cpuBefore, 100);  // a spin would burn it all
  EXPECT_EQ(bCalls, bAtEnd);
  EXPECT_EQ(cCalls, 0);
  EXPECT_EQ(aCalls, 1);
  loop.UnwatchFd(wa);
  loop.UnwatchFd(wc);
  for (int fd : {a[0], a[1], b[0], b[1], c[0]}) ::close(fd);
  EXPECT_EQ(this->maxDepth, 1);
}

TYPED_TEST(EventLoopContract, AnIdleLoopSleeps) {
  EventLoop& loop = this->loop();
  int ticks = 0;
  const TimerHandle t = loop.SetTimer(50, [&] { ++ticks; });
  const std::int64_t cpuBefore = ThreadCpuMs();
  this->driver.RunFor(400);
  const std::int64_t cpu = ThreadCpuMs() - cpuBefore;
  loop.KillTimer(t);
  EXPECT_GE(ticks, 3);
  EXPECT_LE(ticks, 8);
  // Spinning would burn the whole 400 ms.
  EXPECT_LT(cpu, 100);
}

TYPED_TEST(EventLoopContract, AWaitEndsOnItsConditionOnAWakeOrAtItsLimit) {
  EventLoop& loop = this->loop();
  using Step = Wait::Step;
  using Outcome = Wait::Outcome;
  std::vector<Outcome> outcomes;
  bool ready = false;
  int steps = 0;

  // The condition, made true by another callback, is seen at a poll.
  Wait a(loop);
  a.Start(
      5000, 10,
      [&] {
        ++steps;
        return ready ? Step::kSucceeded : Step::kPending;
      },
      [&](Outcome o) { outcomes.push_back(o); });
  EXPECT_EQ(steps, 0);  // nothing runs inside Start
  loop.Post([&] { ready = true; });
  ASSERT_TRUE(this->driver.RunUntil([&] { return !outcomes.empty(); }, 5000));
  EXPECT_EQ(outcomes.back(), Outcome::kSucceeded);
  EXPECT_FALSE(a.active());

  // A wake makes it look at once, long before its poll.
  Wait b(loop);
  const Tick bStart = loop.TickCount();
  Tick bEnd = 0;
  b.Start(
      20000, 10000, [] { return Step::kFailed; },
      [&](Outcome o) {
        outcomes.push_back(o);
        bEnd = loop.TickCount();
      });
  b.Wake();
  b.Wake();  // wakes before the step coalesce
  ASSERT_TRUE(this->driver.RunUntil([&] { return outcomes.size() == 2; }, 5000));
  EXPECT_EQ(outcomes.back(), Outcome::kFailed);
  EXPECT_LT(TicksSince(bEnd, bStart), 5000u);

  // Its limit, whatever the poll period.
  Wait c(loop);
  const Tick cStart = loop.TickCount();
  Tick cEnd = 0;
  c.Start(
      200, 1000, [] { return Step::kPending; },
      [&](Outcome o) {
        outcomes.push_back(o);
        cEnd = loop.TickCount();
      });
  ASSERT_TRUE(this->driver.RunUntil([&] { return outcomes.size() == 3; }, 5000));
  EXPECT_EQ(outcomes.back(), Outcome::kTimedOut);
  EXPECT_GE(TicksSince(cEnd, cStart), 200u);
  EXPECT_LT(TicksSince(cEnd, cStart), 1000u);
}

TYPED_TEST(EventLoopContract, ACancelledWaitNeverEndsAndDoneMayDestroyIt) {
  EventLoop& loop = this->loop();
  using Step = Wait::Step;
  bool cancelledDone = false;
  {
    auto w = std::make_unique<Wait>(loop);
    w->Start(
        1000, 10, [] { return Step::kPending; }, [&](Wait::Outcome) { cancelledDone = true; });
    w->Wake();  // a wake already posted must not reach a destroyed wait
  }
  Wait cancelled(loop);
  cancelled.Start(
      1000, 10, [] { return Step::kPending; }, [&](Wait::Outcome) { cancelledDone = true; });
  cancelled.Cancel();

  auto owned = std::make_unique<Wait>(loop);
  bool ownedDone = false;
  owned->Start(
      50, 10, [] { return Step::kSucceeded; },
      [&](Wait::Outcome) {
        owned.reset();
        ownedDone = true;
      });
  ASSERT_TRUE(this->driver.RunUntil([&] { return ownedDone; }, 5000));
  this->driver.RunFor(100);
  EXPECT_FALSE(cancelledDone);
  EXPECT_EQ(owned, nullptr);
}

TYPED_TEST(EventLoopContract, AWorkerSleepsOnTheLoopClockAndPostsBack) {
  EventLoop& loop = this->loop();
  std::atomic<bool> done{false};
  Tick slept = 0;
  bool ranOnLoop = false;
  WorkerThread worker(loop, [&] {
    const Tick before = loop.TickCount();
    loop.SleepOnWorker(30);
    slept = TicksSince(loop.TickCount(), before);
    loop.Post([&] {
      ranOnLoop = loop.OnLoopThread();
      done = true;
    });
  });
  ASSERT_TRUE(this->driver.RunUntil([&] { return done.load(); }, 5000));
  worker.Join();
  EXPECT_GE(slept, 30u);
  EXPECT_TRUE(ranOnLoop);
}

// A busy loop and a worker that posts one call after another, each carrying
// a block the worker has just written: the call must find it so, in order.
// Under the thread sanitizer this is the hand-over the deferred-reply thread
// makes with every confirmation.
TYPED_TEST(EventLoopContract, WhatAWorkerPostsArrivesWholeAndInOrderWhileTheLoopIsBusy) {
  EventLoop& loop = this->loop();
  constexpr int kPosts = 2000;
  std::vector<std::unique_ptr<int>> blocks(kPosts);
  std::vector<int> seen;
  bool whole = true;
  const TimerHandle busy = loop.SetTimer(1, [] {
    volatile int spin = 0;
    for (int i = 0; i < 20000; ++i) spin = spin + i;
  });
  WorkerThread worker(loop, [&] {
    for (int i = 0; i < kPosts; ++i) {
      blocks[static_cast<std::size_t>(i)] = std::make_unique<int>(i);
      int* block = blocks[static_cast<std::size_t>(i)].get();
      loop.Post([&, i, block] {
        whole = whole && *block == i;
        seen.push_back(i);
      });
      if (i % 100 == 99) loop.SleepOnWorker(1);
    }
  });
  ASSERT_TRUE(this->driver.RunUntil([&] { return seen.size() == kPosts; }, 20000));
  worker.Join();
  loop.KillTimer(busy);
  EXPECT_TRUE(whole);
  for (int i = 0; i < kPosts; ++i) ASSERT_EQ(seen[static_cast<std::size_t>(i)], i);
}

#ifndef NDEBUG
TEST(EventLoopDeathTest, GuiThreadOnlyCodeOnAnotherThreadEndsTheProgram) {
  EXPECT_DEATH(
      {
        SimEventLoop loop(0);
        std::thread([&] { loop.SetTimer(10, [] {}); }).join();
      },
      "GUI-thread-only");
}
#endif

}  // namespace
}  // namespace vorn::platform
