#include "appcmd/call_control.h"

#include <algorithm>

#include "appcmd/command_codes.h"

namespace vorn {

namespace {

constexpr std::uint8_t kKeyFE = 0xFE;
constexpr std::uint8_t kKeyFD = 0xFD;
constexpr std::uint8_t kKeySelect = 0xFC;  // answer, and the line selection outside mode 0
constexpr std::uint8_t kLinePrefix = 13;   // before a line that is not special
constexpr std::uint8_t kDigitZero = 10;
constexpr std::uint8_t kRetrieveDigit = 9;
constexpr std::uint8_t kLineKey = 0x80;
constexpr std::uint8_t kLowLineKey = 0xC0;
constexpr std::uint8_t kHighestParty = 0x60;
constexpr std::uint8_t kHeldLine = 135;
constexpr std::uint8_t kLastLineCommand = 0x0F;
constexpr std::uint8_t kHighestMode = 4;
constexpr std::size_t kMaxDialDigits = 20;

// Feature digits of PbxConfig used as raw key codes.
constexpr int kB30 = 30;  // feature 4: line pick-up for special lines
constexpr int kB31 = 31;  // feature 5
constexpr int kB34 = 34;  // feature 8
constexpr int kB35 = 35;  // feature 9

bool InConversation(std::uint8_t state) { return (state & 0x80) != 0; }

}  // namespace

std::uint8_t CallControl::ConfigKey(int i) const { return pbx_.mirror.pbxConfig[i]; }
void CallControl::Key(std::uint8_t k) { pbx_.tx.SendPbxKey(k); }
void CallControl::DigitKey(std::uint8_t k) { pbx_.tx.SendPbxKey(k == 0 ? kDigitZero : k); }
std::uint8_t CallControl::OwnState() const { return pbx_.mirror.GetExtensionState(pbx_.mirror.ownExtension); }

void CallControl::Handle(AppConnection& c, std::uint8_t code, const std::uint8_t* payload, std::uint16_t length) {
  const bool operatorConsole = pbx_.init.initMode == 0;
  // Commands with an argument are ignored without it, rather than answered
  // from bytes an earlier frame left behind.
  const bool argument = length >= 1;
  const std::uint8_t arg = argument ? payload[0] : 0;
  switch (code) {
    case cmd::kKeyFE: Key(kKeyFE); return;
    case cmd::kKeyFD: Key(kKeyFD); return;
    case cmd::kFeature8:
      Key(kKeyFE);
      if (!operatorConsole) Key(ConfigKey(kB30));
      Key(ConfigKey(kB34));
      return;
    case cmd::kSelectLine:
      if (argument) SelectLine(arg);
      return;
    case cmd::kSelectParty:
      if (!argument || arg > kHighestParty) return;
      Key(kKeyFE);
      Key(kLinePrefix);
      Key(arg);
      return;
    case cmd::kDial:
      if (argument) Dial(payload, length);
      return;
    case cmd::kSetMode:
      // A mode outside 0..4 would reach the PBX and the settings file as it is.
      if (!argument || arg > kHighestMode) return;
      if (arg == 4 && pbx_.init.mode4Requested) return;
      pbx_.init.SetInitMode(arg);
      c.requestedMode = arg;
      return;
    case cmd::kKey:
      if (argument) DigitKey(arg);
      return;
    case cmd::kDigit2:
      if (argument) pbx_.tx.SendPbxKey2(arg == 0 ? kDigitZero : arg);
      return;
    case cmd::kAnswer:
      if (AnswerWait()) Key(ConfigKey(kB35));
      return;
    case cmd::kRetrieveHold: RetrieveHold(); return;
    case cmd::kFeature8Release:
      DigitKey(ConfigKey(kB34));
      Key(kKeyFD);
      return;
    case cmd::kLastLine: {
      const Mirror& m = pbx_.mirror;
      if ((m.ownLastState & 0x80) == 0) return;
      if (m.ownLastLine < 1 || m.ownLastLine > pbx_.profile.highestCommandLine) return;
      pbx_.tx.SendPbxCommand({kLastLineCommand, m.ownLastLine});
      return;
    }
    default: return;
  }
}

void CallControl::SelectLine(std::uint8_t n) {
  if (n == 0 || n > pbx_.profile.highestCommandLine) return;
  Key(kKeyFE);
  if (pbx_.init.initMode == 0) {
    Key(static_cast<std::uint8_t>(n | kLineKey));
    return;
  }
  Key(kKeySelect);
  if (pbx_.mirror.IsSpecialLine(n)) {
    Key(ConfigKey(kB30));
    Key(static_cast<std::uint8_t>(n | kLineKey));
    return;
  }
  Key(kLinePrefix);
  // Trunk lines take the 0xC0 form, the lines above them 0x80.
  Key(static_cast<std::uint8_t>(n | (n <= pbx_.profile.highestTrunkLine ? kLowLineKey : kLineKey)));
}

void CallControl::Dial(const std::uint8_t* text, std::uint16_t length) {
  TransmitQueue& tx = pbx_.tx;
  const std::size_t end = std::min<std::size_t>(length, kMaxDialDigits + 1);
  std::size_t n = static_cast<std::size_t>(std::find(text, text + end, 0) - text);
  n = std::min(n, kMaxDialDigits);
  const std::uint8_t prefix = ConfigKey(kB35);
  tx.SendPbxKey2(prefix == kDigitZero ? 0 : prefix);  // even for an empty text
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t ch = text[i];
    if (ch >= '0' && ch <= '9') tx.SendPbxKey2(static_cast<std::uint8_t>(ch - '0'));
  }
}

bool CallControl::AnswerWait() {
  platform::EventLoop& loop = pbx_.loop;
  // 1 in conversation, 0 idle, -1 still to be decided.
  auto decided = [&]() -> int {
    const std::uint8_t s = OwnState();
    if (InConversation(s)) return 1;
    if (s == 0) return 0;
    return -1;
  };
  int d = decided();
  if (d >= 0) return d == 1;
  const platform::Tick start = loop.TickCount();
  while (platform::TicksSince(loop.TickCount(), start) < kAnswerWaitMs) {
    // The window may be closed while this waits (it runs inside the wait):
    // no more keys for a port closed for good.
    if (pbx_.serial.closedForExit()) return false;
    Key(kKeySelect);
    if ((d = decided()) >= 0) return d == 1;
    const platform::Tick keyAt = loop.TickCount();
    for (;;) {
      const std::uint32_t gone = platform::TicksSince(loop.TickCount(), keyAt);
      if (gone >= kAnswerKeyEveryMs) break;
      if ((d = decided()) >= 0) return d == 1;
      // One message of the loop: the PBX's input keeps the mirror current.
      loop.PumpOne(kAnswerKeyEveryMs - gone);
    }
  }
  return false;
}

void CallControl::RetrieveHold() {
  const Mirror& m = pbx_.mirror;
  if (pbx_.init.initMode == 0) {
    DigitKey(ConfigKey(kB31));
    Key(kRetrieveDigit);
    return;
  }
  const int lines = std::min<int>(pbx_.profile.holdRetrievalLines, Mirror::kLineSlots);
  for (int n = 0; n < lines; ++n) {
    const LineRecord& line = m.lineTable[n];
    if (line.partyC != m.ownExtension || line.lineState != kHeldLine) continue;
    Key(kKeySelect);
    Key(kLinePrefix);
    Key(static_cast<std::uint8_t>(m.GetExtensionLine(m.ownExtension) | kLineKey));
    Key(kKeyFD);
    return;
  }
  Key(kKeySelect);
  DigitKey(ConfigKey(kB31));
  Key(kRetrieveDigit);
  Key(kKeyFD);
}

}  // namespace vorn
