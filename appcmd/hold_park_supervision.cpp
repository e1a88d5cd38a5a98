#include "appcmd/hold_park_supervision.h"

#include "appcmd/attendance_queue.h"
#include "pbx/pbx_link.h"
#include "pbx/settings.h"

namespace vorn {

namespace {
constexpr std::uint8_t kNoHolder = 0xFF;
constexpr std::uint8_t kBusyClassBit = 0x80;
}  // namespace

HoldParkSupervision::HoldParkSupervision(PbxLink& link)
    : link_(link),
      holdLimitMs_(kDefaultHoldLimitSeconds * 1000u),
      parkLimitMs_(kDefaultParkLimitSeconds * 1000u),
      wait_(link.loop) {}

void HoldParkSupervision::SetLimits(std::uint32_t holdLimitMs, std::uint32_t parkLimitMs) {
  holdLimitMs_ = holdLimitMs;
  parkLimitMs_ = parkLimitMs;
}

void HoldParkSupervision::SetInitialValues() { flagsRefreshTime_ = link_.loop.TickCount(); }

void HoldParkSupervision::Run() {
  VORN_ASSERT_ON_LOOP_THREAD(link_.loop);
  if (busy_) return;
  if (!link_.init.AnswersQueue()) return;
  busy_ = true;
  Mirror& m = link_.mirror;
  for (int i = 0; i < Mirror::kExtensions; ++i) {
    const auto p = static_cast<PartyCode>(i);
    if ((m.extensionFlags[i] & kInitializedBit) && m.GetExtensionState(p) == kStateLockedOut)
      link_.tx.SendPbxFeatureDigit(queue_code::kFeatureRelease, p);
  }
  nextLine_ = 1;
  ScanLines();
}

void HoldParkSupervision::ScanLines() {
  const int last = link_.profile.highestTrunkLine;
  while (nextLine_ <= last) {
    const auto line = static_cast<std::uint8_t>(nextLine_++);
    const std::uint8_t x = HolderToReturn(line);
    if (x != kNoHolder) {
      ReturnHeldCall(line, x);
      return;
    }
  }
  FinishRun();
}

std::uint8_t HoldParkSupervision::HolderToReturn(std::uint8_t line) const {
  const Mirror& m = link_.mirror;
  const LineRecord& r = m.lineTable[line];
  if (!r.holdSince.held()) return kNoHolder;
  const PartyCode x = r.partyC >= kFirstPartyCode ? r.partyB.load() : r.partyC;
  if (x >= kFirstPartyCode || m.GetExtensionState(x) != 0 || !(m.extensionFlags[x] & kInitializedBit))
    return kNoHolder;
  const platform::Tick now = link_.loop.TickCount();
  const std::uint8_t state = r.lineState;
  if (state == kHeld && platform::LimitPassed(now, r.holdSince.since(), holdLimitMs_)) return x;
  if (state == kParked && platform::LimitPassed(now, r.holdSince.since(), parkLimitMs_)) return x;
  return kNoHolder;
}

void HoldParkSupervision::ReturnHeldCall(std::uint8_t line, std::uint8_t x) {
  link_.tx.SendPbxKeysFor(x, {queue_code::kKeyHangUp, queue_code::kKeyOffHook, queue_code::kKeySelect,
                              static_cast<std::uint8_t>(party::kLineBase + line)});
  using Step = platform::Wait::Step;
  using Outcome = platform::Wait::Outcome;
  wait_.Start(
      kReturnLimitMs, kReturnPollMs,
      [this, x] { return (link_.mirror.GetExtensionState(x) & kBusyClassBit) ? Step::kSucceeded : Step::kPending; },
      [this, x](Outcome outcome) {
        if (outcome != Outcome::kSucceeded) {
          // The extension never took the line: nothing more goes to it.
          ScanLines();
          return;
        }
        link_.tx.SendPbxKeysFor(x, {queue_code::kKeyOffHook, link_.mirror.pbxConfig[queue_code::kReturnDigitByte]});
        wait_.Start(
            kRingPauseMs, kRingPauseMs, [] { return Step::kPending; },
            [this, x](Outcome) {
              link_.tx.SendPbxFeature(queue_code::kFeatureRelease, x);
              ScanLines();
            });
      });
}

void HoldParkSupervision::FinishRun() {
  const platform::Tick now = link_.loop.TickCount();
  if (platform::LimitPassed(now, flagsRefreshTime_, kFlagRefreshMs)) {
    flagsRefreshTime_ = now;
    link_.init.SetPendingQuery(queue_code::kFlagTable);
    link_.tx.SendPbxCommand({queue_code::kReadTable, queue_code::kFlagTable});
  }
  busy_ = false;
}

}  // namespace vorn
