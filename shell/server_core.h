#pragma once
#include <cstdint>
#include <memory>

#include "pbx/build_profile.h"
#include "pbx/screen.h"
#include "pbx/settings.h"
#include "platform/event_loop.h"
#include "platform/local_clock.h"
#include "platform/serial_device.h"
#include "shell/startup_settings.h"

namespace vorn {

// The server's core wired together: the PBX link, the application link and
// the application commands, with the seams between them. It has no window:
// the shell gives it a Screen, tests a fake one, and both run it on any
// event loop. The operations are the steps the start-up and the shutdown
// take, in their names.
class ServerCore {
 public:
  ServerCore(platform::EventLoop& loop, Settings& settings, Screen& screen, platform::LocalClock& clock,
             std::unique_ptr<platform::SerialDevice> serial, const BuildProfile& profile);
  ~ServerCore();
  ServerCore(const ServerCore&) = delete;
  ServerCore& operator=(const ServerCore&) = delete;

  // Process start and window initialisation.
  void SetGuardBytes();
  void ResetMirror();

  // Start-up sequence.
  void ClearReentryFlags();
  void ResetTables();
  void StartInitModeTimer();
  void SetInitialValues();
  void OpenSerialPort();
  void ApplySettings(const StartupSettings& values);
  void RebuildListener();
  void CreateLocator(int udpPort);
  void CreateDebugListener();
  void ApplyStoredInitMode();
  void ClearLinkDownPhase();

  // Procedures of the process-wide timers that the shell runs.
  void AppWatchdog();
  void HoldParkSupervision();

  // Shutdown.
  bool LinkUp() const;
  int InitMode() const;
  void SetInitMode(int mode);
  bool TransmitQueueEmpty() const;
  void StopLinkTimers();  // drain and link-down timers
  void StopInitModeTimer();
  void CloseSerialPort();

  const StartupSettings& settingsInUse() const { return inUse_; }

 private:
  platform::EventLoop& loop_;
  Settings& settings_;
  Screen& screen_;
  platform::LocalClock& clock_;
  std::unique_ptr<platform::SerialDevice> serial_;
  const BuildProfile& profile_;
  StartupSettings inUse_;
};

}  // namespace vorn
