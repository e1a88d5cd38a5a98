// What an application leaves at the PBX when it goes, on the real core:
// the undo at once, the after-removal check a second after the first
// removal of a burst, and what a connection that never logged on leaves
// (nothing).
#include <gtest/gtest.h>

#include "pbx/settings.h"
#include "tests/appcmd/command_fixture.h"

namespace vorn::test {
namespace {

using Frames = std::vector<Bytes>;

class SessionCleanupTest : public CommandFixture {
 protected:
  SessionCleanupTest() { TablesLoaded(); }
  TestClient& Application() {
    TestClient& c = Connect();
    LogOn(c);
    return c;
  }
  std::string StoredMode() { return settings.ReadText(key::kRamal, key::kModoInicializacao, "", 8); }
  bool checkPending() { return core->commands().cleanup().checkPending(); }
};

TEST_F(SessionCleanupTest, RemovalSwitchesOffTheSupervisionItsApplicationSwitchedOn) {
  TestClient& a = Application();
  TestClient& b = Application();
  TestClient& c = Application();
  Send(a, 0x40, {0x0C});
  Send(b, 0x40, {95});  // not recorded: nothing to undo
  Send(c, 0x45, {94});
  Pump();
  ForgetPbx();
  a.Close();
  Pump();
  EXPECT_EQ(PbxFrames(), (Frames{{0x03, 0x1E, 0x00, 0x0C}}));  // at once
  EXPECT_FALSE(init().extensionInitSent[0x0C]);
  ForgetPbx();
  b.Close();
  Pump();
  EXPECT_EQ(PbxFrames(), Frames{});
  c.Close();
  Pump();
  EXPECT_EQ(PbxFrames(), (Frames{{0x03, 0x1E, 0x00, 0x5E}}));
}

// Two applications supervise extension 12; the first one leaving must not
// switch it off under the second.
TEST_F(SessionCleanupTest, AnExtensionStaysSupervisedWhileAnotherApplicationSupervisesIt) {
  TestClient& a = Application();
  TestClient& b = Application();
  TestClient& other = Application();
  Send(a, 0x40, {12});
  Send(b, 0x40, {12});
  Send(other, 0x40, {13});
  Pump();
  ForgetPbx();
  a.Close();
  Pump(1100);
  EXPECT_EQ(PbxFrames(), Frames{});
  EXPECT_TRUE(init().extensionInitSent[12]);
  b.Close();
  Pump();
  EXPECT_EQ(PbxFrames(), (Frames{{0x03, 0x1E, 0x00, 0x0C}}));
  EXPECT_FALSE(init().extensionInitSent[12]);
  EXPECT_TRUE(init().extensionInitSent[13]);
}

TEST_F(SessionCleanupTest, TheCheckWithdrawsWhatOnlyTheRemovedHeldOneSecondAfterTheFirstRemoval) {
  init().initMode = 1;
  TestClient& a = Application();
  TestClient& b = Application();
  TestClient& c = Application();
  ConnOf(a).standingRequests = 0x01;
  ConnOf(a).fullInitSent = 1;
  ConnOf(b).standingRequests = 0x02;
  ConnOf(c).standingRequests = 0x04;
  ForgetPbx();
  a.Close();
  Pump();
  EXPECT_TRUE(checkPending());
  Pump(480);
  b.Close();  // same burst: still one check, 1 s after the first removal
  Pump();
  EXPECT_EQ(PbxFrames(), Frames{});
  Pump(500);
  EXPECT_FALSE(checkPending());
  EXPECT_EQ(PbxFrames(), (Frames{{0x03, 0x12, 0x00}, {0x03, 0x21, 0x00}, {0x03, 0x21, 0x01}}));
  EXPECT_EQ(init().initMode, 0);
  EXPECT_EQ(core->app().connectionCount(), 1);
}

TEST_F(SessionCleanupTest, WhatAnotherApplicationKeepsStays) {
  TestClient& a = Application();
  TestClient& b = Application();
  ConnOf(a).fullInitSent = 1;
  ConnOf(b).fullInitSent = 1;
  ConnOf(a).standingRequests = 0x01;
  ConnOf(b).standingRequests = 0x01;
  ForgetPbx();
  a.Close();
  Pump(1100);
  EXPECT_EQ(PbxFrames(), Frames{});
}

// An accept within the second after a removal leaves the check pending; it
// only changes what the check finds on the table.
TEST_F(SessionCleanupTest, AnAcceptWithinTheSecondKeepsTheCheck) {
  TestClient& a = Application();
  TestClient& b = Application();
  ConnOf(a).standingRequests = 0x01 | 0x04;
  ForgetPbx();
  a.Close();
  Pump();
  ASSERT_TRUE(checkPending());
  Pump(400);
  TestClient& c = Application();
  EXPECT_TRUE(checkPending());
  // The newcomer asks for what the removed one held, and for one more: the
  // check withdraws neither behind its back.
  ConnOf(c).standingRequests = 0x04 | 0x02;
  Pump(700);
  EXPECT_FALSE(checkPending());
  EXPECT_EQ(PbxFrames(), (Frames{{0x03, 0x21, 0x00}}));
  EXPECT_EQ(ConnOf(b).loggedIn(), 1u);
  // A later removal arms a new one.
  ForgetPbx();
  c.Close();
  Pump();
  EXPECT_TRUE(checkPending());
  Pump(1100);
  EXPECT_EQ(PbxFrames(), (Frames{{0x03, 0x21, 0x01}, {0x03, 0x21, 0x02}}));
}

// The fall-back to mode 3 lasts this run only, and the extensions the
// server keeps under its control for the queue (the attendants and party 95,
// in modes 2 and 4) keep their flags.
TEST_F(SessionCleanupTest, TheLastApplicationLeavingRebuildsTheListenerAndStopsAnsweringTheQueueForThisRun) {
  m().LoadAttendantList("11,");  // extension 10
  const struct {
    std::uint8_t mode;
    Frames frames;
    const char* stored;
    bool serverKeepsItsOwn;
  } cases[] = {
      {2, {{0x03, 0x12, 0x03}}, "2", true},
      {4, {{0x03, 0x12, 0x03}}, "4", true},
      {1, {}, "1", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.mode));
    init().SetInitMode(k.mode);
    TestClient& a = Application();
    for (std::uint8_t p : {10, 40, 95}) init().extensionInitSent[p] = true;
    const auto builds = core->app().listenerBuilds();
    ForgetPbx();
    a.Close();
    Pump(990);
    EXPECT_EQ(core->app().listenerBuilds(), builds);
    Pump(20);
    EXPECT_EQ(core->app().listenerBuilds(), builds + 1);
    EXPECT_FALSE(init().extensionInitSent[40]);
    EXPECT_EQ(init().extensionInitSent[10], k.serverKeepsItsOwn);
    EXPECT_EQ(init().extensionInitSent[95], k.serverKeepsItsOwn);
    EXPECT_EQ(PbxFrames(), k.frames);
    EXPECT_EQ(StoredMode(), k.stored);
    EXPECT_FALSE(checkPending());  // the rebuild released nobody
  }
}

// A port check, a monitoring probe or a scan connects and closes without
// logging on: no application has left, and nothing changes.
TEST_F(SessionCleanupTest, AConnectionThatNeverLoggedOnLeavesNoTrace) {
  init().SetInitMode(2);
  Pump();
  ForgetPbx();
  const auto builds = core->app().listenerBuilds();
  TestClient& probe = Connect();
  probe.Close();
  TestClient& reset = Connect();
  reset.Reset();
  TestClient& wrong = Connect();
  Send(wrong, 0x71, {1, 'x'});
  Pump(1100);
  wrong.Close();
  Pump(3000);
  EXPECT_FALSE(checkPending());
  EXPECT_EQ(PbxFrames(), Frames{});
  EXPECT_EQ(StoredMode(), "2");
  EXPECT_EQ(core->app().listenerBuilds(), builds);
  EXPECT_EQ(core->app().connectionCount(), 0);
}

// The table counts as empty once no logged-on application is left on it,
// whatever else is connected; a connection still logging on stays.
TEST_F(SessionCleanupTest, OnlyLoggedOnConnectionsKeepTheQueueAnswered) {
  init().SetInitMode(2);
  TestClient& a = Application();
  TestClient& probe = Connect();
  const auto builds = core->app().listenerBuilds();
  ForgetPbx();
  a.Close();
  Pump(1100);
  EXPECT_EQ(PbxFrames(), (Frames{{0x03, 0x12, 0x03}}));
  EXPECT_EQ(StoredMode(), "2");
  EXPECT_FALSE(probe.Closed());
  EXPECT_EQ(core->app().connectionCount(), 1);
  EXPECT_EQ(core->app().listenerBuilds(), builds);
}

}  // namespace
}  // namespace vorn::test
