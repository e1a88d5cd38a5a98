#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "sim/event_writer.h"
#include "sim/sim_codes.h"
#include "sim/pbx_clock.h"
#include "sim/sim_config.h"
#include "sim/sim_pbx.h"

namespace vorn::sim {

// The PBX behind the link: its tables, its clock and its calls. It plugs its
// handlers into SimPbx, turns what the server sends and what the control
// commands ask for into calls, and reports every change as event records of
// message type 1 (see sim/README.md for the mapping from calls to records).
//
// The model keeps, besides its calls, what the server's mirror must show if
// it applies the records it was sent: the state and line of every extension
// and the parties, state, digits and attributes of every line. Tests compare
// that view with a mirror of their own.
class SimModel {
 public:
  // Line slots 0..62, the newer family's; calls use lines 1 to the family's
  // last line (SimConfig::LastLine), line 0 never.
  static constexpr int kLines = 63;
  // The control commands' target "the attendant": a word of the console,
  // not a party the PBX knows.
  static constexpr std::uint8_t kAttendantTarget = 160;
  static constexpr Tick kDialTimeoutMs = 4000;   // an outside number is complete after this pause
  static constexpr Tick kServiceMs = 8000;       // the announcement, then the PBX clears the call
  static constexpr std::uint8_t kFlagInitialized = 0x20;  // of table 0x8A: the extension is the server's
  static constexpr std::uint8_t kInfoIncoming = 1, kInfoOutgoing = 2, kInfoInternal = 3;

  // What the server's mirror shows for an extension.
  struct ExtensionView {
    std::uint8_t state = 0;
    std::uint8_t line = party::kNone;
  };
  // What the server's mirror shows for a line.
  struct LineView {
    std::uint8_t a = party::kEmpty, b = party::kEmpty, c = party::kEmpty;
    std::uint8_t state = 0;
    std::uint8_t info = 255;
    std::uint8_t attrA = 0, attrB = 0;
    std::uint8_t digitCount = 0;
    std::array<std::uint8_t, 10> digits{};  // packed, high nibble first
  };

  SimModel(SimPbx& pbx, SimConfig config, Tick now);
  SimModel(const SimModel&) = delete;
  SimModel& operator=(const SimModel&) = delete;

  // The host's local time at `now`, once at start (see PbxClock).
  void SetHostTime(std::int64_t hostLocalMs, Tick now) { clock_.SetHostTime(hostLocalMs, now); }
  void Poll(Tick now);
  Tick NextDeadline(Tick now);

  // Calls, as the control commands drive them. Each returns "" when done,
  // else why not. Extensions are indexes 0-95; targets are extensions, hunt
  // group party codes (113-120) or kAttendantTarget.
  std::string CallIn(int line, std::uint8_t target, std::string_view number, Tick now);
  std::string Answer(int ext, Tick now);
  std::string Pickup(int ext, std::uint8_t target, Tick now);
  std::string Hold(int ext, Tick now);
  std::string Park(int ext, Tick now);
  std::string Retrieve(int ext, int line, Tick now);  // line 0: the extension's latest held or parked call
  std::string Hangup(int ext, Tick now);
  std::string Call(int ext, std::uint8_t target, Tick now);
  std::string CallOut(int ext, std::string_view number, Tick now);
  std::string Transfer(int ext, std::uint8_t target, Tick now);
  std::string Drop(int line, Tick now);
  // An idle extension left off hook after a call: the PBX reports it in
  // state 2 until it hangs up (a release feature for it does that).
  std::string LockOut(int ext, Tick now);
  // Keys as the extension's own terminal would send them (the same as the
  // server's key frames for its own extension and its keys for a party).
  void PressKeys(int ext, const std::uint8_t* keys, std::size_t n, Tick now);

  // Messages on request.
  void SendTables(Tick now);                  // 7, 4, 3
  void SendClock(Tick now);                   // 5
  void SendState(const char* why, Tick now);  // the resync answer
  void SkipSequence(std::uint32_t n, Tick now);
  void SetClock(const CivilTime& t, const char* by, Tick now);
  void SetClockOffset(std::int64_t ms, Tick now);
  void SetClockAuto(bool on) { clockAuto_ = on; clockArmed_ = false; }
  // A PBX that is still starting: it reports in on the mode command but
  // keeps its tables (and calls) back until released.
  void HoldTables(bool on) { holdTables_ = on; }
  bool TablesHeld() const { return holdTables_; }
  bool ClockAuto() const { return clockAuto_; }
  CivilTime ClockNow(Tick now) { return clock_.NowCivil(now); }
  std::int64_t ClockOffset() const { return clock_.Offset(); }
  // The PBX forgets that the server initialized the extension.
  void Uninitialize(int ext, Tick now);

  const ExtensionView& Extension(int ext) const { return exts_[static_cast<std::size_t>(ext)].view; }
  const LineView& Line(int line) const { return lines_[static_cast<std::size_t>(line)].view; }
  const SimConfig& Config() const { return config_; }
  PbxFamily Family() const { return config_.family; }
  bool IsCallLine(int l) const { return l >= 1 && l <= config_.LastLine(); }
  std::uint8_t Own() const { return pbx_.OwnExtension(); }
  bool ServerSeen() const { return serverSeen_; }
  Tick ServerSeenAt() const { return serverSeenAt_; }
  std::uint8_t NextSeq() const { return writer_.NextSeq(); }
  std::string StateJson(bool all, Tick now);

  // A party in a control command: an index 0-95, a four-digit extension
  // number, gN (hunt group N) or att.
  bool ParseParty(std::string_view word, bool groups, bool attendant, std::uint8_t& out) const;

 private:
  enum class CallType : std::uint8_t { kNone, kIncoming, kOutgoing, kInternal };
  enum class Phase : std::uint8_t { kIdle, kDialing, kRinging, kTalking, kHeld, kParked, kService };

  struct CallRec {
    CallType type = CallType::kNone;
    Phase phase = Phase::kIdle;
    std::uint8_t caller = party::kNone;  // internal: the calling side (ringing, service)
    std::uint8_t target = party::kNone;  // ringing: the offered party (extension or hunt group)
    std::uint8_t talker = party::kNone;  // the extension on an outside call; the first party of an internal one
    std::uint8_t peer = party::kNone;    // internal: the second party; held or parked: the one left on the line
    std::uint8_t holder = party::kNone;  // held or parked: who did it
    std::array<std::uint8_t, 20> number{};  // digit codes 1..10
    std::uint8_t numberLen = 0;
    std::uint8_t info = 255;
    std::uint32_t order = 0;      // ringing: when offered; held/parked: when put away
    Tick since = 0;               // held/parked: the tick it was put away (its own clock)
    bool timed = false;           // dialling pause or announcement running
    Tick deadline = 0;
  };
  struct LineSlot {
    CallRec call;
    LineView view;
    bool infoKnown = true;  // the server holds view.info and the digits
  };
  struct Terminal {
    bool offHook = false;   // dial tone, nothing dialled yet
    bool select = false;    // after key 13: the next key names a party or a line
    bool feature = false;   // after 0xFC in a conversation: the next digit is a feature
    std::array<std::uint8_t, 2> prefix{};  // feature-code digits before a line exists
    std::uint8_t prefixLen = 0;
  };
  struct ExtSlot {
    ExtensionView view;
    Terminal term;
  };
  class Op;

  void Begin(Tick now);
  void End();
  void Note(const JsonLine& line);
  JsonLine Event(const char* what, int line);

  // Frames from the server.
  void OnModeSet(std::uint8_t mode, Tick now);
  void OnTableRead(const ServerFrame& f);
  void OnTableWrite(const ServerFrame& f);
  void OnExtensionInit(const ServerFrame& f);
  void OnResyncRequest(const ServerFrame& f);
  void OnFeature(const ServerFrame& f);
  void OnHoldLine(const ServerFrame& f);
  void OnRouteLine(const ServerFrame& f);
  void OnDialNumber(const ServerFrame& f);
  void OnDataRequest(const ServerFrame& f);
  void OnKeys(const ServerFrame& f);
  void OnKeysForParty(const ServerFrame& f);
  void OnCommandForParty(const ServerFrame& f);
  void OnOtherCommand(const ServerFrame& f);
  bool MayControl(int ext, const char* what, Tick now);

  // Terminal keys.
  void Key(int ext, std::uint8_t key);
  void Digit(int ext, std::uint8_t d);
  void PrefixDigit(int ext, std::uint8_t d);
  void DialDigit(int ext, int line, std::uint8_t d);
  void SelectParty(int ext, std::uint8_t code);
  void TakeLine(int ext, int line);
  void ConversationFeature(int ext, int line, std::uint8_t d);
  void ReleaseTerminal(int ext);
  // An extension off hook on no line (dial tone, or left off hook) goes
  // back on hook: reported idle, and free for the calls waiting for it.
  void PutOnHook(int ext);
  // An extension goes off hook on no line: dial tone, told with a party
  // status list.
  void LiftOffHook(int ext);

  // Call steps. All assume an open operation.
  int FreeLine(bool trunk) const;
  void StartDialing(int ext, int line, CallType type, const std::uint8_t* digits, std::size_t n);
  void CompleteOutgoing(int line);
  void EvaluateInternal(int ext, int line);
  void StartInternalCall(int ext, std::uint8_t target, const std::uint8_t* digits, std::size_t n);
  void Offer(int line, std::uint8_t target);
  void AnswerBy(int ext, int line);
  void RetrieveBy(int ext, int line);
  void PutAway(int ext, int line, Phase phase);
  void ToService(int ext, int line);
  void StartService(int ext);
  void ReRing(int ext, int line);
  void Redirect(int line, std::uint8_t target);
  void ClearCall(int line, const char* why);
  std::uint8_t OtherParty(const CallRec& c, int ext) const;
  std::uint8_t ResolveAttendant() const;
  std::uint8_t ConversationExtension(int line) const;

  // Records.
  void ShowCall(int line, bool scratch = false);
  // A parked call as the older family reports it (sim_model_older_records.cpp).
  void ShowParkedOlder(int line, bool scratch);
  // The resync answer's rebuild of every call, in the family's order.
  void RebuildCalls(const std::vector<std::uint8_t>& lockedOut, const std::vector<std::uint8_t>& dialTone);
  void OfferView(int line, std::uint8_t target, std::uint8_t state);
  void LineRecord(int line, std::uint8_t p1, std::uint8_t p2, std::uint8_t p3, std::uint8_t p4, std::uint8_t kind, bool info,
                  std::uint8_t attrA = 0);
  void EnsureInfo(int line, bool force);
  void SetParties(int line, std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t state);
  void PartyList(std::uint8_t lead, const std::uint8_t* parties, std::size_t n);
  // Frees every extension on the line but `keep`; lists those the next
  // record will not free itself (not among the old parties, or among `next`).
  void FreeOthers(int line, std::initializer_list<std::uint8_t> keep, std::initializer_list<std::uint8_t> next);
  void Free(int ext);
  void ProcessReoffers();
  bool Targets(const CallRec& c, int ext) const;

  SimPbx& pbx_;
  SimConfig config_;
  EventWriter writer_;
  PbxClock clock_;
  std::array<ExtSlot, SimConfig::kExtensions> exts_{};
  std::array<LineSlot, kLines> lines_{};
  std::array<std::uint8_t, SimConfig::kExtensions> reoffer_{};
  std::size_t reofferCount_ = 0;
  std::uint32_t order_ = 0;
  int depth_ = 0;
  Tick now_ = 0;
  bool serverSeen_ = false;
  Tick serverSeenAt_ = 0;
  bool clockAuto_ = true;
  bool holdTables_ = false;
  bool clockArmed_ = false;
  Tick clockDue_ = 0;
};

}  // namespace vorn::sim
