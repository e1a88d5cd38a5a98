/*
 * Stands in for the main window when there is no display, turning screen calls into trace events
 * and log lines. Most of the state serves the Erro lamp: SetLamp notes each lighting and moves a
 * timer, and CheckErroQuiet ends the blinking once the lamp has stayed dark long enough.
 */
#include "shell/log_screen.h"

#include <cstdlib>

#include "platform/log.h"
#include "resources/resource_ids.h"

namespace vorn {

namespace {
// Indexed by the Lamp value, so the order must follow that enum.
const char* kLampNames[4] = {"Ok", "Rx", "Tx", "Erro"};
}  // namespace

LogScreen::LogScreen(platform::EventLoop& loop, platform::UiTrace& trace)
    : loop_(loop), trace_(trace), alarmLog_(loop) {}

LogScreen::~LogScreen() {
  // The timer's callback uses this object, so it must not outlive it.
  if (erroTimer_) loop_.KillTimer(erroTimer_);
}

void LogScreen::SetLamp(Lamp lamp, bool lit) {
  const int i = static_cast<int>(lamp);
  if (lamp == Lamp::kErro && lit) {
    // Noted before the test for an unchanged lamp, so lighting a lamp that is already lit also
    // moves the deadline.
    erroLastLit_ = loop_.TickCount();
    // The quiet spell that ends a blinking one starts again with every lighting.
    if (erroTimer_) loop_.RestartTimer(erroTimer_, kErroQuietMs + 1);
  }
  if (lit_[i] == static_cast<int>(lit)) return;
  // -1 means not set yet, so the first call for a lamp is always traced, even when it is dark.
  const bool first = lit_[i] < 0;
  lit_[i] = lit;
  trace_.Event("lamp", {{"lamp", kLampNames[i]}, {"lit", lit}});
  if (first) return;  // the start-up shows every lamp dark
  if (lamp == Lamp::kOk) {
    platform::LogInfo(lit ? "lamp Ok lit: the PBX tables are loaded" : "lamp Ok dark");
  } else if (lamp == Lamp::kErro && lit && !erroBlinking_) {
    erroBlinking_ = true;
    platform::LogWarning("lamp Erro blinking: the PBX link is down");
    if (!erroTimer_) erroTimer_ = loop_.SetTimer(kErroQuietMs + 1, [this] { CheckErroQuiet(); });
  }
}

void LogScreen::CheckErroQuiet() {
  // The comparison includes 2500 ms, which is why the timer runs for 2501. Last lit at 10000 and
  // now dark, the lamp counts as quiet at 12501.
  if (lit_[static_cast<int>(Lamp::kErro)] == 1 || loop_.TickCount() - erroLastLit_ <= kErroQuietMs) {
    loop_.RestartTimer(erroTimer_, kErroQuietMs + 1);
    return;
  }
  erroBlinking_ = false;
  loop_.KillTimer(erroTimer_);
  // Zero lets the next blinking set a new timer.
  erroTimer_ = 0;
  platform::LogNotice("lamp Erro dark: the PBX link is up");
}

void LogScreen::ShowMainWindowNormal() { trace_.Event("window", {{"state", "normal"}}); }
void LogScreen::HideMainWindow() { trace_.Event("window", {{"state", "hidden"}}); }

void LogScreen::SetSerialPortField(const std::string& portName) {
  trace_.Event("field", {{"id", res::kSerialPortField}, {"text", portName}});
}

void LogScreen::ShowErrorAlarm(const std::string& captionDetail, const std::string& text) {
  trace_.Event("alarm", {{"caption", "Falha no Vorn - " + captionDetail}, {"text", text}});
  alarmLog_.Report(captionDetail, text);
}

// Nothing is on screen to take back; the log has said what changed.
void LogScreen::WithdrawErrorAlarm(const std::string&, const std::string&) {}

void LogScreen::RefreshConnectionsDialog() {}

void LogScreen::EndProgram(int exitCode) {
  platform::LogNotice("ending at once, exit code " + std::to_string(exitCode));
  trace_.Event("exit", {{"code", exitCode}});
  // Ends the process without running destructors or exit handlers, so the log and the trace must
  // come first.
  std::_Exit(exitCode);
}

void LogScreen::MessageBox(const std::string& text, const std::string& caption, platform::MessageIcon icon,
                           std::function<void()> closed) {
  trace_.Event("msgbox", {{"caption", caption}, {"text", text}});
  const bool stop = icon == platform::MessageIcon::kStop || icon == platform::MessageIcon::kExclamation;
  platform::Log(stop ? platform::LogPriority::kError : platform::LogPriority::kNotice, caption + ": " + text);
  // Posted and not called here, so the caller finishes its own step before `closed` runs.
  if (closed) loop_.Post(std::move(closed));
}

void LogScreen::Beep(platform::BeepKind kind) {
  trace_.Event("beep", {{"kind", kind == platform::BeepKind::kStop ? "stop" : "question"}});
}

}  // namespace vorn
