#include "shell/server_core.h"

namespace vorn {

ServerCore::ServerCore(platform::EventLoop& loop, Settings& settings, Screen& screen, platform::LocalClock& clock,
                       std::unique_ptr<platform::SerialDevice> serial, const BuildProfile& profile)
    : loop_(loop),
      settings_(settings),
      screen_(screen),
      profile_(profile),
      app_(loop, screen, settings, *this, profile),
      events_(loop, app_),
      pbx_(loop, settings, screen, events_, clock, std::move(serial), profile),
      commands_(app_, pbx_),
      watchdog_(loop, app_, *this, screen),
      queue_(pbx_),
      supervision_(pbx_) {
  app_.SetCommandSink(&commands_);
  events_.SetAttendanceQueue(&queue_);
  app_.SetRemovalObserver(&commands_.cleanup());
}

// The queue's worker ends and is joined while the link it keys through is
// whole; the commands go before the application link that calls them.
ServerCore::~ServerCore() {
  events_.SetAttendanceQueue(nullptr);
  queue_.Stop();
  app_.SetRemovalObserver(nullptr);
  app_.SetCommandSink(nullptr);
}

void ServerCore::SetGuardBytes() { pbx_.SetGuardBytes(); }
void ServerCore::ResetMirror() { pbx_.ResetMirror(); }
void ServerCore::ClearReentryFlags() {
  pbx_.ClearReentryFlags();
}
void ServerCore::InitializeTables() { pbx_.InitializeTables(); }
void ServerCore::StartInitModeTimer() { pbx_.StartModeTimer(); }
void ServerCore::SetStartValues() {
  pbx_.SetStartValues();
  supervision_.SetInitialValues();
}
void ServerCore::OpenSerialPort() { pbx_.OpenSerialPort(); }

void ServerCore::ApplySettings(const StartupSettings& values) {
  pbx_.interpreter.accessDigest = values.accessDigest;
  app_.SetConnectionLimit(values.connectionLimit);
  app_.SetIndicateErrors(values.indicarErros);
  app_.SetIndicateRefreshFailure(values.indicarFalhaRefresh);
  Mirror& m = pbx_.mirror;
  m.attendantCount = values.attendantCount;
  for (int i = 0; i < values.attendantCount; ++i) m.attendantList[i] = values.attendants[i];
  app_.SetRefreshLimit(values.refreshLimit);
  supervision_.SetLimits(values.holdLimitMs, values.parkLimitMs);
}

void ServerCore::RebuildListener() { app_.RebuildListener(); }

// The UDP locator and the debug listener are not built yet; the start-up
// keeps their places in its order.
void ServerCore::CreateLocator(int) {}
void ServerCore::CreateDebugListener() {}

void ServerCore::ApplyStoredInitMode() { pbx_.ApplyStoredMode(); }
void ServerCore::ClearLinkDownPhase() { pbx_.ClearLinkDownPhase(); }

void ServerCore::AppWatchdog() { watchdog_.Run(); }

void ServerCore::HoldParkSupervision() { supervision_.Run(); }
void ServerCore::StopAttendanceQueue() { queue_.Stop(); }

bool ServerCore::LinkUp() const { return pbx_.IsLinkUp(); }
int ServerCore::InitMode() const { return pbx_.init.initMode; }
void ServerCore::LowerModeForExit() { pbx_.LowerModeForExit(); }
bool ServerCore::TransmitQueueEmpty() const { return pbx_.IsTransmitQueueEmpty(); }
void ServerCore::StopLinkTimers() { pbx_.StopTimers(); }
void ServerCore::StopInitModeTimer() { pbx_.init.StopTimer(); }
void ServerCore::CloseSerialPort() { pbx_.CloseSerialPort(); }

void ServerCore::SetInitMode(std::uint8_t mode) { pbx_.init.SetInitMode(mode); }
bool ServerCore::mode4Requested() const { return pbx_.init.mode4Requested; }
void ServerCore::ClearMode4Requested() { pbx_.init.mode4Requested = false; }
platform::Tick ServerCore::initModeTime() const { return pbx_.init.initModeTime; }
void ServerCore::SetInitModeTime(platform::Tick time) { pbx_.init.initModeTime = time; }
void ServerCore::PollPbxReceive() { pbx_.PollPbxReceive(); }

}  // namespace vorn
