#pragma once
#include <functional>
#include <string>
#include <vector>

#include "pbx/screen.h"

namespace vorn::test {

// Records what the core shows, in order, as short lines such as
// "lamp Tx 1", "alarm Porta Serial|text", "msgbox Flag3|Invasão de memória",
// "beep question", "window normal", "window hidden", "field COM1",
// "connections", "end 0".
class FakeScreen : public Screen {
 public:
  void SetLamp(Lamp lamp, bool lit) override;
  bool ShowsLamps() const override { return showsLamps; }
  void ShowMainWindowNormal() override;
  void HideMainWindow() override;
  void SetSerialPortField(const std::string& portName) override;
  void ShowErrorAlarm(const std::string& captionDetail, const std::string& text) override;
  // Recorded as "withdraw caption|text".
  void WithdrawErrorAlarm(const std::string& captionDetail, const std::string& text) override;
  void RefreshConnectionsDialog() override;
  void EndProgram(int exitCode) override;
  void MessageBox(const std::string& text, const std::string& caption, platform::MessageIcon icon,
                  std::function<void()> closed) override;
  // The operator presses OK on every box shown so far.
  void PressOk();
  void Beep(platform::BeepKind kind) override;

  bool lamp(Lamp l) const { return lamps_[static_cast<int>(l)]; }
  int lampChanges(Lamp l) const { return lampChanges_[static_cast<int>(l)]; }
  const std::vector<std::string>& events() const { return events_; }
  // Events that start with `prefix`.
  std::vector<std::string> Events(const std::string& prefix) const;
  int Count(const std::string& prefix) const { return static_cast<int>(Events(prefix).size()); }
  void Clear() { events_.clear(); }

  std::string field;
  bool windowVisible = true;
  bool showsLamps = true;  // false: a screen nobody sees the lamps of
  int exitCode = -1;  // set by EndProgram

 private:
  bool lamps_[4] = {};
  int lampChanges_[4] = {};
  std::vector<std::string> events_;
  std::vector<std::function<void()>> openBoxes_;
};

const char* LampName(Lamp l);

}  // namespace vorn::test
