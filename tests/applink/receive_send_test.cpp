/*
 * Tests both directions of the application link over real sockets: bytes from a client become
 * commands in the fake sink, and frames the link sends are parsed again by the client. The receive
 * half covers split and joined frames, commands that release connections or make later ones wait,
 * and read errors. The send half covers frame sizes, failed sends and readers that are slow or
 * stop. Most tests follow one path: send, pump the loop, then compare what the sink, the screen or
 * the client recorded. Error codes are also handed straight to the link's failure handlers, so no
 * socket has to produce them.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <numeric>

#include "platform/socket_errors.h"
#include "tests/applink/link_harness.h"

namespace vorn::test {
namespace {

// The buffer is the header plus the payload: three payload bytes give a frame of seven.
Bytes FrameBytes(std::uint8_t code, const Bytes& payload) {
  Bytes out(app_frame::kHeaderSize + payload.size());
  BuildAppFrame(out.data(), code, static_cast<std::uint16_t>(payload.size()), payload.data());
  return out;
}

Bytes Cat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

class ReceiveTest : public ::testing::Test {
 protected:
  LinkHarness h;
};

TEST_F(ReceiveTest, FramesInPiecesReachTheDispatcherWholeAndInOrder) {
  TestClient& a = h.Connect();
  // Nine bytes arrive in three pieces for a frame of eight, a 4-byte header and 4 of payload. The
  // leading 0x00 belongs to no frame and has to be skipped; the header is 55 05 00 20, split
  // across two sends.
  a.Send({0x00, 0x55, 0x05});
  h.Pump();
  a.Send({0x00, 0x20, 1, 2});
  h.Pump();
  // Two payload bytes are still to come, so nothing may be dispatched yet.
  EXPECT_TRUE(h.sink.commands.empty());
  // The end of one frame and a whole second one share a send, so a single pump must yield both
  // commands.
  a.Send(Cat({3, 4}, FrameBytes(0x71, {3, 'a', 'b', 'c'})));
  h.Pump();
  ASSERT_EQ(h.sink.commands.size(), 2u);
  EXPECT_EQ(h.sink.commands[0].connection, &h.ConnOf(a));
  EXPECT_EQ(h.sink.commands[0].code, 0x20);
  EXPECT_EQ(h.sink.commands[0].payload, (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(h.sink.commands[1].code, 0x71);
  EXPECT_EQ(h.sink.commands[1].payload, (Bytes{3, 'a', 'b', 'c'}));
}

TEST_F(ReceiveTest, ReadsLongerThanOneChunkAreAllDelivered) {
  TestClient& a = h.Connect();
  Bytes burst;
  // Each frame is 4 + 99 bytes, filled with its own index, so a lost or shifted frame would show
  // in the payload.
  for (int i = 0; i < 50; ++i) burst = Cat(burst, FrameBytes(0x01, Bytes(99, static_cast<std::uint8_t>(i))));
  a.Send(burst);  // 5150 bytes: three reads
  h.Pump();
  ASSERT_EQ(h.sink.commands.size(), 50u);
  EXPECT_EQ(h.sink.commands[49].payload, Bytes(99, 49));
}

TEST_F(ReceiveTest, ConnectionReleasedByItsOwnCommandIsNeverReadAgain) {
  TestClient& a = h.Connect();
  TestClient& b = h.Connect();
  h.sink.hook = [&](AppConnection& c, std::uint8_t code) {
    if (code == 0x41) h.link.ReleaseConnection(c);
  };
  // Both frames go in one send, so 0x42 is probably already read when 0x41 releases the
  // connection. It must still not be dispatched, while the other client's 0x43 must be.
  a.Send(Cat(FrameBytes(0x41, {1}), FrameBytes(0x42, {2})));
  b.Send(FrameBytes(0x43, {3}));
  h.Pump();
  ASSERT_EQ(h.sink.commands.size(), 2u);
  EXPECT_EQ(h.sink.commands[0].code, 0x41);
  EXPECT_EQ(h.sink.commands[1].code, 0x43);
  EXPECT_TRUE(a.Closed());
  EXPECT_EQ(h.link.connectionCount(), 1);
}

TEST_F(ReceiveTest, RebuildInsideACommandReleasesEveryoneSafely) {
  TestClient& a = h.Connect();
  TestClient& b = h.Connect();
  h.sink.hook = [&](AppConnection&, std::uint8_t) { h.link.RebuildListener(); };
  b.Send(FrameBytes(0x01, {}));
  a.Send(Cat(FrameBytes(0x01, {}), FrameBytes(0x02, {})));
  h.Pump();
  // Whichever connection is served first, its command rebuilds the listener and drops the rest:
  // the second frame of a, or the other client's frame, never reaches the sink.
  EXPECT_EQ(h.sink.commands.size(), 1u);
  EXPECT_EQ(h.link.connectionCount(), 0);
  EXPECT_TRUE(a.Closed());
  EXPECT_TRUE(b.Closed());
}

// A command that waits holds back only its own connection's later commands;
// every other connection is served meanwhile, and the held ones follow in
// order once it ends.
TEST_F(ReceiveTest, AWaitingCommandHoldsOnlyItsOwnConnection) {
  TestClient& a = h.Connect();
  TestClient& b = h.Connect();
  h.sink.waitingCodes = {0x21};
  a.Send(FrameBytes(0x21, {}));
  h.Pump();
  ASSERT_TRUE(h.ConnOf(a).commandWaiting());
  // A ref, unlike a reference to the record, can still be used after the connection has gone; Find
  // then gives nullptr.
  const AppLink::ConnectionRef ref = h.link.RefOf(h.ConnOf(a));
  a.Send(Cat(FrameBytes(0x22, {1}), FrameBytes(0x23, {2, 3})));
  b.Send(FrameBytes(0x24, {}));
  h.loop.RunFor(200);
  auto codes = [&] {
    std::vector<std::uint8_t> out;
    for (const auto& c : h.sink.commands) out.push_back(c.code);
    return out;
  };
  // 0x24 overtakes the two held commands because it comes from the other connection.
  EXPECT_EQ(codes(), (std::vector<std::uint8_t>{0x21, 0x24}));
  EXPECT_EQ(h.sink.held, (std::vector<std::uint8_t>{0x22, 0x23}));

  // A held command that waits in its turn holds the rest again.
  h.sink.waitingCodes = {0x22};
  // Dispatches held commands before it returns, so the result is checked without pumping. 0x22
  // waits in turn and 0x23 stays held until the second call, made with the same ref.
  h.link.CommandFinished(ref);
  EXPECT_EQ(codes(), (std::vector<std::uint8_t>{0x21, 0x24, 0x22}));
  h.link.CommandFinished(ref);
  EXPECT_EQ(codes(), (std::vector<std::uint8_t>{0x21, 0x24, 0x22, 0x23}));
  EXPECT_EQ(h.sink.commands.back().payload, (Bytes{2, 3}));
  EXPECT_FALSE(h.ConnOf(a).commandWaiting());

  // Ending the wait of a connection that has gone does nothing.
  a.Close();
  h.loop.RunFor(50);
  h.link.CommandFinished(ref);
  EXPECT_EQ(h.link.Find(ref), nullptr);
}

// More than the hold queue takes: the rest stays in the socket until the
// queue has been handled, and nothing is lost or reordered.
TEST_F(ReceiveTest, CommandsBeyondTheHoldQueueWaitInTheSocket) {
  TestClient& a = h.Connect();
  h.sink.waitingCodes = {0x21};
  a.Send(FrameBytes(0x21, {}));
  h.Pump();
  const AppLink::ConnectionRef ref = h.link.RefOf(h.ConnOf(a));
  Bytes burst;
  const int frames = 40;
  for (int i = 0; i < frames; ++i) {
    const Bytes payload(1000, static_cast<std::uint8_t>(i));
    burst = Cat(burst, FrameBytes(0x01, payload));
  }
  // 40 frames of 1004 bytes, 40160 in all. They have to fit the socket buffers, as
  // TestClient::Send stops when a write would block.
  a.Send(burst);
  h.loop.RunFor(200);
  EXPECT_LE(h.ConnOf(a).heldBytes(), AppConnection::kHeldBufferSize);
  // Fewer than 40 held shows that the queue filled up and left frames unread; otherwise the test
  // would prove nothing.
  EXPECT_LT(h.sink.held.size(), static_cast<std::size_t>(frames));
  h.sink.waitingCodes.clear();
  h.link.CommandFinished(ref);
  h.loop.RunFor(200);
  ASSERT_EQ(h.sink.commands.size(), static_cast<std::size_t>(frames) + 1);
  // Index 0 is the 0x21 that started the wait, so frame i is command i + 1.
  for (int i = 0; i < frames; ++i) EXPECT_EQ(h.sink.commands[i + 1].payload[0], i);
  EXPECT_EQ(h.link.connectionCount(), 1);
}

TEST_F(ReceiveTest, PeerCloseAfterDataDeliversTheDataThenReleases) {
  TestClient& a = h.Connect();
  a.Send(FrameBytes(0x05, {9}));
  // The close is queued behind the data, so one pump sees both; the command must come out before
  // the release.
  a.Close();
  h.Pump();
  ASSERT_EQ(h.sink.commands.size(), 1u);
  EXPECT_EQ(h.link.connectionCount(), 0);
}

// One Winsock error code and what it must lead to. An alarm with no text for its code shows the
// number, as for 10060. When rebuilt is set, the other connections go too.
struct ReadFailureCase {
  int code;
  bool indicate;
  const char* alarm;  // nullptr: none
  bool rebuilt;
};

TEST_F(ReceiveTest, ReadFailureTable) {
  const ReadFailureCase cases[] = {
      {10054, true, "alarm Receive|The virtual circuit was reset by the remote side.", false},
      {10060, true, "alarm Receive|10060", false},
      {10038, true, "alarm Receive|The descriptor is not a socket.", true},
      {10050, true, "alarm Receive|The Windows Sockets implementation detected that the network subsystem failed.",
       true},
      {10093, false, nullptr, false},
      {10054, false, nullptr, false},
  };
  for (const auto& c : cases) {
    // The cases share one harness, so alarms from the previous round are cleared first.
    h.screen.Clear();
    h.link.SetIndicateErrors(c.indicate);
    TestClient& a = h.Connect();
    TestClient& b = h.Connect();
    // Read after both connects and before the failure, so that only rebuilds caused by the failure
    // are counted.
    const auto builds = h.link.listenerBuilds();
    h.link.HandleReadFailure(h.ConnOf(a), c.code);
    EXPECT_EQ(h.screen.Events("alarm"), c.alarm ? std::vector<std::string>{c.alarm} : std::vector<std::string>{})
        << c.code;
    EXPECT_EQ(h.link.listenerBuilds(), builds + (c.rebuilt ? 1 : 0)) << c.code;
    EXPECT_TRUE(a.Closed()) << c.code;
    // The failing connection is released in each case, but its neighbour only when the listener is
    // rebuilt.
    EXPECT_EQ(b.Closed(), c.rebuilt) << c.code;
    // Releases the neighbour that outlived a case without a rebuild, so the next round starts with
    // an empty table.
    h.link.RebuildListener();
  }
}

class SendTest : public ::testing::Test {
 protected:
  LinkHarness h;
};

TEST_F(SendTest, FrameGoesOutWholeWithItsLength) {
  TestClient& a = h.Connect();
  const std::uint8_t payload[3] = {1, 2, 3};
  // The result counts the 4 header bytes as well as the payload.
  EXPECT_EQ(h.link.SendAppFrame(h.ConnOf(a), 11, 3, payload), 7);
  EXPECT_EQ(h.link.SendAppFrame(h.ConnOf(a), 18, 0, nullptr), 4);
  const Bytes big(2000, 0xAB);
  EXPECT_EQ(h.link.SendAppFrame(h.ConnOf(a), 7, 2000, big.data()), 2004);
  const Bytes tooBig(2001, 0xAB);
  // 2000 payload bytes is the limit. One more gives 0 and sends nothing, which the total of 2015
  // bytes read below confirms.
  EXPECT_EQ(h.link.SendAppFrame(h.ConnOf(a), 7, 2001, tooBig.data()), 0);
  a.Poll();
  EXPECT_EQ(a.bytesRead, 7u + 4u + 2004u);
  ASSERT_EQ(a.frames.size(), 3u);
  EXPECT_EQ(a.frames[0], (Frame{11, {1, 2, 3}}));
  EXPECT_EQ(a.frames[1], (Frame{18, {}}));
  EXPECT_EQ(a.frames[2].payload, big);
}

TEST_F(SendTest, SendToAResetPeerFollowsTheFailureSwitch) {
  h.link.SetIndicateErrors(true);
  TestClient& a = h.Connect();
  TestClient& b = h.Connect();
  AppConnection& conn = h.ConnOf(a);
  a.Reset();  // not pumped: the server learns of it from the send
  const std::uint8_t code = 3;
  // With errors indicated, the failed send raises the alarm, releases the connection at once and
  // returns 0.
  EXPECT_EQ(h.link.SendAppFrame(conn, 11, 1, &code), 0);
  EXPECT_EQ(h.screen.Events("alarm"),
            (std::vector<std::string>{"alarm Send|The virtual circuit was reset by the remote side. "}));
  EXPECT_EQ(h.link.connectionCount(), 1);
  EXPECT_EQ(h.SlotOf(b), 0);

  h.link.SetIndicateErrors(false);
  TestClient& c = h.Connect();
  AppConnection& quiet = h.ConnOf(c);
  c.Reset();
  // With errors not indicated, the caller gets the socket error and the record stays on the table
  // until the loop runs.
  EXPECT_EQ(h.link.SendAppFrame(quiet, 11, 1, &code), platform::kSocketError);
  EXPECT_EQ(h.link.connectionCount(), 2);  // kept until its close is noticed
  h.Pump();
  EXPECT_EQ(h.link.connectionCount(), 1);
  // Still the single alarm from the first half, as the screen is not cleared in between.
  EXPECT_EQ(h.screen.Count("alarm"), 1);
}

TEST_F(SendTest, SocketLayerFailureRebuildsTheListener) {
  h.link.SetIndicateErrors(true);
  TestClient& a = h.Connect();
  TestClient& b = h.Connect();
  const auto builds = h.link.listenerBuilds();
  EXPECT_EQ(h.link.HandleSendFailure(h.ConnOf(a), platform::kWsaEnotsock), 0);
  EXPECT_EQ(h.screen.Events("alarm"), (std::vector<std::string>{"alarm Send|The descriptor is not a socket."}));
  EXPECT_EQ(h.link.listenerBuilds(), builds + 1);
  EXPECT_TRUE(a.Closed());
  EXPECT_TRUE(b.Closed());
}

// Frames carry a sequence number in their first two payload bytes.
Bytes Numbered(int seq, std::size_t size) {
  // The fill varies with the number, so bytes mixed in from another frame would show. Number 300
  // gives 2C 01, then 34 repeated (2100 modulo 256). The size must be at least 2.
  Bytes p(size, static_cast<std::uint8_t>(seq * 7));
  p[0] = static_cast<std::uint8_t>(seq & 0xFF);
  p[1] = static_cast<std::uint8_t>(seq >> 8);
  return p;
}

void ExpectConsecutive(const TestClient& c, int count, std::size_t size, const char* who) {
  // Checked first because the loop below indexes up to count.
  ASSERT_EQ(static_cast<int>(c.frames.size()), count) << who;
  for (int i = 0; i < count; ++i) ASSERT_EQ(c.frames[static_cast<std::size_t>(i)].payload, Numbered(i, size)) << who << i;
}

// With the socket buffers left as they are, the write that fills them is
// usually taken only in part, which is the case the send buffer is for.
TEST_F(SendTest, ASlowReaderGetsEveryFrameWholeAndInOrder) {
  TestClient& slow = h.Connect();
  AppConnection& conn = h.ConnOf(slow);
  const std::size_t size = 2000;
  int sent = 0;
  // Sends without reading until the kernel takes no more and the link has to keep bytes itself.
  // The cap ends the loop if that never happens.
  while (conn.sendBacklog() == 0 && sent < 20000) {
    const Bytes p = Numbered(sent++, size);
    h.link.SendAppFrame(conn, 4, static_cast<std::uint16_t>(p.size()), p.data());
  }
  ASSERT_GT(conn.sendBacklog(), 0u);
  // A backlog that is no multiple of 2004 means the kernel took part of a frame: 1204 left would
  // mean 800 were written. The kernel decides this, so it is recorded and not asserted.
  RecordProperty("partial", conn.sendBacklog() % (size + 4) != 0 ? "yes" : "no");
  for (int i = 0; i < 2; ++i) {  // later frames queue behind, in order
    const Bytes p = Numbered(sent++, size);
    // A frame that is only queued still reports its full length.
    EXPECT_EQ(h.link.SendAppFrame(conn, 4, static_cast<std::uint16_t>(p.size()), p.data()), 2004);
  }
  h.loop.RunUntil(
      [&] {
        // Reading makes room in the socket, which lets the link write more of its backlog on the
        // next turn of the loop.
        slow.Poll();
        return conn.sendBacklog() == 0;
      },
      1000);
  slow.Poll();
  EXPECT_EQ(h.SlotOf(slow), 0);
  ExpectConsecutive(slow, sent, size, "slow");
  EXPECT_FALSE(slow.midFrame());
}

TEST_F(SendTest, AReaderThatStopsIsReleasedAndNeverStallsTheOthers) {
  TestClient& a = h.Connect();
  TestClient& stuck = h.Connect();
  TestClient& c = h.Connect();
  const std::size_t size = 2000;
  int sent = 0;
  int releasedAt = -1;
  // After the release at frame k the loop goes on until frame k + 9 is sent, to show that the
  // other two are still served.
  while (sent < 20000 && (releasedAt < 0 || sent < releasedAt + 10)) {
    const Bytes p = Numbered(sent++, size);
    h.link.ForEachConnection([&](AppConnection& conn) {
      h.link.SendAppFrame(conn, 4, static_cast<std::uint16_t>(p.size()), p.data());
    });
    // sent has already moved on, so the frame of this round is sent - 1.
    if (releasedAt < 0 && h.SlotOf(stuck) < 0) releasedAt = sent - 1;  // a released record is gone
    // These two are read in each round so that they never fall behind; the stuck client is
    // deliberately left out.
    a.Poll();
    c.Poll();
    h.Pump();
  }
  ASSERT_GE(releasedAt, 0);
  EXPECT_EQ(h.link.connectionCount(), 2);
  ExpectConsecutive(a, sent, size, "a");
  ExpectConsecutive(c, sent, size, "c");
  // What reached the stopped reader is a run of whole frames from the
  // first, up to where its connection was released and its stream ended.
  stuck.Poll();
  EXPECT_TRUE(stuck.eof);
  ASSERT_GT(stuck.frames.size(), 0u);
  ExpectConsecutive(stuck, static_cast<int>(stuck.frames.size()), size, "stuck");
  // Frame numbers start at 0, so a release at frame k leaves at most frames 0 to k - 1, which is k
  // frames.
  EXPECT_LE(static_cast<int>(stuck.frames.size()), releasedAt);
}

}  // namespace
}  // namespace vorn::test
