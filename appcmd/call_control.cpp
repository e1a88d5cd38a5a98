/*
 * Turns each call-control command into keys, digits or a single PBX command in the transmit queue,
 * choosing the sequence by the initialization mode, the line number and the mirror's view of the
 * own extension. Everything but the answer wait is finished when Handle returns. A wait lives in
 * answerWaits_ and is driven by loop callbacks, which look its connection up again through a
 * ConnectionRef because it may have gone meanwhile. Handle does not test the log-on itself; its
 * caller must have done so.
 */
#include "appcmd/call_control.h"

#include <algorithm>

#include "appcmd/command_codes.h"
#include "appcmd/refused_frames.h"
#include "pbx/protocol_codes.h"

namespace vorn {

namespace {

constexpr std::uint8_t kRetrieveDigit = 9;
constexpr std::uint8_t kLineKey = code::key::kLine.first;        // 0x80 | n
constexpr std::uint8_t kLineHighKey = code::key::kLineHigh.first;  // 0xC0 | n
constexpr std::uint8_t kHighestParty = party::kUnnamedPort.first;  // 0x60: the extensions and port 96
constexpr std::uint8_t kHeldLine = code::state::kHold;
constexpr std::uint8_t kHighestMode = code::mode::kWithRefresh;
constexpr std::size_t kMaxDialDigits = 20;

// Feature digits of PbxConfig used as raw key codes.
constexpr int Digit(std::uint8_t feature) { return layout::kFeatureDigitBase + feature; }
constexpr int kB30 = Digit(code::feature::kFeature4);  // line pick-up for special lines
constexpr int kB31 = Digit(code::feature::kFeature5);
constexpr int kB34 = Digit(code::feature::kFeature8);
constexpr int kB35 = Digit(code::feature::kFeature9);

// Tests one bit, so every state that carries it counts as conversation.
bool InConversation(std::uint8_t state) { return (state & code::state::kConversationBit) != 0; }

}  // namespace

std::uint8_t CallControl::ConfigKey(int i) const { return pbx_.mirror.pbxConfig[i]; }
void CallControl::Key(std::uint8_t k) { pbx_.tx.SendPbxKey(k); }
void CallControl::DigitKey(std::uint8_t k) { pbx_.tx.SendPbxKey(k == 0 ? code::key::kDigitZero : k); }
std::uint8_t CallControl::OwnState() const { return pbx_.mirror.GetExtensionState(pbx_.mirror.ownExtension); }

CommandResult CallControl::Handle(AppConnection& c, std::uint8_t code, const std::uint8_t* payload,
                                  std::uint16_t length) {
  const bool operatorConsole = pbx_.init.initMode == 0;
  // Commands with an argument are ignored without it, rather than answered
  // from bytes an earlier frame left behind.
  const bool argument = length >= 1;
  // The 0 only fills in for a missing argument. It is also a real mode and a real digit, so the
  // cases test argument before they use arg.
  const std::uint8_t arg = argument ? payload[0] : 0;
  switch (code) {
    case cmd::kKeyFE: Key(code::key::kClear); return CommandResult::kDone;
    case cmd::kKeyFD: Key(code::key::kOnHook); return CommandResult::kDone;
    case cmd::kFeature8:
      Key(code::key::kClear);
      if (!operatorConsole) Key(ConfigKey(kB30));
      Key(ConfigKey(kB34));
      return CommandResult::kDone;
    case cmd::kSelectLine:
      if (argument) SelectLine(arg);
      return CommandResult::kDone;
    case cmd::kSelectParty:
      if (!argument || arg > kHighestParty) return CommandResult::kDone;
      Key(code::key::kClear);
      Key(code::key::kSelect);
      Key(arg);
      return CommandResult::kDone;
    case cmd::kDial:
      if (argument) Dial(payload, length);
      return CommandResult::kDone;
    case cmd::kSetMode:
      // A mode outside 0..4 would reach the PBX and the settings file as it is.
      if (!argument || arg > kHighestMode) return CommandResult::kDone;
      // While mode 4 is already requested, a repeat is dropped whole: the mode is not set again
      // and this connection's requestedMode stays as it was.
      if (arg == code::mode::kWithRefresh && pbx_.init.mode4Requested) return CommandResult::kDone;
      pbx_.init.SetInitMode(arg);
      c.requestedMode = arg;
      return CommandResult::kDone;
    case cmd::kKey:
      if (argument) DigitKey(arg);
      return CommandResult::kDone;
    case cmd::kDigit2:
      // The older PBX reads the digit 0 on this channel as it comes.
      if (argument) pbx_.tx.SendPbxKey2(arg == 0 && pbx_.profile.digitZeroAsTen ? code::key::kDigitZero : arg);
      return CommandResult::kDone;
    case cmd::kAnswer: return StartAnswerWait(c);
    case cmd::kRetrieveHold: RetrieveHold(); return CommandResult::kDone;
    case cmd::kFeature8Release:
      DigitKey(ConfigKey(kB34));
      Key(code::key::kOnHook);
      return CommandResult::kDone;
    case cmd::kLastLine: {
      const Mirror& m = pbx_.mirror;
      if (!InConversation(m.ownLastState)) return CommandResult::kDone;
      if (m.ownLastLine < 1 || m.ownLastLine > pbx_.profile.highestCommandLine) return CommandResult::kDone;
      pbx_.tx.SendPbxCommand({code::pbxcmd::kLineCommand, m.ownLastLine});
      return CommandResult::kDone;
    }
    default: return CommandResult::kDone;
  }
}

void CallControl::SelectLine(std::uint8_t n) {
  // Checked before the first key, so a line out of range does not even clear the terminal.
  if (n == 0 || n > pbx_.profile.highestCommandLine) return;
  Key(code::key::kClear);
  if (pbx_.init.initMode == 0) {
    Key(static_cast<std::uint8_t>(n | kLineKey));
    return;
  }
  Key(code::key::kPickUp);
  // Asked before the trunk test below, so a special line gets the 0x80 form even if its number
  // lies in the trunk range.
  if (pbx_.mirror.IsSpecialLine(n)) {
    Key(ConfigKey(kB30));
    Key(static_cast<std::uint8_t>(n | kLineKey));
    return;
  }
  Key(code::key::kSelect);
  // Trunk lines take the 0xC0 form, the lines above them 0x80.
  Key(static_cast<std::uint8_t>(n | (n <= pbx_.profile.highestTrunkLine ? kLineHighKey : kLineKey)));
}

// Sends the prefix digit, then the text up to its first zero byte or 20 characters. Without a zero
// byte, a text of 30 is searched for 21 bytes and then cut to 20.
void CallControl::Dial(const std::uint8_t* text, std::uint16_t length) {
  TransmitQueue& tx = pbx_.tx;
  const std::size_t end = std::min<std::size_t>(length, kMaxDialDigits + 1);
  std::size_t n = static_cast<std::size_t>(std::find(text, text + end, 0) - text);
  n = std::min(n, kMaxDialDigits);
  const std::uint8_t prefix = ConfigKey(kB35);
  // A prefix configured as the digit-zero key code becomes a plain 0, the form the loop below
  // gives the character '0'.
  tx.SendPbxKey2(prefix == code::key::kDigitZero ? 0 : prefix);  // even for an empty text
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t ch = text[i];
    // Other characters are skipped but still count towards the 20: "12-34" sends 1, 2, 3, 4 and
    // uses up five.
    if (ch >= '0' && ch <= '9') tx.SendPbxKey2(static_cast<std::uint8_t>(ch - '0'));
  }
}

int CallControl::AnswerDecided() const {
  const std::uint8_t s = OwnState();
  if (InConversation(s)) return 1;
  if (s == 0) return 0;
  // Neither idle nor in conversation, so the answer wait keeps polling.
  return -1;
}

void CallControl::KeyFor(const AppLink::ConnectionRef& ref, std::uint8_t k) {
  // The command's keys after its dispatch: a refusal by a full ring still
  // reaches the application that sent it.
  AppLink::Scope scope(app_);
  AppConnection* c = app_.Find(ref);
  // With the connection gone the key is still pressed, but there is nobody to tell of a refusal.
  if (!c) {
    Key(k);
    return;
  }
  const RefusedFramesNotice notice(app_, *c, pbx_.tx);
  Key(k);
}

CommandResult CallControl::StartAnswerWait(AppConnection& c) {
  // An idle extension ends the command without any key.
  const int now = AnswerDecided();
  if (now == 1) Key(ConfigKey(kB35));
  if (now >= 0) return CommandResult::kDone;
  // A port closed for good (the window is closing) takes no more keys.
  if (pbx_.serial.closedForExit()) return CommandResult::kDone;
  Key(code::key::kPickUp);

  // List iterators and the separately allocated record stay valid while other waits come and go,
  // so the callbacks can keep both it and w.
  auto it = answerWaits_.insert(answerWaits_.end(), std::make_unique<AnswerWait>(pbx_.loop));
  AnswerWait& w = **it;
  w.connection = app_.RefOf(c);
  w.keyAt = pbx_.loop.TickCount();
  using Step = platform::Wait::Step;
  using Outcome = platform::Wait::Outcome;
  w.wait.Start(
      kAnswerWaitMs, kAnswerCheckEveryMs,
      [this, &w]() -> Step {
        // A port closed during the wait ends it as failed: no more keys, but the command is still
        // finished below.
        if (pbx_.serial.closedForExit()) return Step::kFailed;
        const int d = AnswerDecided();
        if (d >= 0) return d == 1 ? Step::kSucceeded : Step::kFailed;
        const platform::Tick now = pbx_.loop.TickCount();
        // Measured from the last press: after the first at 0 ms, the next comes at the first check
        // at or past 1000 ms.
        if (platform::TicksSince(now, w.keyAt) >= kAnswerKeyEveryMs) {
          KeyFor(w.connection, code::key::kPickUp);
          w.keyAt = now;
        }
        return Step::kPending;
      },
      [this, it](Outcome outcome) {
        // Copied out first, since the erase destroys the record that holds it.
        const AppLink::ConnectionRef connection = (*it)->connection;
        answerWaits_.erase(it);
        if (outcome == Outcome::kSucceeded) KeyFor(connection, ConfigKey(kB35));
        // Runs for every outcome, or the connection's later commands would stay held; it comes
        // last, so the B35 key goes ahead of theirs.
        app_.CommandFinished(connection);
      });
  return CommandResult::kWaiting;
}

void CallControl::RetrieveHold() {
  const Mirror& m = pbx_.mirror;
  if (pbx_.init.initMode == 0) {
    DigitKey(ConfigKey(kB31));
    Key(kRetrieveDigit);
    return;
  }
  // Limited to the mirror's table, whatever the profile says, so the index stays in range.
  const int lines = std::min<int>(pbx_.profile.holdRetrievalLines, Mirror::kLineSlots);
  for (int n = 0; n < lines; ++n) {
    const LineRecord& line = m.lineTable[n];
    // The lowest-numbered line held by the own extension wins; any others stay on hold.
    if (line.partyC != m.ownExtension || line.lineState != kHeldLine) continue;
    // The held call's own line: while holding, the extension itself is on
    // no line (0xEE), and pressing that would retrieve nothing.
    Key(code::key::kPickUp);
    Key(code::key::kSelect);
    Key(static_cast<std::uint8_t>(n | kLineKey));
    Key(code::key::kOnHook);
    return;
  }
  // No held line was found in the table, so the PBX is asked by feature digit instead, between
  // picking up and going on hook.
  Key(code::key::kPickUp);
  DigitKey(ConfigKey(kB31));
  Key(kRetrieveDigit);
  Key(code::key::kOnHook);
}

}  // namespace vorn
