#pragma once
#include <QTimer>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/event_loop.h"

class QSocketNotifier;

namespace vorn::platform {

// The programs' message loop: Qt's event dispatcher on the GUI thread.
// Descriptor watches live in one epoll set of our own, which Qt sees as a
// single descriptor: with a hundred connections, a wake-up of the loop (a
// frame of the PBX, a drain tick) does not scan every socket, and arming or
// disarming a watch is one system call, not a notifier rebuilt. The wake
// checks run on the dispatcher's aboutToBlock, before every wait.
// The tick count is CLOCK_MONOTONIC in milliseconds; VORN_TICK_START moves its
// starting value (to run a server across the 32-bit wrap, for instance).
//
// Posted calls wait in a queue of our own under a mutex, and an eventfd
// watched by the loop says that there are some: the hand-over from a worker
// thread is a plain lock and unlock, which ThreadSanitizer sees, where a
// queued call through Qt's own machinery (not built for it) read as a race.
class QtEventLoop final : public EventLoop {
 public:
  QtEventLoop();
  ~QtEventLoop() override;

  Tick TickCount() const override;
  TimerHandle SetTimer(std::uint32_t periodMs, std::function<void()> proc) override;
  void KillTimer(TimerHandle handle) override;
  void RestartTimer(TimerHandle handle, std::uint32_t periodMs) override;
  void PauseTimer(TimerHandle handle) override;
  WakeCheck AddWakeCheck(std::function<void()> check) override;
  void RemoveWakeCheck(WakeCheck check) override;
  void Post(std::function<void()> fn) override;
  FdWatch WatchFd(int fd, unsigned events, std::function<void(unsigned)> callback) override;
  void SetFdEvents(FdWatch watch, unsigned events) override;
  void UnwatchFd(FdWatch watch) override;
  bool OnLoopThread() const override { return std::this_thread::get_id() == loopThread_; }
  void SleepOnWorker(std::uint32_t ms) override;
  void WorkerStarting() override {}
  void WorkerEnded() override {}
  // A real sleep ends by itself within its period.
  void EndSleepsOf(std::thread::id) override {}

  // Drives Qt's loop from the top level until `pred` holds or `maxMs` have
  // passed: what QApplication::exec is to the programs, for the platform's own
  // tests. Called from inside a callback it ends the program, since the loop
  // never nests.
  bool RunUntil(const std::function<bool()>& pred, std::uint32_t maxMs);

 private:
  struct FdEntry {
    int fd;
    unsigned events;
    std::shared_ptr<std::function<void(unsigned)>> callback;
  };
  // Tells the epoll set what the watches of `fd` together ask for.
  void ApplyInterest(int fd);
  // The epoll set has ready descriptors: serve them, one callback at a time.
  void ServeReady();
  // The eventfd says calls were posted: run them in the order posted.
  void RunPosted();
  void RunTimer(int qtId);
  void RunWakeChecks();

  // Timers run on one object's timerEvent: lighter than a QTimer and its
  // signal for each, which counts with a 1 ms drain.
  class TimerHost : public QObject {
   public:
    explicit TimerHost(QtEventLoop& loop) : loop_(loop) {}
    void timerEvent(QTimerEvent* event) override;

   private:
    QtEventLoop& loop_;
  };

  // Qt's timer id -> our handle. A restart moves the entry to the new id
  // and a pause keeps it aside, so a deadline moved at every frame costs no
  // allocation of ours.
  using TimerIds = std::map<int, TimerHandle>;
  struct TimerEntry {
    int qtId = 0;  // 0 while paused
    TimerIds::node_type parked;  // the id entry while paused
    std::shared_ptr<std::function<void()>> proc;
  };

  const std::thread::id loopThread_;
  int depth_ = 0;  // callbacks of ours now running
  std::int64_t startMs_;
  Tick tickStart_;
  TimerHost timerHost_;
  std::map<TimerHandle, TimerEntry> timers_;
  TimerIds timerIds_;
  TimerHandle nextTimer_ = 1;
  std::map<WakeCheck, std::shared_ptr<std::function<void()>>> wakeChecks_;
  WakeCheck nextWakeCheck_ = 1;
  bool wakeChecksConnected_ = false;
  std::map<FdWatch, FdEntry> watches_;
  std::map<int, std::vector<FdWatch>> watchesOfFd_;
  std::map<int, unsigned> registered_;  // fd -> events the epoll set has for it
  FdWatch nextWatch_ = 1;
  int epollFd_ = -1;
  std::unique_ptr<QSocketNotifier> epollNotifier_;
  std::mutex postedMu_;
  std::deque<std::function<void()>> posted_;  // guarded by postedMu_
  int postedFd_ = -1;                         // eventfd
  std::unique_ptr<QSocketNotifier> postedNotifier_;
  QTimer deadline_;
};

}  // namespace vorn::platform
