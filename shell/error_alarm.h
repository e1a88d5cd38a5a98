#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/event_loop.h"
#include "platform/ui.h"

namespace vorn {

// The window of one alarm: caption, centred text, OK. The shell draws it;
// tests fake it. Closing it (OK, Escape, close box) must call back
// ErrorAlarms::CloseAlarm.
class AlarmView {
 public:
  virtual ~AlarmView() = default;
  virtual void Open(const std::string& caption, const std::string& text) = 0;
};

// One open alarm: what it shows and its beep timer.
struct ErrorAlarm {
  std::string captionDetail;
  std::string text;
  std::string caption;  // room for 80 characters
  platform::TimerHandle beepTimer = 0;
  std::unique_ptr<AlarmView> view;
};

// The operator hears about failures through at most one alarm at a time: a
// report while one is open is dropped (the caller's own action still
// happens). An open alarm beeps with the stop sound at once and every 5 s
// until it is closed.
class ErrorAlarms {
 public:
  using ViewFactory = std::function<std::unique_ptr<AlarmView>()>;

  ErrorAlarms(platform::EventLoop& loop, platform::Ui& ui, ViewFactory makeView);
  ~ErrorAlarms();

  void ShowErrorAlarm(const std::string& captionDetail, const std::string& text);
  // OK, Escape or a close request on the open alarm.
  void CloseAlarm();
  // Closes the open alarm if it was raised with exactly this report, whose
  // cause has gone; an alarm about anything else stays for the operator.
  void WithdrawAlarm(const std::string& captionDetail, const std::string& text);

  bool open() const { return alarm_ != nullptr; }
  bool alarmShowing() const { return alarmShowing_; }
  const ErrorAlarm* alarm() const { return alarm_.get(); }

  static constexpr std::uint32_t kBeepPeriodMs = 5000;
  static constexpr std::size_t kCaptionRoom = 80;

 private:
  void OpenWindow();

  platform::EventLoop& loop_;
  platform::Ui& ui_;
  ViewFactory makeView_;
  std::unique_ptr<ErrorAlarm> alarm_;
  bool alarmShowing_ = false;
};

}  // namespace vorn
