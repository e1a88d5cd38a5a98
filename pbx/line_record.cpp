/*
 * Turns entries of the line table into fixed-size events for the applications: a full form with
 * the digits unpacked, and a short one that carries the parties and the line state and leaves the
 * rest zero. Both senders drop line numbers the profile does not have.
 */
#include "pbx/mirror.h"

#include <cstring>

#include "pbx/pbx_link.h"

namespace vorn {

// The line number indexes the table unchecked, so the caller bounds it first.
void Mirror::BuildLineRecord(std::uint8_t line, std::uint8_t out[kLineEventBytes]) const {
  std::memset(out, 0, kLineEventBytes);
  const LineRecord& l = lineTable[line];
  out[0] = line;
  out[1] = l.partyA;
  out[2] = l.partyB;
  out[3] = l.partyC;
  out[4] = l.lineState;
  out[5] = l.lineInfo;
  // A count above the limit goes out as 0, and then no digits are unpacked.
  const std::uint8_t count = l.digitCount > layout::kMaxLineDigits ? 0 : l.digitCount;
  out[6] = count;
  // The terminator after the digits is one of the zeroed bytes.
  UnpackDigits(reinterpret_cast<char*>(out + layout::kLineDigitsOffset), l.digits, count);
  out[28] = l.attrA;
  out[29] = l.attrB;
}

void Mirror::SendLineEvent(std::uint8_t type, std::uint8_t line) {
  if (line >= link_.profile.lineRecords) return;
  std::uint8_t rec[kLineEventBytes];
  BuildLineRecord(line, rec);
  link_.events.BroadcastAppMessage(type, kLineEventBytes, rec);
}

void Mirror::SendLineEventShort(std::uint8_t line) {
  if (line >= link_.profile.lineRecords) return;
  const LineRecord& l = lineTable[line];
  std::uint8_t rec[kLineEventBytes] = {};
  rec[0] = line;
  rec[1] = l.partyA;
  rec[2] = l.partyB;
  rec[3] = l.partyC;
  rec[4] = l.lineState;
  link_.events.BroadcastAppMessage(msg::kLine, kLineEventBytes, rec);
}

}  // namespace vorn
