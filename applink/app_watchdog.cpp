#include "applink/app_watchdog.h"

#include "platform/tick.h"

namespace vorn {

namespace {
constexpr const char* kDeactivationText =
    "Sistema foi desativado porque as aplicações deixaram de se comunicar.\r\n Reinicialize as aplicações";
}  // namespace

void AppWatchdog::Run() {
  pbx_.PollPbxReceive();

  const std::uint32_t limitMs = static_cast<std::uint32_t>(link_.refreshLimit()) * 1000u;
  const platform::Tick now = loop_.TickCount();
  link_.ForEachConnection([&](AppConnection& c) {
    if (c.lastRefresh && platform::LimitPassed(now, *c.lastRefresh, limitMs))
      link_.RemoveConnection(c.connectionId);
  });

  if (pbx_.mode4Requested() && platform::LimitPassed(loop_.TickCount(), pbx_.initModeTime(), limitMs)) {
    pbx_.SetInitMode(3);
    pbx_.ClearMode4Requested();
    link_.ForEachConnection([&](AppConnection& c) {
      if (c.requestedMode == 4) link_.RemoveConnection(c.connectionId);
    });
    if (link_.indicateRefreshFailure()) screen_.ShowErrorAlarm(link_.profile().alarmDetail, kDeactivationText);
    pbx_.SetInitModeTime(loop_.TickCount());
  }
}

}  // namespace vorn
