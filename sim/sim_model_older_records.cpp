#include "sim/sim_model.h"

#include "sim/sim_model_parts.h"

namespace vorn::sim {

using namespace model_parts;

// The older family's server reads a park record (kind 16) another way: it
// frees the line's first party (the second, when the first is the outside
// caller's marker) and keeps that one as the holder, so the holder must
// stand there when the record comes. A live park finds it there, or nearly
// (an internal call whose holder is the second party is turned round
// first); a rebuilt one brings it onto the line with the record of the
// conversation it parked. The older server has no use for the kind 10
// record the newer family sends under a rebuilt outside park.
void SimModel::ShowParkedOlder(int line, bool scratch) {
  CallRec& c = lines_[line].call;
  const LineView& v = lines_[line].view;
  const std::uint8_t trunk = static_cast<std::uint8_t>(0x80 | line);
  switch (c.type) {
    case CallType::kInternal:
      EnsureInfo(line, scratch);
      if (scratch || v.a != c.holder) LineRecord(line, c.holder, c.peer, kEmpty, kEmpty, 1, false);
      if (IsExt(c.peer)) exts_[c.peer].view = {0x80, static_cast<std::uint8_t>(line)};
      LineRecord(line, c.holder, kEmpty, kEmpty, c.peer, 16, false);
      SetParties(line, kOutwardParty, c.peer, c.holder, 0x88);
      break;
    case CallType::kOutgoing:
      if (scratch)
        LineRecord(line, c.holder, kOutwardParty, trunk, kEmpty, 1, true);
      else
        EnsureInfo(line, false);
      LineRecord(line, c.holder, kEmpty, trunk, trunk, 16, false);
      SetParties(line, kOutwardParty, trunk, c.holder, 0x88);
      break;
    default:
      if (scratch) LineRecord(line, c.holder, kOutsideParty, trunk, kEmpty, 1, true);
      LineRecord(line, kOutsideParty, c.holder, trunk, trunk, 16, false);
      SetParties(line, kOutsideParty, trunk, c.holder, 0x88);
      break;
  }
}

}  // namespace vorn::sim
