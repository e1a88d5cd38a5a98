/*
 * Builds the link's parts around one shared object and carries out the steps that span several of
 * them. Each part holds a reference back to the link and reaches its siblings through it. The
 * receive path's guard check ends in FirstDamagedGuardByte, and its debug records leave through
 * DebugRecord.
 */
#include "pbx/pbx_link.h"

namespace vorn {

namespace {
constexpr std::uint8_t kGuard = 0x55;
}

// The references are bound before the parts because rx's constructor already reads the tick count
// through loop.
PbxLink::PbxLink(platform::EventLoop& loop_, Settings& settings_, Screen& screen_, PbxEvents& events_,
                 platform::LocalClock& clock_, std::unique_ptr<platform::SerialDevice> device,
                 const BuildProfile& profile_)
    : loop(loop_),
      settings(settings_),
      screen(screen_),
      events(events_),
      clock(clock_),
      profile(profile_),
      capture(*this),
      serial(*this, std::move(device)),
      tx(*this),
      rx(*this),
      mirror(*this),
      init(*this),
      interpreter(*this),
      stream(*this) {}

// Runs while every part still exists, so no timer callback outlives the part it calls.
PbxLink::~PbxLink() { StopTimers(); }

std::uint8_t& PbxLink::GuardByte(int n) {
  switch (n) {
    case 1: return mirror.flag1;
    case 2: return mirror.flag2;
    case 3: return rx.guard().Raw();
    case 4: return tx.guardAfter().Raw();
    case 5: return tx.guardBefore().Raw();
    case 6: return serial.guard6().Raw();
    case 7: return serial.guard7().Raw();
    default: return serial.guard8().Raw();
  }
}

// The lowest damaged number wins: with 3 and 6 overwritten it returns 3.
int PbxLink::FirstDamagedGuardByte() {
  for (int n = 1; n <= 8; ++n) {
    if (GuardByte(n) != kGuard) return n;
  }
  return 0;
}

void PbxLink::SetGuardBytes() {
  for (int n = 1; n <= 8; ++n) GuardByte(n) = kGuard;
}

void PbxLink::ClearReentryFlags() {
  init.mode4Requested = false;
}

void PbxLink::SetStartValues() {
  tx.StopDrainTimer();
  // Stamps link activity afresh, so time spent in earlier start-up steps does not count as
  // silence.
  rx.SetStartValues();
  mirror.ownExtension = party::kUnknownOwn;
  init.initMode = 0;
  stream.resyncHoldoff = 0;
  init.ClearPendingQueries();
}

void PbxLink::StopTimers() {
  tx.EndDrainTimer();
  rx.StopTimers();
  init.StopTimer();
  init.StopQueryTimer();
  tx.StopWaiters();
}

void PbxLink::DebugRecord(std::uint8_t type, const std::uint8_t* data, std::size_t n) {
  if (events.DebugConnected()) events.SendDebugFrame(type, static_cast<std::uint16_t>(n), data);
}

void PbxLink::CloseSerialPort() {
  tx.AbandonFrame();
  serial.CloseForExit();
  capture.PortClosed();
  capture.Stop();
}

}  // namespace vorn
