#pragma once
#include <cstdint>
#include <functional>

#include "pbx/init_mode.h"
#include "pbx/mirror.h"
#include "platform/tick.h"
#include "platform/wait.h"

namespace vorn {

class PbxLink;

// The 10 s supervision of the queue modes (2 and 4), on the GUI thread:
// parties the PBX has under the server and left in state 2 are released;
// a call held or parked on a line for longer than its limit goes back to
// the extension recorded on it; the PBX's flag table is read again every
// 30 s.
//
// Returning a call waits for the extension twice; those waits are Waits of
// this object, and the lines after it are looked at when the return ends.
// Until then the supervision counts as busy and a timer tick meanwhile does
// nothing, so two returns never key the same terminal at once.
//
// The older build (BuildProfile::olderHoldParkForm) first puts party 95
// back under the server when the PBX no longer has it there, releases a
// party in state 2 with 0xFE before 0xFD, takes the holder from the other
// side of the line, returns a call with two fixed 100 ms pauses, 95's
// on-hook and [0x11, line, holder] instead of watching the holder, and
// reads the flag table every seventh run instead of by time.
class HoldParkSupervision {
 public:
  static constexpr std::uint32_t kPeriodMs = 10000;
  static constexpr std::uint32_t kFlagRefreshMs = 30000;
  static constexpr int kFlagRefreshRuns = 7;  // the older build's period, in runs
  static constexpr std::uint32_t kReturnPollMs = 100;
  static constexpr std::uint32_t kReturnLimitMs = 1000;
  static constexpr std::uint32_t kRingPauseMs = 100;
  static constexpr std::uint8_t kFirstPartyCode = party::kQueueExtension;  // from the queue extension up: no holder
  static constexpr std::uint8_t kInitializedBit = InitMode::kInitializedBit;

  explicit HoldParkSupervision(PbxLink& link);
  HoldParkSupervision(const HoldParkSupervision&) = delete;
  HoldParkSupervision& operator=(const HoldParkSupervision&) = delete;

  // [Tempos] "Limite Retenção" and "Limite Estacionamento", in ms.
  void SetLimits(std::uint32_t holdLimitMs, std::uint32_t parkLimitMs);
  // Start-up: the flag table counts as read now (the older build: the run
  // counter starts at 0).
  void SetInitialValues();
  // The timer procedure.
  void Run();

  bool busy() const { return busy_; }
  platform::Tick flagsRefreshTime() const { return flagsRefreshTime_; }
  int runCounter() const { return runCounter_; }
  std::uint32_t holdLimitMs() const { return holdLimitMs_; }
  std::uint32_t parkLimitMs() const { return parkLimitMs_; }
  // Calls given back to their holders since the start (status service).
  std::uint64_t heldReturned = 0;
  std::uint64_t parkedReturned = 0;

 private:
  // The older build's first step: party 95 under the server again, and the
  // mode re-sent, while the PBX shows it is not and the own extension is idle.
  void RestoreQueueExtension();
  void ReleaseLockedOutParties();
  // Looks at the lines from nextLine_ on; returns a call or finishes the run.
  void ScanLines();
  void FinishRun();
  void ReturnHeldCall(std::uint8_t line, std::uint8_t x);
  void ReturnHeldCallOlder(std::uint8_t line, std::uint8_t x);
  // 100 ms, then `then`.
  void Pause(std::function<void()> then);
  // The party to give the call on `line` back to, or 0xFF.
  std::uint8_t HolderToReturn(std::uint8_t line) const;

  PbxLink& link_;
  const bool older_;
  std::uint32_t holdLimitMs_;
  std::uint32_t parkLimitMs_;
  bool busy_ = false;
  platform::Tick flagsRefreshTime_ = 0;
  int runCounter_ = 0;
  int nextLine_ = 1;
  platform::Wait wait_;
};

}  // namespace vorn
