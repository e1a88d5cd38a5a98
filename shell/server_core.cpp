#include "shell/server_core.h"

#include <string>

#include "platform/log.h"
#include "applink/bind_failure.h"
#include "platform/async_socket.h"
#include "platform/socket_errors.h"

namespace vorn {

ServerCore::ServerCore(platform::EventLoop& loop, Settings& settings, Screen& screen, platform::LocalClock& clock,
                       std::unique_ptr<platform::SerialDevice> serial, const BuildProfile& profile)
    : loop_(loop),
      settings_(settings),
      screen_(screen),
      profile_(profile),
      screenTap_(screen, clock),
      app_(loop, screenTap_, settings, *this, profile),
      events_(loop, app_),
      pbx_(loop, settings, screenTap_, events_, clock, std::move(serial), profile),
      commands_(app_, pbx_, events_),
      watchdog_(loop, app_, *this, screenTap_),
      queue_(pbx_),
      supervision_(pbx_),
      status_(loop, StatusSources{pbx_, app_, events_, commands_, queue_, supervision_, screenTap_, profile,
                                  clock.EpochMs()}) {
  app_.SetCommandSink(this);
  screenTap_.SetChanged([this] { status_.Changed(); });
  screenTap_.SetWatched([this] { return status_.http().livePages() > 0; });
  events_.SetAttendanceQueue(&queue_);
  events_.SetTransmitShares(&commands_.shares());
  app_.SetRemovalObserver(&commands_.cleanup());
  app_.SetRefreshObserver(&watchdog_);
}

// The queue's worker ends and is joined while the link it keys through is
// whole; the commands go before the application link that calls them, and
// the traces stop before the debug port goes.
ServerCore::~ServerCore() {
  status_.Stop();
  screenTap_.SetChanged(nullptr);
  screenTap_.SetWatched(nullptr);
  events_.SetAttendanceQueue(nullptr);
  events_.SetTransmitShares(nullptr);
  queue_.Stop();
  app_.SetRemovalObserver(nullptr);
  app_.SetRefreshObserver(nullptr);
  if (debug_) debug_->SetClientWatcher(nullptr);
  events_.SetDebugListener(nullptr);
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
void ServerCore::OpenSerialPort() {
  // The capture starts before the port opens, so that it holds the link
  // from its first byte.
  pbx_.capture.StartFromSettings(captureFile_);
  pbx_.OpenSerialPort();
}

void ServerCore::ApplySettings(const StartupSettings& values) {
  pbx_.interpreter.accessDigest = values.accessDigest;
  app_.SetConnectionLimit(values.connectionLimit);
  app_.SetIndicateErrors(values.indicarErros);
  app_.SetIndicateRefreshFailure(values.indicarFalhaRefresh);
  Mirror& m = pbx_.mirror;
  m.attendantCount = values.attendantCount;
  // The count alone bounds this copy, so it has to fit both arrays. With a count of 3, entries 0
  // to 2 are replaced and later ones keep what they held.
  for (int i = 0; i < values.attendantCount; ++i) m.attendantList[i] = values.attendants[i];
  app_.SetRefreshLimit(values.refreshLimit);
  supervision_.SetLimits(values.holdLimitMs, values.parkLimitMs);
}

void ServerCore::RebuildListener() { app_.RebuildListener(); }

namespace {

// The channel is then simply absent, as it always was; but the
// administrator should hear which port it wanted and why it did not get it.
void LogSideChannelFailure(const char* channel, const char* protocol, int port, const std::string& address,
                           const char* portKey) {
  const int code = platform::AsyncSocket::GetLastError();
  platform::LogWarning(std::string("the ") + channel + " is not available: " +
                       DescribeBindFailure(ListenPlace(protocol, port, address), code,
                                           platform::AsyncSocket::LastErrorReason(), portKey));
}

}  // namespace

void ServerCore::CreateLocator(int udpPort) {
  if (udpPort < 0 || udpPort > 0xFFFF) return;
  auto locator = std::make_unique<LocatorSocket>(loop_);
  if (locator->Start(static_cast<std::uint16_t>(udpPort)) != 0) {
    LogSideChannelFailure("UDP locator", "UDP", udpPort, "", key::kPorta);
    return;
  }
  locator_ = std::move(locator);
}

void ServerCore::CreateDebugListener() {
  const int port = settings_.ReadInt(key::kTcpIp, key::kDebug, kDefaultDebugPort);
  if (port < 0 || port > 0xFFFF) {
    platform::LogWarning("the debug port is not available: [TCP/IP] Debug=" + std::to_string(port) +
                         " is no port (0 to 65535)");
    return;
  }
  const bool everyAddress = settings_.ReadInt(key::kTcpIp, key::kDebugRede, 0) == 1;
  auto debug = std::make_unique<DebugListener>(
      loop_, [this](std::uint16_t a, std::uint16_t b) { pbx_.tx.SendPbxDebugPair(a, b); });
  if (debug->Start(static_cast<std::uint16_t>(port), everyAddress) != 0) {
    LogSideChannelFailure("debug port", "TCP", port, everyAddress ? "" : DebugListener::kLoopbackAddress, key::kDebug);
    return;
  }
  debug_ = std::move(debug);
  events_.SetDebugListener(debug_.get());
  // While a debug client watches, the link measures how long the loop could
  // not run (its record 0x8A).
  debug_->SetClientWatcher([this](bool connected) { pbx_.rx.WatchLoopGaps(connected); });
}

void ServerCore::CreateStatusService() { status_.Start(settings_); }

CommandResult ServerCore::Dispatch(AppConnection& connection, std::uint8_t code, const std::uint8_t* payload,
                                   std::uint16_t length) {
  const CommandResult result = commands_.Dispatch(connection, code, payload, length);
  status_.Changed();
  return result;
}

void ServerCore::ApplyStoredInitMode() { pbx_.ApplyStoredMode(); }
void ServerCore::ClearLinkDownPhase() { pbx_.ClearLinkDownPhase(); }

void ServerCore::StartSupervision() {
  pbx_.rx.StartSupervision();
  watchdog_.Start();
}

void ServerCore::StopSupervision() {
  watchdog_.Stop();
  pbx_.rx.StopSupervision();
}

void ServerCore::HoldParkSupervision() { supervision_.Run(); }
void ServerCore::StopAttendanceQueue() { queue_.Stop(); }

bool ServerCore::LinkUp() const { return pbx_.IsLinkUp(); }
bool ServerCore::SerialPortOpen() const { return pbx_.serial.IsOpen(); }
int ServerCore::InitMode() const { return pbx_.init.initMode; }
void ServerCore::LowerModeForExit() { pbx_.LowerModeForExit(); }
bool ServerCore::TransmitQueueEmpty() const { return pbx_.IsTransmitQueueEmpty(); }
void ServerCore::StopLinkTimers() { pbx_.StopTimers(); }
void ServerCore::StopInitModeTimer() { pbx_.init.StopTimer(); }
void ServerCore::CloseSerialPort() { pbx_.CloseSerialPort(); }

void ServerCore::SetInitMode(std::uint8_t mode) { pbx_.init.SetInitMode(mode); }
std::uint8_t ServerCore::initMode() const { return pbx_.init.initMode; }
bool ServerCore::mode4Requested() const { return pbx_.init.mode4Requested; }
void ServerCore::ClearMode4Requested() { pbx_.init.mode4Requested = false; }
platform::Tick ServerCore::initModeTime() const { return pbx_.init.initModeTime; }
void ServerCore::SetInitModeTime(platform::Tick time) { pbx_.init.initModeTime = time; }

}  // namespace vorn
