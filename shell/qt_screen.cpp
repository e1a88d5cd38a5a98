#include "shell/qt_screen.h"

#include <cstdlib>

#include "platform/log.h"
#include "shell/alarm_window.h"

namespace vorn {

QtScreen::QtScreen(platform::EventLoop& loop, MainWindow& window, platform::UiTrace& trace)
    : window_(window),
      trace_(trace),
      ui_(trace),
      alarmLog_(loop),
      alarms_(loop, ui_, [this]() -> std::unique_ptr<AlarmView> {
        return std::make_unique<AlarmWindow>(trace_, [this] { alarms_.CloseAlarm(); });
      }) {}

void QtScreen::SetLamp(Lamp lamp, bool lit) { window_.SetLamp(lamp, lit); }
void QtScreen::ShowMainWindowNormal() { window_.ShowNormalAndFocus(); }
void QtScreen::HideMainWindow() { window_.HideToTray(); }
void QtScreen::SetSerialPortField(const std::string& portName) { window_.SetSerialPortField(portName); }

void QtScreen::ShowErrorAlarm(const std::string& captionDetail, const std::string& text) {
  // Logged apart from alarms_, which drops a report while an alarm is open.
  alarmLog_.Report(captionDetail, text);
  alarms_.ShowErrorAlarm(captionDetail, text);
}

void QtScreen::WithdrawErrorAlarm(const std::string& captionDetail, const std::string& text) {
  alarms_.WithdrawAlarm(captionDetail, text);
}

void QtScreen::RefreshConnectionsDialog() {
  // Empty until SetConnectionsRefresher is called; a refresh before that does nothing.
  if (refreshConnections_) refreshConnections_();
}

void QtScreen::EndProgram(int exitCode) {
  platform::LogNotice("ending at once, exit code " + std::to_string(exitCode));
  // _Exit runs no destructors, so the window's own would not take the tray icon down.
  window_.RemoveTrayIcon();
  trace_.Event("exit", {{"code", exitCode}});
  std::_Exit(exitCode);
}

void QtScreen::MessageBox(const std::string& text, const std::string& caption, platform::MessageIcon icon,
                          std::function<void()> closed) {
  const bool stop = icon == platform::MessageIcon::kStop || icon == platform::MessageIcon::kExclamation;
  platform::Log(stop ? platform::LogPriority::kError : platform::LogPriority::kNotice, caption + ": " + text);
  ui_.MessageBox(text, caption, icon, std::move(closed));
}

void QtScreen::Beep(platform::BeepKind kind) { ui_.Beep(kind); }

}  // namespace vorn
