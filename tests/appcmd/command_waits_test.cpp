#include <gtest/gtest.h>

#include <string>

#include "appcmd/command_codes.h"
#include "pbx/app_messages.h"
#include "tests/appcmd/command_fixture.h"

namespace vorn::test {
namespace {

// A command holds its connection's later commands while it waits for the
// PBX exactly when its row of the command list says it waits; the client
// tools read the same row to know that a command may still be in hand.
// Each command goes out in a state where a waiting one does wait (the own
// extension ringing, party 12 on a line that does not ring), and a query
// 0x0C behind it is answered at once or not.
TEST(CommandWaits, OnlyTheCommandsWhoseRowSaysSoHoldTheirConnection) {
  constexpr std::uint8_t kParty = 12;
  for (const code::Command& row : cmd::kRows) {
    SCOPED_TRACE(row.name);
    CommandWorld w;
    w.TablesLoaded();
    TestClient& app = w.Connect();
    w.LogOn(app);
    w.m().SetExtensionState(CommandWorld::kOwn, code::state::kRinging, 5);
    w.m().extensionStateTable[kParty].line = 9;
    w.m().lineTable[9].lineState = code::state::kDiallingOut;
    Bytes payload(row.minLength, kParty);
    if (row.Has(cmd::kLogOn)) {
      const std::string password = CommandWorld::kPassword;
      payload = {static_cast<std::uint8_t>(password.size())};
      payload.insert(payload.end(), password.begin(), password.end());
    }
    w.Send(app, row.first, payload);
    w.Send(app, cmd::kQueryReserved);
    w.Pump(300);
    bool answered = false;
    for (const Frame& f : w.Got(app))
      answered = answered || (f.type == msg::kQueryReply && !f.payload.empty() && f.payload[0] == cmd::kQueryReserved);
    EXPECT_EQ(!answered, row.waits);
  }
}

}  // namespace
}  // namespace vorn::test
