#pragma once
#include "codes/app_commands.h"
#include "codes/app_messages.h"
#include "codes/debug_records.h"
#include "codes/event_kinds.h"
#include "codes/framing.h"
#include "codes/init_modes.h"
#include "codes/keys.h"
#include "codes/parties.h"
#include "codes/pbx_commands.h"
#include "codes/pbx_messages.h"
#include "codes/record_leads.h"
#include "codes/states.h"
#include "codes/statuses.h"

// Every list, for what reads them all: the dump of --dump-codes (and the
// documents, dictionaries and dissectors made from it) and the tests.
namespace vorn::code {

// Calls visit(kind, namespace, title, rows) for each list, in the order the
// dump prints them. `kind` is the list's name in the dump; `namespace` the
// C++ namespace of its constants inside vorn::code.
template <class Visit>
constexpr void ForEachList(Visit&& visit) {
  visit("app-command-group", "cmd", "Application command groups", cmd::kGroups);
  visit("app-command", "cmd", "Application commands", cmd::kRows);
  visit("app-message", "msg", "Application messages", msg::kRows);
  visit("status", "status", "Status codes of message 11", status::kRows);
  visit("state", "state", "Party and line states", state::kRows);
  visit("state-family", "state", "State families (the high nibble)", state::kFamilies);
  visit("party-list-selector", "selector", "Party status list selectors", selector::kRows);
  visit("init-mode", "mode", "Initialization modes", mode::kRows);
  visit("pbx-message", "pbxmsg", "PBX message types", pbxmsg::kRows);
  visit("pbx-notice", "notice", "Notice codes of PBX message 0", notice::kRows);
  visit("event-kind", "kind", "Event record kinds", kind::kRows);
  visit("line-attribute", "attr", "Line record attributes", attr::kRows);
  visit("record-lead", "lead", "Event record lead bytes", lead::kRows);
  visit("list-end", "lead", "Event record list ends", lead::kListEnds);
  visit("party", "party", "Party codes", party::kRows);
  visit("key", "key", "Keys", key::kRows);
  visit("feature", "feature", "Feature digits", feature::kRows);
  visit("access-code", "access", "Access codes of the numbering table", access::kRows);
  visit("pbx-frame", "frame", "Frames to the PBX", frame::kRows);
  visit("pbx-command", "pbxcmd", "PBX commands", pbxcmd::kRows);
  visit("supervision", "supervision", "Supervision of the extension initialization", supervision::kRows);
  visit("number-flag", "numberflag", "Flags of the number command", numberflag::kRows);
  visit("pbx-table", "table", "PBX tables", table::kRows);
  visit("framing", "link", "Framing bytes", link::kRows);
  visit("debug-record", "debug", "Debug port frame types", debug::kRows);
  visit("link-event", "linkevent", "Link events of the debug port", linkevent::kRows);
}

}  // namespace vorn::code
