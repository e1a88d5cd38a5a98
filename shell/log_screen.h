#pragma once
#include <array>
#include <cstdint>

#include "pbx/screen.h"
#include "platform/event_loop.h"
#include "platform/ui_trace.h"
#include "shell/alarm_log.h"

namespace vorn {

// The Screen of a server without a display: what the main window would
// show goes to the log (and to the UI trace, as with a window). Message
// boxes are logged and count as closed at once, as nobody can press OK.
//
// Lamps: Ok is logged on every change. Rx and Tx follow the traffic and are
// not logged. Erro blinks once a second while the PBX link is down, so only
// the first lighting after a quiet spell is logged (and a steady dark after
// blinking, found by one deadline that every lighting moves).
class LogScreen final : public Screen {
 public:
  LogScreen(platform::EventLoop& loop, platform::UiTrace& trace);
  ~LogScreen() override;

  void SetLamp(Lamp lamp, bool lit) override;
  // Without a trace only Ok and Erro reach anyone, in the log.
  bool ShowsLamps() const override { return trace_.active(); }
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

  // Longer than the blink's dark phase: a blink is never taken for the end
  // of one.
  static constexpr std::uint32_t kErroQuietMs = 2500;

 private:
  void CheckErroQuiet();

  platform::EventLoop& loop_;
  platform::UiTrace& trace_;
  AlarmLog alarmLog_;
  std::array<int, 4> lit_{-1, -1, -1, -1};
  std::uint32_t erroLastLit_ = 0;
  bool erroBlinking_ = false;
  platform::TimerHandle erroTimer_ = 0;
};

}  // namespace vorn
