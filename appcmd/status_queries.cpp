#include "appcmd/status_queries.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "appcmd/command_codes.h"
#include "pbx/app_messages.h"

namespace vorn {

namespace {

// What the reply to 0x0C carries: the query defines no status, so a fixed
// value tells the application nothing it could come to rely on. (The client
// tool uses the query as a barrier: its reply follows everything sent before.)
constexpr std::uint8_t kReservedValue = 0;

bool NeedsArgument(std::uint8_t code) {
  const code::Command* row = code::Find(cmd::kRows, code);
  return row && row->minLength > 0;
}

}  // namespace

void StatusQueries::Handle(AppConnection& connection, std::uint8_t code, const std::uint8_t* payload,
                           std::uint16_t length) {
  std::uint8_t reply[kMaxReply];
  const std::size_t n = BuildReply(code, payload, length, reply);
  if (n == 0) return;
  app_.SendAppFrame(connection, msg::kQueryReply, static_cast<std::uint16_t>(n), reply);
}

std::size_t StatusQueries::BuildReply(std::uint8_t code, const std::uint8_t* payload, std::uint16_t length,
                                      std::uint8_t* out) const {
  // A query without its argument would otherwise answer from whatever an
  // earlier frame left in the receive buffer.
  if (NeedsArgument(code) && length < 1) return 0;
  const Mirror& m = pbx_.mirror;
  const int lines = std::min(pbx_.profile.lineRecords, static_cast<int>(Mirror::kLineSlots));
  const std::uint8_t arg = length > 0 ? payload[0] : 0;
  const bool partyInTable = arg < Mirror::kPartySlots;
  const bool lineInTable = arg < lines;
  const LineRecord* line = lineInTable ? &m.lineTable[arg] : nullptr;

  out[0] = code;
  auto one = [&](std::uint8_t v) {
    out[1] = v;
    return std::size_t{2};
  };
  switch (code) {
    case cmd::kQueryOwnExtension: return one(m.ownExtension);
    case cmd::kQueryPartyState: return one(partyInTable ? m.extensionStateTable[arg].state.load() : 0);
    case cmd::kQueryPartyLine:
      // Bit 7 cleared, so a party on no line (0xEE) answers 0x6E.
      return one(partyInTable ? static_cast<std::uint8_t>(m.extensionStateTable[arg].line.load() & 0x7F) : 0);
    case cmd::kQueryLineState: return one(line ? line->lineState.load() : 0);
    case cmd::kQueryPartyA: return one(line ? line->partyA : 0);
    case cmd::kQueryPartyB: return one(line ? line->partyB.load() : 0);
    case cmd::kQueryPartyC: return one(line ? line->partyC : 0);
    case cmd::kQueryLineDigits: {
      const std::uint8_t k = line ? line->digitCount : 0;
      if (k == 0 || k > layout::kMaxLineDigits) return one(0);
      UnpackDigits(reinterpret_cast<char*>(out + 1), line->digits, k);
      out[1 + k] = 0;
      return std::size_t{2} + k;
    }
    case cmd::kQueryLineInfo: return one(line ? line->lineInfo : 0);
    case cmd::kQuerySpecialLines: {
      const int count = std::clamp(m.specialLineCount, 0, static_cast<int>(Mirror::kSpecialLines));
      out[1] = static_cast<std::uint8_t>(count);
      std::memcpy(out + 2, m.specialLineList, static_cast<std::size_t>(count));
      return std::size_t{2} + static_cast<std::size_t>(count);
    }
    case cmd::kQueryPartyOfNumber: {
      // The text ends at its terminator or at the end of the frame.
      const char* text = reinterpret_cast<const char*>(payload);
      const std::size_t n = static_cast<std::size_t>(std::find(payload, payload + length, 0) - payload);
      return one(static_cast<std::uint8_t>(m.PartyCodeOfNumber(std::string_view(text, n)) & 0xFF));
    }
    case cmd::kQueryNumberOfParty: {
      char text[5] = {};  // forms shorter than four characters answer zero bytes
      m.DisplayNumberOfParty(arg, text);
      std::memcpy(out + 1, text, 4);
      return 5;
    }
    case cmd::kQueryReserved: return one(kReservedValue);
    case cmd::kQueryLineMarker: {
      if (arg == party::kNone || !line) return one(0);
      auto marker = [](PartyCode p) { return p == party::kOutsideCalled || p == party::kOutsideCaller; };
      return one(marker(line->partyA) || marker(line->partyB) ? 1 : 0);
    }
    default: return 0;
  }
}

}  // namespace vorn
