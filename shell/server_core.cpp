#include "shell/server_core.h"

namespace vorn {

ServerCore::ServerCore(platform::EventLoop& loop, Settings& settings, Screen& screen, platform::LocalClock& clock,
                       std::unique_ptr<platform::SerialDevice> serial, const BuildProfile& profile)
    : loop_(loop), settings_(settings), screen_(screen), clock_(clock), serial_(std::move(serial)), profile_(profile) {}

ServerCore::~ServerCore() = default;

void ServerCore::SetGuardBytes() {}
void ServerCore::ResetMirror() {}
void ServerCore::ClearReentryFlags() {}
void ServerCore::ResetTables() {}
void ServerCore::StartInitModeTimer() {}
void ServerCore::SetInitialValues() {}
void ServerCore::OpenSerialPort() {}
void ServerCore::ApplySettings(const StartupSettings& values) { inUse_ = values; }
void ServerCore::RebuildListener() {}
void ServerCore::CreateLocator(int) {}
void ServerCore::CreateDebugListener() {}
void ServerCore::ApplyStoredInitMode() {}
void ServerCore::ClearLinkDownPhase() {}
void ServerCore::AppWatchdog() {}
void ServerCore::HoldParkSupervision() {}
bool ServerCore::LinkUp() const { return false; }
int ServerCore::InitMode() const { return 0; }
void ServerCore::SetInitMode(int) {}
bool ServerCore::TransmitQueueEmpty() const { return true; }
void ServerCore::StopLinkTimers() {}
void ServerCore::StopInitModeTimer() {}
void ServerCore::CloseSerialPort() {}

}  // namespace vorn
