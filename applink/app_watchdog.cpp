#include "applink/app_watchdog.h"

#include <string>

#include "pbx/init_mode.h"
#include "platform/log.h"
#include "platform/tick.h"

namespace vorn {

namespace {
constexpr const char* kDeactivationText =
    "Sistema foi desativado porque as aplicações deixaram de se comunicar.\r\n Reinicialize as aplicações";
}  // namespace

AppWatchdog::~AppWatchdog() {
  if (timer_ != 0) loop_.KillTimer(timer_);
}

void AppWatchdog::Start() {
  started_ = true;
  Arm();
}

void AppWatchdog::Stop() {
  started_ = false;
  Arm();
}

void AppWatchdog::Run() {
  CheckConnectionRefreshes();
  CheckGlobalRefresh();
  if (link_.profile().modeThreeFallsBackToZero) FallBackFromModeThree();
  Arm();
}

void AppWatchdog::Arm() {
  const platform::Tick now = loop_.TickCount();
  const std::uint32_t limitMs = static_cast<std::uint32_t>(link_.refreshLimit()) * 1000u;
  // How long until the earliest deadline is passed, if there is one.
  bool any = false;
  std::int64_t soonest = 0;
  const auto consider = [&](platform::Tick stamp, std::uint32_t limit) {
    const std::int64_t left = static_cast<std::int64_t>(limit) + 1 - platform::TicksSince(now, stamp);
    if (!any || left < soonest) soonest = left;
    any = true;
  };
  if (started_) {
    for (int i = 0; i < link_.connectionCount(); ++i) {
      const AppConnection& c = link_.connection(i);
      if (c.lastRefresh) consider(*c.lastRefresh, limitMs);
    }
    if (pbx_.mode4Requested()) consider(pbx_.initModeTime(), limitMs);
    if (link_.profile().modeThreeFallsBackToZero && pbx_.initMode() == InitMode::kModeNotAnswering)
      consider(pbx_.initModeTime(), limitMs / 2);
  }
  armed_ = any;
  if (!any) {
    if (timer_ != 0) loop_.PauseTimer(timer_);
    return;
  }
  const std::uint32_t ms = soonest < 1 ? 1u : static_cast<std::uint32_t>(soonest);
  if (timer_ == 0)
    timer_ = loop_.SetTimer(ms, [this] { Run(); });
  else
    loop_.RestartTimer(timer_, ms);
}

void AppWatchdog::CheckConnectionRefreshes() {
  const std::uint32_t limitMs = static_cast<std::uint32_t>(link_.refreshLimit()) * 1000u;
  const platform::Tick now = loop_.TickCount();
  link_.ForEachConnection([&](AppConnection& c) {
    if (!c.lastRefresh || !platform::LimitPassed(now, *c.lastRefresh, limitMs)) return;
    platform::LogWarning("application " + link_.PeerTextOf(c) +
                         " dropped by the refresh watchdog: no refresh (command 0x72) for more than " +
                         std::to_string(link_.refreshLimit()) + " s");
    ++link_.counters.droppedRefresh;
    link_.RemoveConnection(c.connectionId);
  });
}

void AppWatchdog::CheckGlobalRefresh() {
  const std::uint32_t limitMs = static_cast<std::uint32_t>(link_.refreshLimit()) * 1000u;
  if (!pbx_.mode4Requested() || !platform::LimitPassed(loop_.TickCount(), pbx_.initModeTime(), limitMs)) return;
  const std::string why = "no application refreshed (command 0x72) in mode 4 for more than " +
                          std::to_string(link_.refreshLimit()) + " s";
  platform::LogWarning("refresh watchdog: " + why + "; the PBX goes to mode 3");
  pbx_.SetInitMode(InitMode::kModeNotAnswering);
  pbx_.ClearMode4Requested();
  link_.ForEachConnection([&](AppConnection& c) {
    if (c.requestedMode != InitMode::kModeWithRefresh) return;
    platform::LogWarning("application " + link_.PeerTextOf(c) + " dropped by the refresh watchdog: " + why);
    ++link_.counters.droppedRefresh;
    link_.RemoveConnection(c.connectionId);
  });
  if (link_.indicateRefreshFailure()) screen_.ShowErrorAlarm(link_.profile().alarmDetail, kDeactivationText);
  pbx_.SetInitModeTime(loop_.TickCount());
}

void AppWatchdog::FallBackFromModeThree() {
  // Mode 3 stands for half the refresh limit at most.
  const std::uint32_t limitMs = static_cast<std::uint32_t>(link_.refreshLimit()) * 500u;
  if (pbx_.initMode() != InitMode::kModeNotAnswering ||
      !platform::LimitPassed(loop_.TickCount(), pbx_.initModeTime(), limitMs))
    return;
  pbx_.SetInitMode(InitMode::kModeConsole);
  pbx_.SetInitModeTime(loop_.TickCount());
}

}  // namespace vorn
