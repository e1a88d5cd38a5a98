#include <gtest/gtest.h>
#include <poll.h>

#include "platform/async_socket.h"
#include "tests/applink/link_harness.h"

namespace vorn::test {
namespace {

// Nothing has come from the server: the request is neither accepted nor
// refused while it waits in the backlog.
bool Untouched(TestClient& c) {
  pollfd p{c.fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

class ListenerTest : public ::testing::Test {
 protected:
  LinkHarness h;
};

TEST_F(ListenerTest, AcceptedConnectionStartsWithItsInitialRecord) {
  ASSERT_TRUE(h.link.listening());
  TestClient& a = h.Connect();
  ASSERT_EQ(h.link.connectionCount(), 1);
  const ConnectionEntry& e = h.link.entry(0);
  EXPECT_EQ(e.peerPort, a.localPort());
  EXPECT_EQ(e.peerAddress, "127.0.0.1");
  const AppConnection& c = *e.conn;
  EXPECT_EQ(c.connectionId, a.localPort());
  EXPECT_EQ(c.receiver.rxState(), FrameReceiver::kHunting);
  for (auto word : c.subscriptions) EXPECT_EQ(word, 0x01010101u);
  EXPECT_EQ(c.loggedIn, 0u);
  EXPECT_EQ(c.fullInitSent, 0u);
  EXPECT_EQ(c.standingRequests, 0);
  EXPECT_EQ(c.pendingRequest, 0xFFFF);
  EXPECT_EQ(c.pendingDataRequest, 0xFF);
  EXPECT_EQ(c.pendingReplyId, 0xFF);
  EXPECT_GT(c.requestedMode, 4);
  EXPECT_EQ(c.initExtension, 0xBB);
  EXPECT_EQ(c.lastRefresh, 0xFFFFu);
  EXPECT_EQ(c.eventFilter, 0xFF);
  EXPECT_EQ(h.screen.Count("connections"), 1);
}

TEST_F(ListenerTest, NinetySixConnectAndTheNinetySeventhWaitsInTheBacklog) {
  // The listen backlog of 5 holds the 97th while the table is full.
  for (int i = 0; i < 96; ++i) h.Connect();
  ASSERT_EQ(h.link.connectionCount(), 96);
  TestClient& extra = h.Connect();
  EXPECT_EQ(h.link.connectionCount(), 96);
  EXPECT_EQ(h.SlotOf(extra), -1);
  EXPECT_TRUE(Untouched(extra));
  h.clients.front().Close();
  h.Pump();
  EXPECT_EQ(h.link.connectionCount(), 96);
  EXPECT_EQ(h.SlotOf(extra), 95);
}

TEST_F(ListenerTest, SlotsStayPackedInOrderOfAcceptance) {
  TestClient& a = h.Connect();
  TestClient& b = h.Connect();
  TestClient& c = h.Connect();
  ASSERT_EQ(h.link.connectionCount(), 3);
  EXPECT_EQ(h.SlotOf(a), 0);
  EXPECT_EQ(h.SlotOf(b), 1);
  EXPECT_EQ(h.SlotOf(c), 2);
  a.Close();
  h.Pump();
  ASSERT_EQ(h.link.connectionCount(), 2);
  EXPECT_EQ(h.SlotOf(b), 0);
  EXPECT_EQ(h.SlotOf(c), 1);
  TestClient& d = h.Connect();
  EXPECT_EQ(h.SlotOf(d), 2);
  c.Close();
  h.Pump();
  EXPECT_EQ(h.SlotOf(b), 0);
  EXPECT_EQ(h.SlotOf(d), 1);
  EXPECT_FALSE(h.link.entry(1).conn == nullptr);
}

TEST_F(ListenerTest, FullTableLeavesTheRequestInTheBacklogUntilASlotFrees) {
  h.link.SetConnectionLimit(2);
  TestClient& a = h.Connect();
  TestClient& b = h.Connect();
  TestClient& c = h.Connect();
  h.loop.RunFor(3000);
  ASSERT_EQ(h.link.connectionCount(), 2);
  EXPECT_EQ(h.SlotOf(c), -1);
  EXPECT_TRUE(Untouched(c));  // not refused either

  a.Close();
  h.Pump();
  ASSERT_EQ(h.link.connectionCount(), 2);
  EXPECT_EQ(h.SlotOf(b), 0);
  EXPECT_EQ(h.SlotOf(c), 1);
  const std::uint8_t code = 3;
  h.link.SendAppFrame(h.ConnOf(c), 11, 1, &code);
  c.Poll();
  ASSERT_EQ(c.frames.size(), 1u);
}

TEST_F(ListenerTest, ConnectionLimitIsClampedToTheTable) {
  h.link.SetConnectionLimit(200);
  EXPECT_EQ(h.link.connectionLimit(), 96);
  h.link.SetConnectionLimit(0);
  TestClient& a = h.Connect();
  EXPECT_EQ(h.link.connectionCount(), 0);
  EXPECT_TRUE(Untouched(a));
  h.link.SetConnectionLimit(1);  // the dialog raises it: the waiting one comes in
  h.Pump();
  EXPECT_EQ(h.SlotOf(a), 0);
}

TEST_F(ListenerTest, RemovalUndoesTheExtensionInitialisationAtOnce) {
  TestClient& a = h.Connect();
  TestClient& b = h.Connect();
  TestClient& c = h.Connect();
  h.ConnOf(a).initExtension = 0x0C;
  h.ConnOf(b).initExtension = 95;
  h.ConnOf(c).initExtension = 94;
  a.Close();
  b.Close();
  c.Close();
  h.Pump();
  EXPECT_EQ(h.link.connectionCount(), 0);
  EXPECT_EQ(h.pbx.commands, (std::vector<std::string>{"1E 00 0C", "1E 00 5E"}));
  EXPECT_EQ(h.pbx.calls, (std::vector<std::string>{"clear 12", "clear 94"}));
}

TEST_F(ListenerTest, ReleaseHappensOnceWhicheverPathComesFirst) {
  TestClient& a = h.Connect();
  TestClient& b = h.Connect();
  h.ConnOf(a).initExtension = 7;
  {
    AppLink::Scope keep(h.link);  // holds released records until it ends
    AppConnection& conn = h.ConnOf(a);
    h.link.ReleaseSlot(0);  // "Desligar"
    EXPECT_TRUE(conn.released());
    h.link.ReleaseConnection(conn);
    h.link.RemoveConnection(a.localPort());
    EXPECT_EQ(h.link.SendAppFrame(conn, 18, 0, nullptr), 0);
  }
  h.Pump();
  EXPECT_TRUE(a.Closed());  // the application sees its stream end
  EXPECT_EQ(h.pbx.commands, (std::vector<std::string>{"1E 00 07"}));
  EXPECT_EQ(h.link.connectionCount(), 1);
  EXPECT_EQ(h.SlotOf(b), 0);
  EXPECT_FALSE(b.Closed());
}

TEST_F(ListenerTest, PeersSharingAPortShareTheirRemoval) {
  TestClient& a = h.Connect("127.0.0.1");
  const std::uint16_t port = a.localPort();
  TestClient& b = h.Connect("127.0.0.2", port);
  ASSERT_EQ(b.localPort(), port);
  ASSERT_EQ(h.link.connectionCount(), 2);
  EXPECT_EQ(h.link.entry(0).peerAddress, "127.0.0.1");
  EXPECT_EQ(h.link.entry(1).peerAddress, "127.0.0.2");
  EXPECT_EQ(h.link.connection(0).connectionId, h.link.connection(1).connectionId);
  TestClient& other = h.Connect();
  b.Close();
  h.Pump();
  EXPECT_EQ(h.link.connectionCount(), 1);
  EXPECT_TRUE(a.Closed());
  EXPECT_EQ(h.SlotOf(other), 0);
}

// The after-removal check: 1 s after the first removal of a burst, what the
// removed connections alone held is withdrawn at the PBX.
TEST_F(ListenerTest, AfterRemovalCheckWithdrawsWhatNobodyKeeps) {
  TestClient& a = h.Connect();
  TestClient& b = h.Connect();
  TestClient& c = h.Connect();
  h.ConnOf(a).standingRequests = 0x01;
  h.ConnOf(a).fullInitSent = 1;
  h.ConnOf(b).standingRequests = 0x02;
  h.ConnOf(c).standingRequests = 0x04;
  a.Close();
  h.Pump();
  EXPECT_TRUE(h.link.afterRemovalCheckPending());
  h.loop.RunFor(500);
  b.Close();  // same burst: still one check, 1 s after the first removal
  h.Pump();
  EXPECT_TRUE(h.pbx.commands.empty());
  EXPECT_TRUE(h.pbx.calls.empty());
  h.loop.RunFor(501);
  EXPECT_FALSE(h.link.afterRemovalCheckPending());
  EXPECT_EQ(h.pbx.calls, (std::vector<std::string>{"mode 0"}));
  EXPECT_EQ(h.pbx.commands, (std::vector<std::string>{"21 00", "21 01"}));
  EXPECT_EQ(h.link.connectionCount(), 1);
}

TEST_F(ListenerTest, FullInitKeptByAnotherConnectionKeepsTheMode) {
  TestClient& a = h.Connect();
  TestClient& b = h.Connect();
  h.ConnOf(a).fullInitSent = 1;
  h.ConnOf(b).fullInitSent = 1;
  h.ConnOf(b).standingRequests = 0x01;
  h.ConnOf(a).standingRequests = 0x01;
  a.Close();
  h.loop.RunFor(1100);
  EXPECT_TRUE(h.pbx.calls.empty());
  EXPECT_TRUE(h.pbx.commands.empty());
}

TEST_F(ListenerTest, AnAcceptWithinTheSecondDropsTheCheckAndALaterRemovalArmsANewOne) {
  TestClient& a = h.Connect();
  TestClient& b = h.Connect();
  h.ConnOf(a).standingRequests = 0x01;
  a.Close();
  h.Pump();
  ASSERT_TRUE(h.link.afterRemovalCheckPending());
  h.loop.RunFor(400);
  TestClient& c = h.Connect();
  EXPECT_FALSE(h.link.afterRemovalCheckPending());
  h.loop.RunFor(2000);
  EXPECT_TRUE(h.pbx.commands.empty());

  h.ConnOf(c).standingRequests = 0x04;
  c.Close();
  h.Pump();
  ASSERT_TRUE(h.link.afterRemovalCheckPending());
  h.loop.RunFor(1001);
  EXPECT_EQ(h.pbx.commands, (std::vector<std::string>{"21 02"}));
  EXPECT_EQ(h.SlotOf(b), 0);
}

TEST_F(ListenerTest, ListenerIsRebuiltOneSecondAfterTheLastApplicationLeaves) {
  h.pbx.mode = 4;
  TestClient& a = h.Connect();
  const auto builds = h.link.listenerBuilds();
  const std::uint16_t newPort = FreePort();
  h.SetStoredPort(newPort);  // the port is read again at each build
  a.Close();
  h.Pump();
  h.loop.RunFor(999);
  EXPECT_EQ(h.link.listenerBuilds(), builds);
  h.loop.RunFor(1);
  EXPECT_EQ(h.link.listenerBuilds(), builds + 1);
  EXPECT_EQ(h.link.listeningPort(), newPort);
  EXPECT_EQ(h.pbx.calls, (std::vector<std::string>{"clear all", "mode 3"}));
  TestClient& b = h.Connect();
  EXPECT_EQ(h.SlotOf(b), 0);
  // The rebuild released nobody, so it arms no further check.
  EXPECT_FALSE(h.link.afterRemovalCheckPending());
}

TEST_F(ListenerTest, RebuildKeepsModesOtherThanTwoAndFour) {
  h.pbx.mode = 1;
  TestClient& a = h.Connect();
  a.Close();
  h.loop.RunFor(1001);
  EXPECT_EQ(h.pbx.calls, (std::vector<std::string>{"clear all"}));
}

TEST_F(ListenerTest, RebuildReleasesEveryConnectionWithItsRemovalSteps) {
  TestClient& a = h.Connect();
  TestClient& b = h.Connect();
  h.ConnOf(a).initExtension = 3;
  h.ConnOf(b).initExtension = 4;
  h.link.RebuildListener();
  EXPECT_EQ(h.link.connectionCount(), 0);
  EXPECT_TRUE(a.Closed());
  EXPECT_TRUE(b.Closed());
  EXPECT_EQ(h.pbx.commands, (std::vector<std::string>{"1E 00 03", "1E 00 04"}));
  EXPECT_TRUE(h.link.listening());
}

TEST(ListenerAlarms, PortInUseOpensTheCreateAlarmOnlyWithIndicarErros) {
  LinkHarness h;
  platform::SimEventLoop other;
  platform::AsyncSocket holder(other);
  ASSERT_TRUE(holder.Create(0));
  ASSERT_TRUE(holder.Listen(5));
  std::string address;
  std::uint16_t busy = 0;
  holder.GetSockName(address, busy);
  h.SetStoredPort(busy);

  h.link.RebuildListener();
  EXPECT_FALSE(h.link.listening());
  EXPECT_EQ(h.screen.Count("alarm"), 0);

  h.link.SetIndicateErrors(true);
  h.link.RebuildListener();
  EXPECT_FALSE(h.link.listening());
  EXPECT_EQ(h.screen.Events("alarm"),
            (std::vector<std::string>{
                "alarm Vorn Server Create|An attempt has been made to listen on an address in use."}));

  holder.Close();
  h.link.RebuildListener();
  EXPECT_TRUE(h.link.listening());
  EXPECT_EQ(h.link.listeningPort(), busy);
}

}  // namespace
}  // namespace vorn::test

namespace vorn::test {
namespace {

// A walk visits each connection on the table at its start once, in order,
// whatever the visits release or accept.
TEST(TableWalk, SurvivesReleasesAndAcceptsDuringTheWalk) {
  LinkHarness h;
  for (int i = 0; i < 5; ++i) h.Connect();
  std::vector<AppConnection*> order;
  for (int i = 0; i < 5; ++i) order.push_back(&h.link.connection(i));
  std::vector<AppConnection*> visited;
  h.link.ForEachConnection([&](AppConnection& c) {
    visited.push_back(&c);
    if (&c == order[1]) h.Connect();  // accepted during the walk: not visited
    if (&c == order[2]) {
      h.link.ReleaseConnection(*order[0]);
      h.link.ReleaseConnection(c);
    }
    if (&c == order[3]) h.link.ReleaseConnection(*order[4]);
  });
  EXPECT_EQ(visited, (std::vector<AppConnection*>{order[0], order[1], order[2], order[3]}));
  EXPECT_EQ(h.link.connectionCount(), 3);
}

}  // namespace
}  // namespace vorn::test
