#pragma once
#include <functional>
#include <string>

#include "pbx/build_profile.h"
#include "pbx/screen.h"
#include "pbx/settings.h"
#include "platform/event_loop.h"
#include "platform/wait.h"
#include "shell/server_core.h"
#include "shell/service_status.h"
#include "shell/settings_reload.h"

namespace vorn {

// What the start-up needs of the main window beyond the Screen.
class ShellWindow {
 public:
  virtual ~ShellWindow() = default;
  // Shows the terms and returns without waiting: `answered` runs once, with
  // true when the user accepts them (from the loop, or at once where there
  // is nobody to ask).
  virtual void AskTerms(std::function<void(bool accepted)> answered) = 0;
  virtual void AddAboutMenuItem(const std::string& text) = 0;
  virtual void AddTrayIcon() = 0;
  virtual void RemoveTrayIcon() = 0;
  virtual void SetVersionLabel(const std::string& text) = 0;
  // Ends the main window's modal loop, and with it the process.
  virtual void QuitProgram() = 0;
};

// The spine of the server process: the start-up in its order, the
// process-wide timers and the orderly shutdown. Runs on any event loop, so
// the order and the clamps are tested on simulated time. A settings file
// found unreadable, at start-up or later, is reported on standard error and
// in the error alarm.
class ServerShell {
 public:
  enum class State { kStarting, kAwaitingTerms, kRunning, kShuttingDown, kEnded };

  // `notify` reaches the service manager (tests catch the messages there).
  ServerShell(platform::EventLoop& loop, Settings& settings, Screen& screen, ShellWindow& window, ServerCore& core,
              const BuildProfile& profile, ServiceStatus::Notify notify = DefaultNotify());
  ~ServerShell();

  // Process start, after the single-instance check: guard bytes and the
  // folder the server was first started from.
  void ProcessStart(const std::string& currentDirectory);
  // Window initialisation: terms, mirror reset, start-up sequence, tray icon,
  // version label, then `running` (the program shows its window there).
  // When the terms must be asked, the rest follows their answer, which may
  // come later from the loop. False when they were declined before this
  // returned (nothing was started).
  bool InitialiseWindow(std::function<void()> running = {});
  // The window's close message. With the link up, the PBX is told mode 3
  // (from mode 2) and the transmit queue gets up to 3000 ms to empty while
  // the loop goes on; the rest of the shutdown follows from the loop. A
  // close request during that time is ignored.
  void Shutdown();
  // SIGHUP: the settings file is read again and what changed is applied
  // (SettingsReload) and logged. Only while running.
  void Reload();

  State state() const { return state_; }
  platform::TimerHandle holdParkTimer() const { return holdParkTimer_; }
  const ServiceStatus& serviceStatus() const { return status_; }

  static constexpr std::uint32_t kShutdownDrainMs = 3000;
  static constexpr std::uint32_t kShutdownPollMs = 10;

 private:
  void StartupSequence();
  // The terms answered: the start goes on, or ends with nothing started.
  void TermsAnswered(bool accepted);
  void FinishInitialising();
  // Timers, tray icon and serial port released; the program ends.
  void FinishShutdown();
  void ReportUnreadableSettings(const platform::ProfileReadError& error);
  static ServiceStatus::Notify DefaultNotify();

  platform::EventLoop& loop_;
  Settings& settings_;
  Screen& screen_;
  ShellWindow& window_;
  ServerCore& core_;
  const BuildProfile& profile_;
  State state_ = State::kStarting;
  platform::TimerHandle holdParkTimer_ = 0;
  platform::Wait shutdownDrain_;
  std::function<void()> running_;
  ServiceStatus status_;
  SettingsReload reload_;
};

}  // namespace vorn
