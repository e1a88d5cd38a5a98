#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "pbx/app_messages.h"
#include "pbx/protocol_codes.h"
#include "platform/tick.h"
#include "platform/wait.h"

namespace vorn {

class PbxLink;

// The PBX's one-byte address of a call party.
using PartyCode = std::uint8_t;

namespace party {
// The codes of the list (code::party): kEmpty, kNone, kHuntGroup, ...
using namespace code::party;
inline constexpr PartyCode kExtensions = code::party::kExtension.last + 1;  // 0-95: extension index
inline constexpr PartyCode kQueueExtension = 95;  // answers attendant calls for the PC
}  // namespace party

// A field the queue worker reads while the GUI thread writes it: single
// loads and stores, never torn, no ordering beyond that.
template <typename T>
class SharedField {
 public:
  SharedField(T v = T{}) : v_(v) {}
  SharedField(const SharedField& other) : v_(other.load()) {}
  SharedField& operator=(const SharedField& other) {
    v_.store(other.load(), std::memory_order_relaxed);
    return *this;
  }
  SharedField& operator=(T v) {
    v_.store(v, std::memory_order_relaxed);
    return *this;
  }
  operator T() const { return load(); }
  T load() const { return v_.load(std::memory_order_relaxed); }

 private:
  std::atomic<T> v_;
};

// When a line was put on hold or parked, kept apart from whether it is: a
// hold that began at tick 0 is still a hold. Assigning a tick is the plain
// form (0 ends the supervision, as the exemption of a line does); Start
// stamps a hold whatever the tick.
class HoldStamp {
 public:
  HoldStamp& operator=(std::uint32_t tick) {
    since_ = tick;
    held_ = tick != 0;
    return *this;
  }
  void Start(std::uint32_t tick) {
    since_ = tick;
    held_ = true;
  }
  bool held() const { return held_; }
  std::uint32_t since() const { return since_; }
  operator std::uint32_t() const { return since_; }

 private:
  std::uint32_t since_ = 0;
  bool held_ = false;
};

// One party slot (PartyCode 0-111).
struct ExtensionState {
  SharedField<std::uint8_t> state = 0;       // 0 idle; bit 0x40 the class bit
  SharedField<std::uint8_t> line = party::kNone;  // line the party is on
  // Owner of the party lock (0 free, 1 the server, else a connectionId) and
  // when it was taken. Only through the lock operations of Mirror.
  std::uint32_t lockFlag = 0xBB;
  std::uint32_t lockTime = 0;
  std::uint8_t onIdleAction = party::kNone;  // 0xEE nothing, 0 release, else a line to pick up
};

// One line (call), lines 0-63.
struct LineRecord {
  PartyCode partyA = party::kEmpty;
  SharedField<PartyCode> partyB = party::kEmpty;  // the queue worker picks up from it
  PartyCode partyC = party::kEmpty;
  SharedField<std::uint8_t> lineState = 0;
  std::uint8_t lineInfo = 255;
  std::uint8_t attrA = 0;
  std::uint8_t attrB = 0;
  std::uint8_t digitCount = 0;  // 0-20; more is read as 0
  std::uint8_t digits[10] = {};  // packed, high nibble first
  HoldStamp holdSince;  // tick the line was held or parked, and whether it is
};

// What the server knows of the PBX: parties and their states, lines and
// their calls, the numbering plan, hunt groups, the configuration record and
// the lists beside them. The interpreter and the event stream write it; the
// application commands and the dialogs read it.
//
// Written on the GUI thread only. The queue worker reads `state`, `line`,
// `lineState` and `partyB` of single records (SharedField: never torn) and
// takes party locks; the lock fields of all records are guarded by one mutex.
class Mirror {
 public:
  static constexpr int kPartySlots = 112;
  static constexpr int kExtensions = 96;
  static constexpr int kLineSlots = 64;
  static constexpr int kGroups = 8;
  static constexpr int kGroupBytes = layout::kGroupBytes;
  static constexpr int kConfigBytes = layout::kPbxConfigBytes;
  static constexpr int kSpecialLines = 92;
  static constexpr int kLineEventBytes = layout::kLineRecordBytes;
  static constexpr std::uint32_t kLockHoldMs = 4000;
  static constexpr std::uint32_t kAcquireWaitMs = 2000;
  static constexpr std::uint32_t kAcquirePollMs = 10;
  static constexpr std::uint32_t kServerOwner = 1;
  // The lock value the records start with; it counts as free.
  static constexpr std::uint32_t kNeverLocked = 0xBB;

  explicit Mirror(PbxLink& link);
  Mirror(const Mirror&) = delete;
  Mirror& operator=(const Mirror&) = delete;

  // Main window initialisation: every party record and the lines the build
  // clears at start are zeroed; parties then get lock 0xBB, on-idle 0xEE.
  void ResetMirror();
  // Start-up: parties idle on no line; the lines empty, lineInfo 255.
  void InitializeTables();
  // [PABX] "Atendedores" into AttendantList; returns attendantCount.
  int LoadAttendantList(const std::string& text);

  // --- Look-ups (no side effects). ---
  std::uint8_t GetExtensionState(PartyCode p) const;  // 0 for codes without a record
  std::uint8_t GetExtensionLine(PartyCode p) const;   // 0xEE for codes without a record
  std::uint8_t GetLineState(std::uint8_t line) const;  // 2 outside the table
  int LineHasTrunk(std::uint8_t line) const;
  int IsSpecialLine(std::uint8_t line) const;
  // The dial digit of PBX feature (code AND 0x7F), 10 given as 0.
  std::uint8_t FeatureDigit(std::uint8_t code) const;
  // First extension whose number is these two packed bytes; 255 if none.
  std::uint8_t FindExtensionByNumber(std::uint8_t b0, std::uint8_t b1) const;
  // A dialled text as a party code; bit 8 set for anything but an extension
  // looked up by its number; 0x1FF when not recognised.
  std::uint16_t PartyCodeOfNumber(std::string_view text) const;
  // The display text of a party (at most 5 bytes, terminated only where the
  // form has a terminator) and its class result.
  int DisplayNumberOfParty(PartyCode code, char out[5]) const;

  // --- Writers (GUI thread). ---
  // The only way state and line of a party change: on-idle actions towards
  // the PBX, the queue hook for attendants, and message type 6 for the
  // server's own extension (in the older build also the on-hook digits for
  // party 95 in state 3, modes 2 and 4).
  void SetExtensionState(PartyCode p, std::uint8_t state, std::uint8_t line);

  // The link was lost or reset: the PBX's next report-in gets the mode
  // again (reinitRequired). The older build leaves that to the queue's own
  // re-sends and never sets it. Both count the loss (linkLosses).
  void NoteLinkLost();
  // The PBX has sent its whole state (a resync answer), every record of the
  // message that began it now in the tables.
  void NoteStateResent();

  // --- Party locks (any thread). ---
  void LockExtension(PartyCode p);
  // 1 when free (an expired lock is cleared), 0 while a lock younger than
  // 4000 ms holds.
  int IsExtensionFree(PartyCode p);
  // Worker threads only. take 1: sleeps up to 2000 ms for the party to be
  // free (or the server's already), then takes it for the server, owner 1
  // with a fresh lock time; 0 on time-out, or as soon as `abandon` is set
  // after a sleep. take 0: releases the server's lock, and only that. The
  // holder keeps its lock fresh (LockExtension) for as long as it holds it.
  int AcquireExtension(PartyCode p, int take, const std::atomic<bool>* abandon = nullptr);
  // The GUI thread's form of AcquireExtension(p, 1): returns at once, and
  // `done` runs from the loop with 1 once the party is the server's, or with
  // 0 when it stayed locked for 2000 ms.
  void AcquireExtensionThen(PartyCode p, std::function<void(int)> done);
  // The application lock check: true when `owner` may act on the party (it
  // is free, expired, or the owner's own lock).
  bool MayUseParty(PartyCode p, std::uint32_t owner);
  // Lock by an application: checks and takes the party (owner and a fresh
  // time) in one step under the lock mutex, so that the queue worker cannot
  // take it in between. False when another owner holds it.
  bool TakeLockFor(PartyCode p, std::uint32_t owner);
  // Frees the party's lock when `owner` holds it; anyone else's stays.
  void ReleaseLock(PartyCode p, std::uint32_t owner);
  std::uint32_t LockOwner(PartyCode p) const;

  // --- Line events to the applications. ---
  // The 30-byte line record of a line as the messages carry it: index,
  // parties, state, info, digit count, digits as text with a terminator,
  // attributes; every byte not filled is 0, and a count above 20 goes as 0.
  void BuildLineRecord(std::uint8_t line, std::uint8_t out[kLineEventBytes]) const;
  // That record as message `type`.
  void SendLineEvent(std::uint8_t type, std::uint8_t line);
  // Message type 12 with the parties and the state only.
  void SendLineEventShort(std::uint8_t line);

  // --- The tables. ---
  ExtensionState extensionStateTable[kPartySlots];
  LineRecord lineTable[kLineSlots];
  std::uint8_t extensionNumberTable[kExtensions][2] = {};
  std::uint8_t groupTable[kGroups][kGroupBytes] = {};
  std::uint8_t pbxConfig[kConfigBytes] = {};

  // The queue worker's frames carry it (SendPbxCommandAs).
  SharedField<PartyCode> ownExtension = party::kUnknownOwn;
  std::uint8_t ownLastState = 0;
  std::uint8_t ownLastLine = party::kNone;

  // Each list right before its guard byte.
  PartyCode attendantList[kExtensions] = {};
  std::uint8_t flag2 = 0x55;
  std::uint8_t extensionFlags[kExtensions] = {};  // bit 0x20: initialised for the server
  std::uint8_t flag1 = 0x55;
  int attendantCount = 0;

  std::uint8_t specialLineList[kSpecialLines] = {};
  int specialLineCount = 0;
  bool reinitRequired = false;   // the next report-in re-sends the mode
  // What the queue worker reads from its thread to tell that the mirror may
  // have missed what the PBX did with a call in hand, and that it has heard
  // the whole state again since: link losses and state resyncs, counted.
  SharedField<std::uint32_t> linkLosses = 0;
  SharedField<std::uint32_t> stateResyncs = 0;
  bool pbxTablesLoaded = false;  // message type 3 has arrived
  std::uint8_t msg26Data[2] = {};

 private:
  bool FreeLocked(ExtensionState& r, platform::Tick now);

  PbxLink& link_;
  mutable std::mutex lockMu_;
  // The GUI thread's lock waits in progress.
  std::list<std::unique_ptr<platform::Wait>> acquisitions_;
};

// Digit coding: one digit per nibble, 1-9 the digits, 10 the digit 0, 0 a
// blank. PackDigits packs n characters high nibble first (' ' and NUL give
// 0); for odd n the last low nibble stays 0. UnpackDigits writes n
// characters (0 and 11-15 give ' ') without a terminator, and nothing for n
// of 0 or above 20.
void PackDigits(std::uint8_t* out, const char* text, std::size_t n);
void UnpackDigits(char* out, const std::uint8_t* packed, std::size_t n);

// The four-character name of a service port (106-112, 121-127), else null.
const char* ServicePortName(PartyCode code);

}  // namespace vorn
