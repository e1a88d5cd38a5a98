#include "appcmd/feature_commands.h"

#include <algorithm>
#include <array>

#include "appcmd/command_codes.h"
#include "pbx/app_messages.h"
#include "pbx/protocol_codes.h"

namespace vorn {

namespace {

constexpr std::uint8_t kHighestParty = party::kUnnamedPort.first;  // 0x50's second argument: up to 0x60
constexpr std::uint8_t kFirstRefusedParty = party::kExtensions;    // 0x54, as group 0x40: from 0x60 up
constexpr std::uint8_t kAnyParty = party::kNoParty;
constexpr std::uint8_t kIdleRelease = 0;          // onIdleAction: hang up
constexpr std::uint8_t kHighestLowLine = 63;  // 0xC0 + line stays a byte
// A line whose state has the calling or the ringing family's bit.
constexpr std::uint8_t kLineRinging = code::state::kFamilyCalling.first | code::state::kClassBit;
constexpr int kB34 = layout::kFeatureDigitBase + code::feature::kFeature8;  // a raw key code
constexpr std::size_t kPackedBytes = 10;

}  // namespace

CommandResult FeatureCommands::Handle(AppConnection& c, std::uint8_t code, const std::uint8_t* payload,
                                      std::uint16_t length) {
  TransmitQueue& tx = pbx_.tx;
  switch (code) {
    case cmd::kLineParty: {
      if (length < 2) return CommandResult::kDone;
      const std::uint8_t x = payload[0], y = payload[1];
      if (x > pbx_.profile.highestCommandLine) return CommandResult::kDone;
      if (y != kAnyParty && y > kHighestParty) return CommandResult::kDone;
      tx.SendPbxCommand({code::pbxcmd::kLineParty, x, y});
      return CommandResult::kDone;
    }
    case cmd::kNumber: Number(code::numberflag::kPlain, payload, length); return CommandResult::kDone;
    case cmd::kNumberFlagged: Number(code::numberflag::kFlagged, payload, length); return CommandResult::kDone;
    case cmd::kLineCommand:
      if (length >= 1) tx.SendPbxCommand({code::pbxcmd::kLineCommand, payload[0]});
      return CommandResult::kDone;
    case cmd::kHandOn:
      if (length < 2) return CommandResult::kDone;
      return HandOn(c, payload[0], payload[1]);
    default: return CommandResult::kDone;
  }
}

void FeatureCommands::Number(std::uint8_t flag, const std::uint8_t* payload, std::uint16_t length) {
  if (length < 2) return;
  // The text ends at its 0 or at the end of the payload, whichever comes
  // first: nothing past the frame is read.
  const std::uint8_t* text = payload + 1;
  const std::uint8_t* end = payload + length;
  std::size_t n = static_cast<std::size_t>(std::find(text, end, 0) - text);
  if (n == 0) return;
  n = std::min(n, kMaxDigits);
  // Characters other than digits and spaces have no digit code; they go as
  // blanks rather than as codes the PBX would read as something else.
  std::array<char, kMaxDigits> digits{};
  for (std::size_t i = 0; i < n; ++i) {
    const char ch = static_cast<char>(text[i]);
    digits[i] = (ch >= '0' && ch <= '9') ? ch : ' ';
  }
  std::array<std::uint8_t, 3 + kPackedBytes> frame{};
  frame[0] = code::pbxcmd::kNumber;
  frame[1] = flag;
  frame[2] = static_cast<std::uint8_t>(payload[0] * 32 + n);
  PackDigits(frame.data() + 3, digits.data(), n);
  pbx_.tx.SendPbxCommand(frame.data(), frame.size());
}

bool FeatureCommands::HandOnPending(PartyCode p) const {
  return std::any_of(waits_.begin(), waits_.end(), [p](const auto& w) { return w->party == p; });
}

bool FeatureCommands::ValidIdleAction(std::uint8_t v) const {
  if (v == party::kNone || v <= kHighestLowLine) return true;
  // A special line is picked up as 0x80 + line.
  return v < party::kLineBase && pbx_.mirror.IsSpecialLine(v) != 0;
}

CommandResult FeatureCommands::HandOn(AppConnection& c, std::uint8_t p, std::uint8_t v) {
  if (p >= kFirstRefusedParty || !ValidIdleAction(v)) return CommandResult::kDone;
  if (pbx_.serial.closedForExit()) return CommandResult::kDone;
  Mirror& m = pbx_.mirror;
  const std::uint8_t l = m.extensionStateTable[p].line;
  pbx_.tx.SendPbxKeysFor(p, {code::key::kPickUp, m.pbxConfig[kB34]});

  auto it = waits_.insert(waits_.end(), std::make_unique<HandOnWait>(pbx_.loop, p));
  HandOnWait& w = **it;
  w.connection = app_.RefOf(c);
  using Step = platform::Wait::Step;
  using Outcome = platform::Wait::Outcome;
  const std::uint32_t limit = pbx_.profile.handOnWaitMs;
  // A party on no line (0xEE) has no line state to look at: the wait runs
  // its full time, as a line that never rings does.
  w.wait.Start(
      limit, kHandOnCheckEveryMs,
      [this, l]() -> Step {
        if (pbx_.serial.closedForExit()) return Step::kFailed;
        if (l < Mirror::kLineSlots && (pbx_.mirror.GetLineState(l) & kLineRinging) != 0) return Step::kSucceeded;
        return Step::kPending;
      },
      [this, it, p, v](Outcome outcome) {
        const AppLink::ConnectionRef connection = (*it)->connection;
        waits_.erase(it);
        // The line's change is not required: after the wait it goes on regardless.
        if (outcome != Outcome::kFailed) {
          pbx_.tx.SendPbxFeature(code::key::kOnHook, p);
          pbx_.mirror.extensionStateTable[p].onIdleAction = v == party::kNone ? kIdleRelease : v;
        }
        app_.CommandFinished(connection);
      });
  return CommandResult::kWaiting;
}

}  // namespace vorn
