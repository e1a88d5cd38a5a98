#include "shell/server_shell.h"

#include <cstdio>

#include "platform/log.h"
#include "platform/service_notify.h"

#include "resources/resource_ids.h"

namespace vorn {

namespace {
constexpr const char* kSettingsCaption = "Arquivo de configuração";
}  // namespace

ServerShell::ServerShell(platform::EventLoop& loop, Settings& settings, Screen& screen, ShellWindow& window,
                         ServerCore& core, const BuildProfile& profile, ServiceStatus::Notify notify)
    : loop_(loop),
      settings_(settings),
      screen_(screen),
      window_(window),
      core_(core),
      profile_(profile),
      shutdownDrain_(loop),
      status_(loop, core, std::move(notify)),
      reload_(core) {
  platform::SetLogProgramName(profile_.executable);
  settings_.SetUnreadableHandler([this](const platform::ProfileReadError& error) { ReportUnreadableSettings(error); });
}

ServerShell::~ServerShell() {
  settings_.SetUnreadableHandler(nullptr);
  if (holdParkTimer_) loop_.KillTimer(holdParkTimer_);
}

void ServerShell::ProcessStart(const std::string& currentDirectory) {
  core_.SetGuardBytes();
  // Only an empty entry is filled, so a later start from another folder keeps the first one.
  if (settings_.ReadText(key::kPastas, key::kVorn, "", 260).empty()) {
    settings_.WriteText(key::kPastas, key::kVorn, currentDirectory);
  }
}

bool ServerShell::InitialiseWindow(std::function<void()> running) {
  running_ = std::move(running);
  window_.AddAboutMenuItem(res::kAboutMenuText);
  if (settings_.ReadText(key::kTermos, key::kAceito, "", 20) != "OK") {
    // Set before asking, because the answer may arrive inside AskTerms and TermsAnswered ignores
    // it in any other state.
    state_ = State::kAwaitingTerms;
    window_.AskTerms([this](bool accepted) { TermsAnswered(accepted); });
    // False only when the refusal came within the call; a pending answer gives true, so the caller
    // goes on to its event loop.
    return state_ != State::kEnded;
  }
  FinishInitialising();
  return true;
}

void ServerShell::TermsAnswered(bool accepted) {
  // An answer that comes after a shutdown has begun must not start anything.
  if (state_ != State::kAwaitingTerms) return;
  if (!accepted) {
    state_ = State::kEnded;
    window_.QuitProgram();
    return;
  }
  // Recorded so that the next start finds "OK" and skips the question.
  settings_.WriteText(key::kTermos, key::kAceito, "OK");
  FinishInitialising();
}

void ServerShell::FinishInitialising() {
  core_.ResetMirror();
  StartupSequence();
  window_.AddTrayIcon();
  window_.SetVersionLabel(profile_.versionText);
  state_ = State::kRunning;
  platform::LogNotice("running");
  // Ready once applications can connect (at once, unless the listener waits
  // for its port).
  status_.Start();
  if (running_) running_();
}

void ServerShell::StartupSequence() {
  core_.ClearReentryFlags();
  core_.InitializeTables();
  // In this order: the hold and park supervision, the deadlines of the link
  // and refresh supervision, the mode re-apply.
  holdParkTimer_ = loop_.SetTimer(10000, [this] { core_.HoldParkSupervision(); });
  core_.StartSupervision();
  core_.StartInitModeTimer();
  core_.SetStartValues();
  core_.OpenSerialPort();
  reload_.Snapshot();
  const StartupSettings values = ReadStartupSettings(settings_);
  core_.ApplySettings(values);
  core_.RebuildListener();
  core_.CreateLocator(values.tcpPort + 1);
  core_.CreateDebugListener();
  core_.CreateStatusService();
  core_.ApplyStoredInitMode();
  for (Lamp lamp : {Lamp::kOk, Lamp::kRx, Lamp::kTx, Lamp::kErro}) screen_.SetLamp(lamp, false);
  core_.ClearLinkDownPhase();
}

// The log is where a service manager or a terminal sees what went wrong,
// and the alarm is what the operator sees.
void ServerShell::ReportUnreadableSettings(const platform::ProfileReadError& error) {
  platform::LogError("cannot read the settings file " + error.path + ": " + error.reason +
                     "; running on the defaults, the file is not written");
  screen_.ShowErrorAlarm(kSettingsCaption, "Não foi possível ler " + error.path + " (" + error.reason +
                                               "). O Vorn usa os valores padrão e não grava o arquivo até ser "
                                               "iniciado de novo.");
}

ServiceStatus::Notify ServerShell::DefaultNotify() {
  // Nobody to tell: no notification at all, and no timer to wake for it.
  if (!platform::ServiceManagerListening()) return nullptr;
  return [](std::string_view message) { platform::NotifyServiceManager(message); };
}

void ServerShell::Reload() {
  if (state_ != State::kRunning) return;
  status_.Reloading();
  if (settings_.unreadable()) {
    // Read as unreadable once, the file is not trusted again in this run.
    platform::LogError("settings not reloaded: " + settings_.path() +
                       " could not be read earlier in this run; restart the server once it is readable");
  } else {
    platform::LogNotice("reloading the settings from " + settings_.path());
    if (reload_.Apply() == 0) platform::LogNotice("settings reloaded: nothing changed");
  }
  status_.Reloaded();
}

void ServerShell::Shutdown() {
  if (state_ == State::kShuttingDown || state_ == State::kEnded) return;
  const bool wasRunning = state_ == State::kRunning;
  state_ = State::kShuttingDown;
  // With no port open, nothing told now would reach the PBX: say nothing
  // of it, and change no mode.
  const bool tellPbx = wasRunning && core_.LinkUp() && core_.SerialPortOpen();
  platform::LogNotice(tellPbx ? "shutting down: telling the PBX, then closing" : "shutting down");
  status_.Stopping();
  if (tellPbx) {
    // In mode 2 (the older build: 2 or 4) the PBX stops offering queue
    // calls to a PC that leaves, but the operator's stored choice stays for
    // the next start.
    core_.LowerModeForExit();
    if (!core_.TransmitQueueEmpty()) {
      // Everything keeps running meanwhile: the frames go out only as the
      // PBX acknowledges them, and its own frames still need answers.
      using Step = platform::Wait::Step;
      shutdownDrain_.Start(
          kShutdownDrainMs, kShutdownPollMs,
          [this] { return core_.TransmitQueueEmpty() ? Step::kSucceeded : Step::kPending; },
          [this](platform::Wait::Outcome) { FinishShutdown(); });
      return;
    }
  }
  FinishShutdown();
}

void ServerShell::FinishShutdown() {
  core_.StopSupervision();
  core_.StopLinkTimers();
  if (holdParkTimer_) loop_.KillTimer(holdParkTimer_);
  holdParkTimer_ = 0;
  core_.StopAttendanceQueue();
  core_.StopInitModeTimer();
  window_.RemoveTrayIcon();
  core_.CloseSerialPort();
  core_.StopStatusService();
  state_ = State::kEnded;
  platform::LogNotice("stopped");
  window_.QuitProgram();
}

}  // namespace vorn
