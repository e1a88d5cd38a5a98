#pragma once
#include <QTimer>

#include <map>
#include <memory>

#include "platform/event_loop.h"

class QSocketNotifier;

namespace vorn::platform {

// The programs' message loop: Qt's event dispatcher on the GUI thread.
// The tick count is CLOCK_MONOTONIC in milliseconds; VORN_TICK_START moves its
// starting value (to run a server across the 32-bit wrap, for instance).
class QtEventLoop final : public EventLoop {
 public:
  QtEventLoop();
  ~QtEventLoop() override;

  Tick TickCount() const override;
  TimerHandle SetTimer(std::uint32_t periodMs, std::function<void()> proc) override;
  void KillTimer(TimerHandle handle) override;
  bool PumpOne(std::uint32_t maxWaitMs) override;
  void Post(std::function<void()> fn) override;
  FdWatch WatchFd(int fd, unsigned events, std::function<void(unsigned)> callback) override;
  void SetFdEvents(FdWatch watch, unsigned events) override;
  void UnwatchFd(FdWatch watch) override;
  void SleepOnWorker(std::uint32_t ms) override;

 private:
  struct FdEntry {
    std::unique_ptr<QSocketNotifier> read;
    std::unique_ptr<QSocketNotifier> write;
    std::shared_ptr<std::function<void(unsigned)>> callback;
  };

  // Timers run on one object's timerEvent: lighter than a QTimer and its
  // signal for each, which counts with a 10 ms and a 1 ms timer.
  class TimerHost : public QObject {
   public:
    void timerEvent(QTimerEvent* event) override;
    std::map<int, std::shared_ptr<std::function<void()>>> procs;  // by Qt's timer id
  };

  std::int64_t startMs_;
  Tick tickStart_;
  TimerHost timerHost_;
  std::map<TimerHandle, int> timers_;  // our handle -> Qt's timer id
  TimerHandle nextTimer_ = 1;
  std::map<FdWatch, FdEntry> watches_;
  FdWatch nextWatch_ = 1;
  QTimer deadline_;
};

}  // namespace vorn::platform
