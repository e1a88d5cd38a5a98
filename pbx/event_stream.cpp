#include "pbx/event_stream.h"

#include "pbx/pbx_link.h"

namespace vorn {

EventStream::EventStream(PbxLink& link) : link_(link) {}

void EventStream::ClearLine(std::uint8_t line) {
  Mirror& m = link_.mirror;
  if (line >= link_.profile.lineRecords) return;
  LineRecord& r = m.lineTable[line];
  const std::uint8_t oldState = r.lineState;

  if (m.GetExtensionLine(r.partyA) == line) m.SetExtensionState(r.partyA, 0, party::kNone);
  for (PartyCode p : {r.partyB, r.partyC}) {
    const std::uint8_t on = m.GetExtensionLine(p);
    if (on == line || on == party::kNone) m.SetExtensionState(p, 0, party::kNone);
  }

  r.partyA = r.partyB = r.partyC = party::kEmpty;
  r.digitCount = 0;
  r.lineState = ((oldState & 0x80) && line <= link_.profile.highestTrunkLine) ? 3 : 0;
  if (r.lineState != oldState) m.SendLineEventShort(line);
}

}  // namespace vorn
