#pragma once
#include "pbx/screen.h"
#include "platform/event_loop.h"
#include "platform/qt_ui.h"
#include "platform/ui_trace.h"
#include "shell/alarm_log.h"
#include "shell/error_alarm.h"
#include "shell/main_window.h"

namespace vorn {

// The core's Screen on the real main window, with the error alarm and the
// UI trace. Every alarm report also goes to the log.
class QtScreen final : public Screen {
 public:
  QtScreen(platform::EventLoop& loop, MainWindow& window, platform::UiTrace& trace);

  void SetLamp(Lamp lamp, bool lit) override;
  void ShowMainWindowNormal() override;
  void HideMainWindow() override;
  void SetSerialPortField(const std::string& portName) override;
  void ShowErrorAlarm(const std::string& captionDetail, const std::string& text) override;
  void WithdrawErrorAlarm(const std::string& captionDetail, const std::string& text) override;
  void RefreshConnectionsDialog() override;
  void EndProgram(int exitCode) override;
  void MessageBox(const std::string& text, const std::string& caption, platform::MessageIcon icon,
                  std::function<void()> closed) override;
  void Beep(platform::BeepKind kind) override;

  ErrorAlarms& alarms() { return alarms_; }
  // What refreshes the open connections dialog.
  void SetConnectionsRefresher(std::function<void()> refresh) { refreshConnections_ = std::move(refresh); }

 private:
  MainWindow& window_;
  platform::UiTrace& trace_;
  platform::QtUi ui_;
  AlarmLog alarmLog_;
  ErrorAlarms alarms_;
  std::function<void()> refreshConnections_;
};

}  // namespace vorn
