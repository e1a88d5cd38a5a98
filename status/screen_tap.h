#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "pbx/screen.h"
#include "platform/local_clock.h"

namespace vorn {

// The screen the core draws on, seen on its way: every call goes on to the
// real screen (the main window, or the log), and the tap keeps what the
// status page shows of it, the four lamps, the serial port's name and the
// last alarms reported (also those the one-window rule keeps off the
// screen), and tells `changed` when any of it changes. GUI thread only.
class ScreenTap final : public Screen {
 public:
  static constexpr int kAlarms = 10;
  // A report that repeats the one before (a missing port, every second)
  // is counted on it instead of filling the list.
  struct Alarm {
    std::int64_t firstMs = 0;  // when it was reported, on the injectable clock
    std::int64_t lastMs = 0;
    int times = 0;
    std::string captionDetail;
    std::string text;
  };

  ScreenTap(Screen& screen, platform::LocalClock& clock) : screen_(screen), clock_(clock) {}

  void SetChanged(std::function<void()> changed) { changed_ = std::move(changed); }
  // Whether a page follows the lamps just now: the Rx lamp's going dark
  // after a read costs a wake of its own, worth it only while someone looks.
  void SetWatched(std::function<bool()> watched) { watched_ = std::move(watched); }

  bool lamp(Lamp l) const { return lamps_[static_cast<std::size_t>(l)]; }
  const std::string& serialPortField() const { return portName_; }
  // The alarms kept, the newest first.
  int alarmCount() const { return alarmCount_; }
  const Alarm& alarm(int newest) const;

  // Screen.
  void MessageBox(const std::string& text, const std::string& caption, platform::MessageIcon icon,
                  std::function<void()> closed) override;
  void Beep(platform::BeepKind kind) override { screen_.Beep(kind); }
  bool ShowsLamps() const override { return screen_.ShowsLamps() || (watched_ && watched_()); }
  void SetLamp(Lamp lamp, bool lit) override;
  void ShowMainWindowNormal() override { screen_.ShowMainWindowNormal(); }
  void HideMainWindow() override { screen_.HideMainWindow(); }
  void SetSerialPortField(const std::string& portName) override;
  void ShowErrorAlarm(const std::string& captionDetail, const std::string& text) override;
  void WithdrawErrorAlarm(const std::string& captionDetail, const std::string& text) override {
    screen_.WithdrawErrorAlarm(captionDetail, text);
  }
  void RefreshConnectionsDialog() override;
  void EndProgram(int exitCode) override { screen_.EndProgram(exitCode); }

 private:
  void Changed() const {
    if (changed_) changed_();
  }

  Screen& screen_;
  platform::LocalClock& clock_;
  std::function<void()> changed_;
  std::function<bool()> watched_;
  std::array<bool, 4> lamps_{};
  std::string portName_;
  std::array<Alarm, kAlarms> alarms_{};  // a ring, the newest at next_ - 1
  int next_ = 0;
  int alarmCount_ = 0;
};

}  // namespace vorn
