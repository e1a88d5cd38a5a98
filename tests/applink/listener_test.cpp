#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/async_socket.h"
#include "tests/applink/link_harness.h"
#include "tests/support/log_capture.h"
#include "tests/support/port_holder.h"

namespace vorn::test {
namespace {

// Nothing has come from the server: the request is neither accepted nor
// refused while it waits in the backlog.
bool Untouched(TestClient& c) {
  pollfd p{c.fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

// Starts n connections at once without waiting for any, as applications do
// after a server restart, and waits (in real time, bounded) until the kernel
// has finished each handshake. Returns how many finished within the time;
// a request the backlog could not hold would only be tried again after a
// second or more.
int ConnectAtOnce(LinkHarness& h, int n, int waitMs = 500) {
  std::vector<pollfd> pending;
  for (int i = 0; i < n; ++i) {
    TestClient& c = h.clients.emplace_back();
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(h.link.listeningPort());
    ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    ::connect(c.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    pending.push_back(pollfd{c.fd, POLLOUT, 0});
  }
  int done = 0;
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    done = 0;
    for (pollfd& p : pending) {
      p.revents = 0;
      if (::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT)) {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err == 0) ++done;
      }
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (done == n || elapsed > waitMs) return done;
    ::usleep(1000);
  }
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
  // Never one of the lock owner values that name no connection.
  EXPECT_NE(c.connectionId, 0u);
  EXPECT_NE(c.connectionId, 1u);
  EXPECT_NE(c.connectionId, 0xBBu);
  EXPECT_EQ(c.receiver.rxState(), FrameReceiver::kHunting);
  for (int t = 0; t < AppConnection::kMessageTypes; ++t)
    EXPECT_EQ(c.subscription(static_cast<std::size_t>(t)), 0x01010101u);
  EXPECT_EQ(c.loggedIn(), 0u);
  EXPECT_EQ(c.fullInitSent, 0u);
  EXPECT_EQ(c.standingRequests, 0);
  EXPECT_EQ(c.pendingRequest, 0xFFFF);
  EXPECT_EQ(c.pendingDataRequest, 0xFF);
  EXPECT_EQ(c.pendingReplyId, 0xFF);
  EXPECT_GT(c.requestedMode, 4);
  EXPECT_EQ(c.initExtension, 0xBB);
  EXPECT_FALSE(c.lastRefresh.has_value());
  EXPECT_EQ(c.eventFilter(), 0xFF);
  EXPECT_EQ(h.screen.Count("connections"), 1);
}

TEST_F(ListenerTest, NinetySixConnectAndTheNinetySeventhWaitsInTheBacklog) {
  // The listen backlog holds the 97th while the table is full.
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

// A burst of requests is taken in one notification of the listener, up to
// the connection limit; the rest wait in the backlog, neither accepted nor
// refused. The backlog holds a whole table's worth arriving at once.
TEST(ListenerBurst, OneNotificationTakesEveryWaitingRequestUpToTheLimit) {
  struct Case {
    const char* name;
    int connecting;
    int limit;
  } cases[] = {
      {"a few", 5, 96},
      {"a whole table at once", 96, 96},
      {"more than the limit", 8, 3},
  };
  for (const Case& c : cases) {
    LinkHarness h;
    h.link.SetConnectionLimit(c.limit);
    ASSERT_EQ(ConnectAtOnce(h, c.connecting), c.connecting) << c.name << ": the backlog dropped requests";
    const std::uint64_t before = h.loop.dispatched();
    ASSERT_TRUE(h.loop.RunOne(0)) << c.name;
    EXPECT_EQ(h.loop.dispatched(), before + 1) << c.name;
    const int taken = std::min(c.connecting, c.limit);
    EXPECT_EQ(h.link.connectionCount(), taken) << c.name;
    h.Pump();
    EXPECT_EQ(h.link.connectionCount(), taken) << c.name;
    int waiting = 0;
    for (TestClient& client : h.clients) {
      if (h.SlotOf(client) >= 0) continue;
      ++waiting;
      EXPECT_TRUE(Untouched(client)) << c.name;
    }
    EXPECT_EQ(waiting, c.connecting - taken) << c.name;
  }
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

TEST_F(ListenerTest, EveryAcceptGivesANewIdentity) {
  std::vector<std::uint32_t> ids;
  for (int round = 0; round < 3; ++round) {
    TestClient& a = h.Connect();
    TestClient& b = h.Connect();
    ids.push_back(h.ConnOf(a).connectionId);
    ids.push_back(h.ConnOf(b).connectionId);
    a.Close();
    b.Close();
    h.Pump();
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

TEST_F(ListenerTest, ReleaseHappensOnceWhicheverPathComesFirst) {
  TestClient& a = h.Connect();
  TestClient& b = h.Connect();
  const std::uint32_t id = h.ConnOf(a).connectionId;
  {
    AppLink::Scope keep(h.link);  // holds released records until it ends
    AppConnection& conn = h.ConnOf(a);
    h.link.ReleaseSlot(0);  // "Desligar"
    EXPECT_TRUE(conn.released());
    h.link.ReleaseConnection(conn);
    h.link.RemoveConnection(id);
    EXPECT_EQ(h.link.SendAppFrame(conn, 18, 0, nullptr), 0);
  }
  h.Pump();
  EXPECT_TRUE(a.Closed());  // the application sees its stream end
  EXPECT_EQ(h.observer.removed, (std::vector<std::uint32_t>{id}));
  EXPECT_EQ(h.observer.countAtRemoval, (std::vector<int>{1}));  // already off the table
  EXPECT_EQ(h.link.connectionCount(), 1);
  EXPECT_EQ(h.SlotOf(b), 0);
  EXPECT_FALSE(b.Closed());
}

// Two applications on different hosts may use the same source port: they
// are still two connections, each removed on its own.
TEST_F(ListenerTest, PeersSharingAPortAreStillTwoConnections) {
  TestClient& a = h.Connect("127.0.0.1");
  const std::uint16_t port = a.localPort();
  TestClient& b = h.Connect("127.0.0.2", port);
  ASSERT_EQ(b.localPort(), port);
  ASSERT_EQ(h.link.connectionCount(), 2);
  EXPECT_EQ(h.link.entry(0).peerAddress, "127.0.0.1");
  EXPECT_EQ(h.link.entry(1).peerAddress, "127.0.0.2");
  EXPECT_EQ(h.link.entry(0).peerPort, h.link.entry(1).peerPort);  // the dialog still shows the port
  EXPECT_NE(h.link.connection(0).connectionId, h.link.connection(1).connectionId);
  const std::uint32_t bId = h.ConnOf(b).connectionId;
  TestClient& other = h.Connect();
  b.Close();
  h.Pump();
  EXPECT_EQ(h.link.connectionCount(), 2);
  EXPECT_FALSE(a.Closed());
  EXPECT_EQ(h.SlotOf(a), 0);
  EXPECT_EQ(h.SlotOf(other), 1);
  EXPECT_EQ(h.observer.removed, (std::vector<std::uint32_t>{bId}));
  h.link.RemoveConnection(h.ConnOf(a).connectionId);
  EXPECT_TRUE(a.Closed());
  EXPECT_EQ(h.SlotOf(other), 0);
}

TEST_F(ListenerTest, RebuildReleasesEveryConnectionAndTellsTheObserverOfEach) {
  TestClient& a = h.Connect();
  TestClient& b = h.Connect();
  const std::vector<std::uint32_t> ids = {h.ConnOf(a).connectionId, h.ConnOf(b).connectionId};
  h.link.RebuildListener();
  EXPECT_EQ(h.link.connectionCount(), 0);
  EXPECT_TRUE(a.Closed());
  EXPECT_TRUE(b.Closed());
  EXPECT_EQ(h.observer.removed, ids);
  EXPECT_TRUE(h.link.listening());
}

TEST(ListenerAlarms, PortInUseOpensTheCreateAlarmOnlyWithIndicarErros) {
  LinkHarness h;
  PortHolder holder;
  const std::uint16_t busy = holder.port();
  ASSERT_NE(busy, 0);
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

// Another program holds the port, on the loopback address or on every
// address: the listener says why once, tells what is wrong while it lasts,
// and listens within one retry of the port coming free.
TEST(ListenerRetry, APortHeldElsewhereIsTriedAgainUntilItIsFree) {
  for (const char* holderAddress : {"127.0.0.1", "0.0.0.0"}) {
    SCOPED_TRACE(holderAddress);
    LinkHarness h;
    LogCapture log;
    PortHolder holder(holderAddress);
    const std::uint16_t busy = holder.port();
    ASSERT_NE(busy, 0);
    h.SetStoredPort(busy);
    h.link.SetIndicateErrors(true);

    h.link.RebuildListener();
    EXPECT_FALSE(h.link.listening());
    const std::string where = "TCP port " + std::to_string(busy) + " on every address";
    EXPECT_EQ(h.link.listenerTrouble(), "not listening on " + where + ": Address already in use");
    h.loop.RunFor(4 * AppLink::kListenRetryMs);
    EXPECT_FALSE(h.link.listening());
    EXPECT_EQ(log.With("cannot listen"),
              (std::vector<std::string>{"cannot listen on " + where +
                                        ": Address already in use (another program listens there ('ss -ltunp' "
                                        "shows which): stop it, or set [TCP/IP] Porta to a free port); trying "
                                        "again every 5 s"}));
    EXPECT_EQ(h.screen.Count("alarm"), 1);  // the retries alarm nobody

    holder.Close();
    h.loop.RunFor(AppLink::kListenRetryMs);
    EXPECT_TRUE(h.link.listening());
    EXPECT_EQ(h.link.listeningPort(), busy);
    EXPECT_EQ(h.link.listenerTrouble(), "");
    EXPECT_EQ(log.With("listening for applications").size(), 1u);
    TestClient& a = h.Connect();
    EXPECT_EQ(h.SlotOf(a), 0);
    // Listening, it tries nothing more.
    const std::uint64_t builds = h.link.listenerBuilds();
    h.loop.RunFor(3 * AppLink::kListenRetryMs);
    EXPECT_EQ(h.link.listenerBuilds(), builds);
    EXPECT_EQ(h.link.connectionCount(), 1);
  }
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
