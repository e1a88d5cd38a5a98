#include "applink/app_watchdog.h"

#include "platform/tick.h"

namespace vorn {

namespace {
constexpr const char* kDeactivationText =
    "Sistema foi desativado porque as aplicações deixaram de se comunicar.\r\n Reinicialize as aplicações";
}  // namespace

void AppWatchdog::Run() {
  if (running_) return;
  running_ = true;
  pbx_.PollPbxReceive();

  const std::uint32_t limitMs = static_cast<std::uint32_t>(link_.refreshLimit()) * 1000u;
  // The time is read afresh for every test: a removal sends to the PBX and
  // may pump messages, and a refresh that arrives meanwhile must not look
  // older than a "now" taken before it.
  link_.ForEachConnection([&](AppConnection& c) {
    if (c.lastRefresh != AppConnection::kNeverRefreshed &&
        platform::LimitPassed(loop_.TickCount(), c.lastRefresh, limitMs))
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
  running_ = false;
}

}  // namespace vorn
