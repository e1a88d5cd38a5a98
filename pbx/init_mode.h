#pragma once
#include <cstdint>
#include <string>

#include "codes/init_modes.h"
#include "codes/pbx_commands.h"
#include "platform/event_loop.h"

namespace vorn {

class PbxLink;

// The initialization mode tells the PBX what the server's extension and the
// PC are. Stored in [Ramal] "Modo Inicialização" and sent as [0x03, 0x12, m]:
//   0 operator console, 1 intelligent terminal, 2 PC answers the attendant
//   queue, 3 PC does not answer it, 4 as 2 plus the refresh supervision
//   (sent as 2).
// In modes 2 and 4 the attendant extensions are put under the server's
// control and kept there.
//
// GUI thread only.
class InitMode {
 public:
  // The modes of the list (code::mode), as the server's parts name them.
  static constexpr std::uint8_t kModeConsole = code::mode::kConsole;
  static constexpr std::uint8_t kModeAnswersQueue = code::mode::kAnswersQueue;
  static constexpr std::uint8_t kModeNotAnswering = code::mode::kNotAnswering;
  static constexpr std::uint8_t kModeWithRefresh = code::mode::kWithRefresh;

  static constexpr std::uint32_t kReapplyPeriodMs = 5000;
  static constexpr std::uint8_t kAttendantClassTable = code::table::kAttendantClass;
  static constexpr std::uint8_t kExtensionFlagsTable = code::table::kExtensionFlags;
  static constexpr std::uint8_t kNoQuery = code::kNoCode;
  static constexpr std::uint8_t kInitializedBit = 0x20;
  static constexpr std::uint8_t kQueueClass = 95;

  explicit InitMode(PbxLink& link);
  ~InitMode();
  InitMode(const InitMode&) = delete;
  InitMode& operator=(const InitMode&) = delete;

  // Sets the mode, queues it for the PBX, stamps initModeTime and stores it.
  void SetInitMode(std::uint8_t mode);
  // The same for this run only: the stored mode stays the one the operator
  // or an application chose (the fall-back once no application is left).
  void SetInitModeForThisRun(std::uint8_t mode);
  // Reads the stored mode (default "2") and applies it: the start-up step
  // and the body of the 5 s re-apply timer.
  void ApplyStoredMode();
  // The mode a stored text stands for: its number (atoi), the default mode
  // when that is negative.
  static std::uint8_t ModeOfText(const std::string& text);
  // The 5 s re-apply timer, from start-up until the PBX tables load.
  void StartTimer();
  void StopTimer();
  bool TimerRunning() const { return modeTimer != 0; }

  // Puts extension ext under the server's control; the newer build records
  // it (extensionInitSent). The table reads the server waits for stay
  // pending: the PBX answers an initialization with no table.
  void SendExtensionInit(std::uint8_t ext);
  // SendExtensionInit for every attendant, then the read of table 0x83.
  void InitAttendantExtensions();
  // A PBX table answer the server asked for itself (data[0] the code,
  // data[1..96] one byte per extension).
  void HandleTableReply(std::uint16_t length, const std::uint8_t* data);
  // Writes table 0x83 back with every attendant's entry set to class 95.
  void WriteAttendantClass(const std::uint8_t* table);
  // Modes 2 and 4: the PBX offers queue calls to the PC.
  bool AnswersQueue() const { return initMode == kModeAnswersQueue || initMode == kModeWithRefresh; }
  // The exit rule: in mode 2 (the older build: 2 or 4) the PBX is set to
  // mode 3, and the stored mode stays as the operator chose it. The caller
  // checks that the link is up.
  void LowerModeForExit();

  // The table reads the server waits for. After message type 3 it asks for
  // table 0x83 and at once for 0x8A, so both can be pending together; each
  // answer is recognised once, whatever else went to the PBX meanwhile. A
  // read the PBX leaves unanswered for kQueryTimeoutMs is asked again, while
  // the link is up, up to kQueryAsks asks in all; then it is given up (the
  // next message type 3 or flag check asks anew). The caller queues the
  // first read; asking for a code already pending starts its count again.
  // A query of 0xFF clears them all.
  static constexpr std::uint32_t kQueryTimeoutMs = 5000;
  static constexpr int kQueryAsks = 3;
  void SetPendingQuery(std::uint8_t code);
  void ClearPendingQueries() { SetPendingQuery(kNoQuery); }
  // True (and the code is no longer pending) when the server waited for it.
  bool TakePendingQuery(std::uint8_t code);
  bool IsQueryPending(std::uint8_t code) const;
  // The most recently asked code still pending, 0xFF for none.
  std::uint8_t pendingQuery() const;
  // The time-out of the pending reads stops (shutdown).
  void StopQueryTimer();

  std::uint8_t initMode = 0;
  bool mode4Requested = false;
  platform::Tick initModeTime = 0;
  bool extensionInitSent[96] = {};
  platform::TimerHandle modeTimer = 0;

 private:
  void ApplyMode(std::uint8_t mode, bool store);

  PbxLink& link_;
  // The mode the log last heard of; the 5 s re-apply of the same mode is
  // not news.
  int loggedMode_ = -1;
  // The time-out of the pending reads: re-asks what is due, gives up what
  // was asked often enough, and waits again for the next one.
  void OnQueryTimer();
  void ArmQueryTimer();

  // Pending table reads, oldest first; a code appears at most once.
  struct PendingRead {
    std::uint8_t code = 0;
    platform::Tick askedAt = 0;
    int asks = 0;
  };
  PendingRead pending_[4] = {};
  int pendingCount_ = 0;
  platform::TimerHandle queryTimer_ = 0;
};

}  // namespace vorn
