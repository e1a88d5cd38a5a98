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
  const std::uint8_t trunk = static_cast<std::uint8_t>(party::kLineBase | line);
  switch (c.type) {
    case CallType::kInternal:
      EnsureInfo(line, scratch);
      if (scratch || v.a != c.holder) LineRecord(line, c.holder, c.peer, party::kEmpty, party::kEmpty, kind::kAnswered, false);
      if (IsExt(c.peer)) exts_[c.peer].view = {state::kTalking, static_cast<std::uint8_t>(line)};
      LineRecord(line, c.holder, party::kEmpty, party::kEmpty, c.peer, kind::kPark, false);
      SetParties(line, party::kOutsideCalled, c.peer, c.holder, state::kPark);
      break;
    case CallType::kOutgoing:
      if (scratch)
        LineRecord(line, c.holder, party::kOutsideCalled, trunk, party::kEmpty, kind::kAnswered, true);
      else
        EnsureInfo(line, false);
      LineRecord(line, c.holder, party::kEmpty, trunk, trunk, kind::kPark, false);
      SetParties(line, party::kOutsideCalled, trunk, c.holder, state::kPark);
      break;
    default:
      if (scratch) LineRecord(line, c.holder, party::kOutsideCaller, trunk, party::kEmpty, kind::kAnswered, true);
      LineRecord(line, party::kOutsideCaller, c.holder, trunk, trunk, kind::kPark, false);
      SetParties(line, party::kOutsideCaller, trunk, c.holder, state::kPark);
      break;
  }
}

}  // namespace vorn::sim
