#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "applink/app_link.h"
#include "applink/app_watchdog.h"
#include "applink/debug_port.h"
#include "applink/udp_locator.h"
#include "applink/pbx_port.h"
#include "appcmd/app_commands.h"
#include "appcmd/app_events.h"
#include "appcmd/attendance_queue.h"
#include "appcmd/hold_park_supervision.h"
#include "pbx/build_profile.h"
#include "pbx/pbx_link.h"
#include "pbx/screen.h"
#include "pbx/settings.h"
#include "platform/event_loop.h"
#include "platform/local_clock.h"
#include "platform/serial_device.h"
#include "shell/startup_settings.h"
#include "status/screen_tap.h"
#include "status/status_service.h"

namespace vorn {

// The server's core wired together: the PBX link, the application link and
// the application commands, with the seams between them. It has no window:
// the shell gives it a Screen, tests a fake one, and both run it on any
// event loop. Its operations are the steps the start-up and the shutdown
// take, named after them.
class ServerCore : private PbxPort, private CommandSink {
 public:
  ServerCore(platform::EventLoop& loop, Settings& settings, Screen& screen, platform::LocalClock& clock,
             std::unique_ptr<platform::SerialDevice> serial, const BuildProfile& profile);
  ~ServerCore() override;
  ServerCore(const ServerCore&) = delete;
  ServerCore& operator=(const ServerCore&) = delete;

  // Process start and window initialisation.
  void SetGuardBytes();
  void ResetMirror();

  // Start-up sequence.
  void ClearReentryFlags();
  void InitializeTables();
  void StartInitModeTimer();
  void SetStartValues();
  void OpenSerialPort();
  void ApplySettings(const StartupSettings& values);
  void RebuildListener();
  // The side channels; a channel that cannot be made is simply absent.
  void CreateLocator(int udpPort);
  void CreateDebugListener();
  // The status page and the metrics over HTTP ([Estado]); absent, and
  // logged, when its port cannot be had.
  void CreateStatusService();
  void ApplyStoredInitMode();
  void ClearLinkDownPhase();
  // The command line's --capture file, which wins over [Depuração]
  // "Captura"; set before the start-up, which starts the capture.
  void SetCaptureFile(const std::string& path) { captureFile_ = path; }

  // The deadlines of the link supervision and of the refresh watchdog, from
  // the start-up to the shutdown.
  void StartSupervision();
  void StopSupervision();
  // Procedure of the 10 s timer that the shell runs.
  void HoldParkSupervision();

  // Shutdown.
  // The queue's worker ends after its current step and is joined; no call
  // is queued after this. Also done on destruction, before the link goes.
  void StopAttendanceQueue();
  bool LinkUp() const;
  bool SerialPortOpen() const;
  int InitMode() const;
  void LowerModeForExit();
  bool TransmitQueueEmpty() const;
  void StopLinkTimers();  // drain and link-down timers
  void StopInitModeTimer();
  void CloseSerialPort();
  void StopStatusService() { status_.Stop(); }

  // The subsystems, for the dialogs and for tests.
  PbxLink& pbx() { return pbx_; }
  AppLink& app() { return app_; }
  AppEvents& events() { return events_; }
  AppCommands& commands() { return commands_; }
  AttendanceQueue& queue() { return queue_; }
  vorn::HoldParkSupervision& supervision() { return supervision_; }
  vorn::AppWatchdog& watchdog() { return watchdog_; }
  Settings& settings() { return settings_; }
  // The screen as the core draws on it: the shell's, seen by the status
  // service on its way.
  Screen& screen() { return screenTap_; }
  StatusService& status() { return status_; }
  // Null when the channel could not be made.
  DebugListener* debugListener() { return debug_.get(); }
  LocatorSocket* locator() { return locator_.get(); }

  // The hold and park time limits in use by the supervision, in
  // milliseconds (read at start-up, changed by the configuration dialog).
  std::uint32_t holdLimitMs() const { return supervision_.holdLimitMs(); }
  std::uint32_t parkLimitMs() const { return supervision_.parkLimitMs(); }
  void SetHoldLimitMs(std::uint32_t ms) { supervision_.SetLimits(ms, supervision_.parkLimitMs()); }
  void SetParkLimitMs(std::uint32_t ms) { supervision_.SetLimits(supervision_.holdLimitMs(), ms); }

 private:
  // PbxPort: what the application link's watchdog asks of the PBX link.
  void SetInitMode(std::uint8_t mode) override;
  std::uint8_t initMode() const override;
  bool mode4Requested() const override;
  void ClearMode4Requested() override;
  platform::Tick initModeTime() const override;
  void SetInitModeTime(platform::Tick time) override;
  // CommandSink: the commands go on to the handlers; what an application
  // does (a log-on, say) may change the status page.
  CommandResult Dispatch(AppConnection& connection, std::uint8_t code, const std::uint8_t* payload,
                         std::uint16_t length) override;
  void Held(AppConnection& connection, std::uint8_t code) override { commands_.Held(connection, code); }

  platform::EventLoop& loop_;
  Settings& settings_;
  Screen& screen_;
  const BuildProfile& profile_;
  std::string captureFile_;

  ScreenTap screenTap_;
  // In this order: each takes references to those before it (the events
  // reach the application link only once running).
  AppLink app_;
  AppEvents events_;
  PbxLink pbx_;
  AppCommands commands_;
  vorn::AppWatchdog watchdog_;
  AttendanceQueue queue_;
  vorn::HoldParkSupervision supervision_;
  StatusService status_;
  std::unique_ptr<LocatorSocket> locator_;
  std::unique_ptr<DebugListener> debug_;
};

}  // namespace vorn
