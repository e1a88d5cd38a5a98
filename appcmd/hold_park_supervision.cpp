/*
 * Gives calls that were held or parked too long back to the extension recorded on the line, one at
 * a time, as a chain of timed waits on the event loop. Run does the immediate work and starts
 * ScanLines, which leaves as soon as it has begun a return; the end of that return calls ScanLines
 * again for the lines after it. When no line is left, FinishRun asks for the flag table if it is
 * due and clears busy_.
 */
#include "appcmd/hold_park_supervision.h"

#include "appcmd/attendance_queue.h"
#include "pbx/pbx_link.h"
#include "pbx/protocol_codes.h"
#include "pbx/settings.h"

namespace vorn {

namespace {
constexpr std::uint8_t kNoHolder = party::kNoParty;
// Used as a mask: a state with this bit tells ReturnHeldCall that the extension has taken the
// line.
constexpr std::uint8_t kBusyClassBit = code::state::kConversationBit;
constexpr std::uint8_t kQ = AttendanceQueue::kQueueExtension;
}  // namespace

HoldParkSupervision::HoldParkSupervision(PbxLink& link)
    : link_(link),
      older_(link.profile.olderHoldParkForm),
      holdLimitMs_(kDefaultHoldLimitSeconds * 1000u),
      parkLimitMs_(kDefaultParkLimitSeconds * 1000u),
      wait_(link.loop) {}

void HoldParkSupervision::SetLimits(std::uint32_t holdLimitMs, std::uint32_t parkLimitMs) {
  holdLimitMs_ = holdLimitMs;
  parkLimitMs_ = parkLimitMs;
}

void HoldParkSupervision::SetInitialValues() {
  flagsRefreshTime_ = link_.loop.TickCount();
  runCounter_ = 0;
}

void HoldParkSupervision::Run() {
  VORN_ASSERT_ON_LOOP_THREAD(link_.loop);
  if (busy_) return;
  // A run that stops here has not set busy_ and does not count towards the older form's seven
  // runs.
  if (!link_.init.AnswersQueue()) return;
  busy_ = true;
  if (older_) RestoreQueueExtension();
  ReleaseLockedOutParties();
  nextLine_ = 1;
  ScanLines();
}

void HoldParkSupervision::RestoreQueueExtension() {
  Mirror& m = link_.mirror;
  if ((m.extensionFlags[kQ] & kInitializedBit) || m.GetExtensionState(m.ownExtension) != 0) return;
  InitMode& init = link_.init;
  init.SetInitMode(init.initMode);
  init.SendExtensionInit(kQ);
  // The debug client hears that party 95 was put under the server again.
  link_.DebugRecord(PbxLink::kDebugFromPbx, &code::linkevent::kServerNote, 1);
}

// Nothing waits for the effect: a party the mirror still shows in this state at the next run gets
// the keys again.
void HoldParkSupervision::ReleaseLockedOutParties() {
  Mirror& m = link_.mirror;
  for (int i = 0; i < Mirror::kExtensions; ++i) {
    const auto p = static_cast<PartyCode>(i);
    if (!(m.extensionFlags[i] & kInitializedBit) || m.GetExtensionState(p) != code::state::kLockedOut) continue;
    if (older_) link_.tx.SendPbxFeatureDigit(code::key::kClear, p);
    link_.tx.SendPbxFeatureDigit(code::key::kOnHook, p);
  }
}

void HoldParkSupervision::ScanLines() {
  const int last = link_.profile.highestTrunkLine;
  while (nextLine_ <= last) {
    const auto line = static_cast<std::uint8_t>(nextLine_++);
    const std::uint8_t x = HolderToReturn(line);
    if (x == kNoHolder) continue;
    ++(link_.mirror.lineTable[line].lineState == code::state::kPark ? parkedReturned : heldReturned);
    if (older_)
      ReturnHeldCallOlder(line, x);
    else
      ReturnHeldCall(line, x);
    return;
  }
  FinishRun();
}

std::uint8_t HoldParkSupervision::HolderToReturn(std::uint8_t line) const {
  const Mirror& m = link_.mirror;
  const LineRecord& r = m.lineTable[line];
  if (!r.holdSince.held()) return kNoHolder;
  // The two PBX families record the holder on opposite sides of the line.
  const PartyCode first = older_ ? r.partyB.load() : r.partyC;
  const PartyCode second = older_ ? r.partyC : r.partyB.load();
  // With the queue extension at 95, sides 95 and 12 give 12, and sides 12 and 30 give 12, the
  // first. If both are 95 or above, x is too, and the next test drops it.
  const PartyCode x = first >= kFirstPartyCode ? second : first;
  // The range test comes first so that the lookups after it only see extension codes. The holder
  // must also be idle, or the keys would go into a call of its own.
  if (x >= kFirstPartyCode || m.GetExtensionState(x) != 0 || !(m.extensionFlags[x] & kInitializedBit))
    return kNoHolder;
  const platform::Tick now = link_.loop.TickCount();
  const std::uint8_t state = r.lineState;
  if (state == code::state::kHold && platform::LimitPassed(now, r.holdSince.since(), holdLimitMs_)) return x;
  if (state == code::state::kPark && platform::LimitPassed(now, r.holdSince.since(), parkLimitMs_)) return x;
  return kNoHolder;
}

void HoldParkSupervision::ReturnHeldCall(std::uint8_t line, std::uint8_t x) {
  link_.tx.SendPbxKeysFor(x, {code::key::kClear, code::key::kPickUp, code::key::kSelect,
                              static_cast<std::uint8_t>(code::key::kLine.first + line)});
  using Step = platform::Wait::Step;
  using Outcome = platform::Wait::Outcome;
  // The mirror is polled every 100 ms for at most 1 s; the second pair of keys goes out only once
  // the extension has taken the line.
  wait_.Start(
      kReturnLimitMs, kReturnPollMs,
      [this, x] { return (link_.mirror.GetExtensionState(x) & kBusyClassBit) ? Step::kSucceeded : Step::kPending; },
      [this, x](Outcome outcome) {
        if (outcome != Outcome::kSucceeded) {
          // The extension never took the line: nothing more goes to it.
          ScanLines();
          return;
        }
        link_.tx.SendPbxKeysFor(x, {code::key::kPickUp, link_.mirror.pbxConfig[queue_code::kReturnDigitByte]});
        // wait_ is started again from its own completion, so one Wait serves all stages. Two
        // stages must never overlap.
        Pause([this, x] {
          link_.tx.SendPbxFeature(code::key::kOnHook, x);
          ScanLines();
        });
      });
}

void HoldParkSupervision::ReturnHeldCallOlder(std::uint8_t line, std::uint8_t x) {
  link_.tx.SendPbxKeysFor(x, {code::key::kClear, code::key::kPickUp, code::key::kSelect,
                              static_cast<std::uint8_t>(code::key::kLine.first + line)});
  // The holder's state is not watched: the keys are given their time.
  Pause([this, line, x] {
    link_.tx.SendPbxKeysFor(x, {code::key::kPickUp, link_.mirror.pbxConfig[queue_code::kDeliverDigitByte]});
    Pause([this, line, x] {
      link_.tx.SendPbxFeature(code::key::kOnHook, kQ);
      link_.tx.SendPbxCommand({code::pbxcmd::kLineParty, line, x});
      ScanLines();
    });
  });
}

void HoldParkSupervision::Pause(std::function<void()> then) {
  using Step = platform::Wait::Step;
  // The step never succeeds, so the limit ends the wait, and the outcome is ignored because
  // running out of time is the normal end here.
  wait_.Start(
      kRingPauseMs, kRingPauseMs, [] { return Step::kPending; },
      [then = std::move(then)](platform::Wait::Outcome) { then(); });
}

void HoldParkSupervision::FinishRun() {
  bool readFlags = false;
  if (older_) {
    // Counting from 0, the seventh finished run makes this true and the counter starts over.
    readFlags = ++runCounter_ >= kFlagRefreshRuns;
    if (readFlags) runCounter_ = 0;
  } else {
    const platform::Tick now = link_.loop.TickCount();
    readFlags = platform::LimitPassed(now, flagsRefreshTime_, kFlagRefreshMs);
    if (readFlags) flagsRefreshTime_ = now;
  }
  if (readFlags) {
    link_.init.SetPendingQuery(InitMode::kExtensionFlagsTable);
    link_.tx.SendPbxCommand({code::pbxcmd::kReadTable, InitMode::kExtensionFlagsTable});
  }
  // Only this line ends a run. Every path of a return must therefore lead back to ScanLines, or
  // busy_ stays set and each later timer tick does nothing.
  busy_ = false;
}

}  // namespace vorn
