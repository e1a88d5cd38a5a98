/*
 * Turns the calls that would change the screen into lines of one ordered event log, and keeps the
 * latest value beside it where a test may ask for one. Message boxes also queue their closing
 * callbacks, which run only when PressOk is called. Events then picks lines out of the log by
 * prefix.
 */
#include "tests/support/fake_screen.h"

namespace vorn::test {

const char* LampName(Lamp l) {
  switch (l) {
    case Lamp::kOk: return "Ok";
    case Lamp::kRx: return "Rx";
    case Lamp::kTx: return "Tx";
    default: return "Erro";
  }
}

void FakeScreen::SetLamp(Lamp lamp, bool lit) {
  const int i = static_cast<int>(lamp);
  // Compared before the store: lighting a lit lamp again is logged but not counted as a change.
  if (lamps_[i] != lit) ++lampChanges_[i];
  lamps_[i] = lit;
  events_.push_back(std::string("lamp ") + LampName(lamp) + (lit ? " 1" : " 0"));
}

void FakeScreen::ShowMainWindowNormal() {
  windowVisible = true;
  events_.push_back("window normal");
}

void FakeScreen::HideMainWindow() {
  windowVisible = false;
  events_.push_back("window hidden");
}

void FakeScreen::SetSerialPortField(const std::string& portName) {
  field = portName;
  events_.push_back("field " + portName);
}

void FakeScreen::ShowErrorAlarm(const std::string& captionDetail, const std::string& text) {
  events_.push_back("alarm " + captionDetail + "|" + text);
}

void FakeScreen::WithdrawErrorAlarm(const std::string& captionDetail, const std::string& text) {
  events_.push_back("withdraw " + captionDetail + "|" + text);
}

void FakeScreen::RefreshConnectionsDialog() { events_.push_back("connections"); }

void FakeScreen::EndProgram(int code) {
  // Only recorded: the call returns and the test goes on.
  exitCode = code;
  events_.push_back("end " + std::to_string(code));
}

void FakeScreen::MessageBox(const std::string& text, const std::string& caption, platform::MessageIcon,
                            std::function<void()> closed) {
  events_.push_back("msgbox " + caption + "|" + text);
  openBoxes_.push_back(std::move(closed));
}

void FakeScreen::PressOk() {
  // Taken out first, so a box that a callback opens waits for the next PressOk instead of growing
  // the list being walked.
  auto boxes = std::move(openBoxes_);
  openBoxes_.clear();
  for (auto& closed : boxes) {
    if (closed) closed();
  }
}

void FakeScreen::Beep(platform::BeepKind kind) {
  events_.push_back(kind == platform::BeepKind::kStop ? "beep stop" : "beep question");
}

std::vector<std::string> FakeScreen::Events(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& e : events_) {
    // An empty prefix matches every line.
    if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e);
  }
  return out;
}

}  // namespace vorn::test
