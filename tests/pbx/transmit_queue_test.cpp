#include <atomic>

#include "platform/worker_thread.h"
#include "tests/pbx/link_fixture.h"

namespace vorn::test {
namespace {

class TransmitQueueTest : public LinkFixture {
 protected:
  // The port open and the link reset, nothing queued, no mode timer.
  void SetUp() override {
    ASSERT_TRUE(OpenLink());
    dev->ClearLog();
    dev->written.clear();
  }

  // Runs until the queue is empty and no drain is in progress.
  bool Drained(std::uint32_t maxMs = 20000) {
    return loop.RunUntil([&] { return link->tx.IsEmpty() && !link->tx.FrameInFlight(); }, maxMs);
  }

  TransmitQueue& tx() { return link->tx; }
};

TEST_F(TransmitQueueTest, FirstFrameOnTheWire) {
  AckEverything();
  const std::uint8_t zero = 0;
  EXPECT_EQ(tx().EnqueuePbxFrame(&zero, 1), 1);
  ASSERT_TRUE(Drained());
  EXPECT_EQ(dev->written, (Bytes{0x7E, 0x02, 0x00, 0x00, 0x00, 0xA8, 0xC5}));
}

TEST_F(TransmitQueueTest, OperationsQueueTheirFrames) {
  AckEverything();
  link->mirror.ownExtension = 17;
  const std::uint8_t nine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const std::uint8_t ten[10] = {};
  const std::uint8_t data[2] = {0xAA, 0xBB};
  EXPECT_EQ(tx().SendPbxKey(5), 1);
  EXPECT_EQ(tx().SendPbxKey2(7), 1);
  EXPECT_EQ(tx().SendPbxCommand({0x12, 0x02}), 1);
  EXPECT_EQ(tx().SendPbxCommandAs(9, data, 2), 1);
  EXPECT_EQ(tx().SendPbxKeysFor(5, {0xFE, 0xFC, 13, 0x8C}), 1);
  EXPECT_EQ(tx().SendPbxKeysFor(5, 9, nine), 1);
  EXPECT_EQ(tx().SendPbxKeysFor(5, 10, ten), 0);
  EXPECT_EQ(tx().SendPbxDebugPair(0x1234, 0xABCD), 1);
  EXPECT_EQ(tx().SendPbxFeature(0xFD, 95), 1);
  EXPECT_EQ(tx().SendPbxFeatureDigit(0, 7), 1);
  EXPECT_EQ(tx().SendPbxFeatureDigit(3, 7), 1);
  ASSERT_TRUE(Drained());
  const std::vector<Bytes> expected = {
      {0x01, 5},
      {0x02, 7},
      {0x03, 0x12, 0x02},
      {0x04, 9, 17, 0xAA, 0xBB},
      {0x05, 5, 4, 0xFE, 0xFC, 13, 0x8C},
      {0x05, 5, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9},
      {0x06, 0x34, 0x12, 0xCD, 0xAB},
      {0x03, 0x1F, 95, 0xFD},
      {0x03, 0x1F, 7, 10},
      {0x03, 0x1F, 7, 3},
  };
  EXPECT_EQ(peer.FrameData(), expected);
  for (std::size_t i = 0; i < peer.frames.size(); ++i) {
    EXPECT_TRUE(peer.frames[i].fcsOk);
    EXPECT_EQ(peer.frames[i].sequence, i);
  }
}

TEST_F(TransmitQueueTest, CommandLimitIs1505DataBytes) {
  AckEverything();
  const Bytes big(1506, 0x42);
  EXPECT_EQ(tx().SendPbxCommand(big.data(), 1506), 0);
  EXPECT_EQ(tx().SendPbxCommandAs(3, big.data(), 1506), 0);
  EXPECT_EQ(tx().txSequence(), 0);
  EXPECT_TRUE(tx().IsEmpty());

  EXPECT_EQ(tx().SendPbxCommand(big.data(), 1505), 1);
  EXPECT_EQ(tx().txSequence(), 1);
  ASSERT_TRUE(Drained());
  ASSERT_EQ(peer.frames.size(), 1u);
  EXPECT_TRUE(peer.frames[0].fcsOk);
  // L = sequence byte + 0x03 + 1505 data bytes.
  EXPECT_EQ(dev->written[1] | (dev->written[2] << 8), 1507);
  EXPECT_EQ(peer.frames[0].data.size(), 1506u);
}

TEST_F(TransmitQueueTest, SequenceWrapsAfter256Frames) {
  AckEverything();
  for (int i = 0; i < 257; ++i) ASSERT_EQ(tx().SendPbxKey(1), 1);
  ASSERT_TRUE(Drained(60000));
  ASSERT_EQ(peer.frames.size(), 257u);
  EXPECT_EQ(peer.frames[255].sequence, 255);
  EXPECT_EQ(peer.frames[256].sequence, 0);
}

// An application's table write is recognised by the token it carries, not
// by its bytes: a table write of the server's own with the same bytes hands
// nothing over.
TEST_F(TransmitQueueTest, AcknowledgedFrameGoesOnceAndHandsOverTableWrites) {
  AckEverything();
  const Bytes tableWrite = {0x09, 0x83, 1, 2, 3};
  tx().SendPbxCommand(tableWrite.data(), tableWrite.size());
  tx().SendPbxCommandConfirmed(7, tableWrite.data(), tableWrite.size());
  tx().SendPbxKey(0x09);
  ASSERT_TRUE(Drained());
  EXPECT_EQ(peer.FrameData(), (std::vector<Bytes>{{0x03, 0x09, 0x83, 1, 2, 3}, {0x03, 0x09, 0x83, 1, 2, 3}, {0x01, 0x09}}));
  EXPECT_EQ(events.acknowledgedWrites, (std::vector<std::uint32_t>{7}));
  EXPECT_EQ(dev->Count("open"), 0);
  EXPECT_EQ(events.cancels, 0);
  // With nothing left to send the 1 ms timer stops; the next frame starts it.
  loop.RunFor(5);
  EXPECT_FALSE(tx().DrainTimerRunning());
  tx().SendPbxKey(3);
  EXPECT_TRUE(tx().DrainTimerRunning());
  ASSERT_TRUE(Drained());
  EXPECT_EQ(peer.frames.size(), 4u);
}

// While a frame that is all out waits for its answer, a watched port needs
// no 1 ms tick: the answer is read as it comes and ends the wait within a
// tick, and a frame the PBX does not answer goes again at its time-out as
// before. A port without a descriptor is read by the drain's own ticks.
TEST_F(TransmitQueueTest, TheWaitForAnAnswerTicksOnlyOnAPortThatIsNotWatched) {
  struct Case {
    const char* name;
    bool watchable;
    std::uint64_t fewest, most;  // loop dispatches in 150 ms of waiting
  } cases[] = {
      {"watched port", true, 0, 3},
      {"port without a descriptor", false, 140, 160},
  };
  for (const Case& c : cases) {
    Build();
    if (c.watchable) dev->MakeWatchable();
    ASSERT_TRUE(OpenLink()) << c.name;
    tx().SendPbxKey(1);
    ASSERT_TRUE(loop.RunUntil([&] { return tx().AwaitingAnswer(); }, 5)) << c.name;
    const std::uint64_t before = loop.dispatched();
    loop.RunFor(150);
    const std::uint64_t dispatched = loop.dispatched() - before;
    EXPECT_GE(dispatched, c.fewest) << c.name;
    EXPECT_LE(dispatched, c.most) << c.name;
    dev->Feed({0xFF});
    const platform::Tick answered = loop.TickCount();
    ASSERT_TRUE(loop.RunUntil([&] { return !tx().FrameInFlight(); }, 5)) << c.name;
    EXPECT_LE(loop.TickCount() - answered, 1u) << c.name;

    tx().SendPbxKey(2);
    ASSERT_TRUE(loop.RunUntil([&] { return peer.frames.size() == 3; }, 1000)) << c.name;
    const std::uint32_t gap = peer.frames[2].at - peer.frames[1].at;
    EXPECT_GT(gap, 200u) << c.name;
    EXPECT_LE(gap, 202u) << c.name;
    EXPECT_EQ(peer.frames[2].data, (Bytes{0x01, 2})) << c.name;
  }
}

// However many frames go and however its pace changes (a tick, a time-out,
// at rest), the drain moves one timer: none is made per frame.
TEST_F(TransmitQueueTest, TheDrainKeepsOneTimerForTheLinksLife) {
  Build();
  dev->MakeWatchable();
  ASSERT_TRUE(OpenLink());
  AckEverything();
  tx().SendPbxKey(1);
  ASSERT_TRUE(Drained());
  const std::uint64_t made = loop.timersMade();
  for (std::uint8_t k = 2; k < 20; ++k) {
    tx().SendPbxKey(k);
    ASSERT_TRUE(Drained()) << int(k);
    dev->Feed(PbxFrame(5, {9, k}));  // and one from the PBX, acknowledged
    loop.RunFor(5);
  }
  EXPECT_EQ(peer.frames.size(), 19u);
  EXPECT_EQ(peer.SinglesOf(0xFF), 18);  // every PBX frame acknowledged
  EXPECT_EQ(loop.timersMade(), made);
  EXPECT_FALSE(tx().DrainTimerRunning());
}

// The rest of a frame the port did not take waits on the port's writable
// watch: no tick meanwhile, and it goes the moment the port takes more.
TEST_F(TransmitQueueTest, ALongFrameWaitsOnTheWritableWatchNotOnATick) {
  Build();
  dev->MakeWatchable();
  ASSERT_TRUE(OpenLink());
  dev->ClearLog();
  AckEverything();
  dev->BlockWrites(true);
  const Bytes data(300, 0x42);
  tx().EnqueuePbxFrame(data.data(), data.size());
  ASSERT_TRUE(loop.RunUntil([&] { return tx().FrameBeingWritten(); }, 5));
  const std::uint64_t before = loop.dispatched();
  loop.RunFor(100);
  EXPECT_LE(loop.dispatched() - before, 2u);
  EXPECT_TRUE(tx().FrameBeingWritten());
  dev->BlockWrites(false);
  const platform::Tick unblocked = loop.TickCount();
  ASSERT_TRUE(loop.RunUntil([&] { return !tx().FrameInFlight(); }, 50));
  EXPECT_LE(loop.TickCount() - unblocked, 1u);
  ASSERT_EQ(peer.frames.size(), 1u);
  EXPECT_EQ(peer.frames[0].data, data);
  EXPECT_EQ(dev->Count("open"), 0);  // no failed attempt
}

// The PBX stays alive (keep-alive frames) but never acknowledges the frame.
TEST_F(TransmitQueueTest, UnacknowledgedFrameRetransmitsFiveTimesThenResetsTheLink) {
  KeepAlive();
  events.debugConnected = true;
  tx().SendPbxKey(1);
  tx().SendPbxKey(2);
  tx().SendPbxKey(3);
  ASSERT_TRUE(loop.RunUntil([&] { return events.cancels == 1; }, 10000));

  std::vector<platform::Tick> attempts;
  for (const auto& f : peer.frames) {
    EXPECT_EQ(f.data, (Bytes{0x01, 1}));  // the same bytes each time
    EXPECT_EQ(f.sequence, 0);
    attempts.push_back(f.at);
  }
  ASSERT_EQ(attempts.size(), 5u);
  const std::uint32_t timeouts[] = {200, 400, 800, 1600};
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t gap = attempts[i + 1] - attempts[i];
    EXPECT_GT(gap, timeouts[i]);
    EXPECT_LE(gap, timeouts[i] + 15);
  }
  const std::uint32_t total = loop.TickCount() - attempts[0];
  EXPECT_GT(total, 6200u);
  EXPECT_LT(total, 6260u);
  // A reopen after each attempt, then the link reset's own.
  EXPECT_EQ(dev->Count("open"), 6);
  // Everything behind the frame went with it.
  EXPECT_TRUE(tx().IsEmpty());
  EXPECT_TRUE(link->mirror.reinitRequired);
  EXPECT_FALSE(tx().DrainTimerRunning());
  EXPECT_EQ(events.DebugTimes({0x72, 0xFD}).size(), 1u);
  loop.RunFor(2000);
  EXPECT_EQ(peer.frames.size(), 5u);
}

TEST_F(TransmitQueueTest, RejectionThenAcknowledgementInTheSameAttempt) {
  KeepAlive();
  events.debugConnected = true;
  peer.answer = [&](const WirePeer::Frame& f) {
    if (f.data == Bytes{0x01, 4}) Schedule(50, {0xFF});
    return f.data == Bytes{0x01, 4} ? Bytes{0xFE} : Bytes{};
  };
  tx().SendPbxKey(4);
  ASSERT_TRUE(Drained());
  EXPECT_EQ(peer.frames.size(), 1u);
  EXPECT_EQ(dev->Count("open"), 0);
  EXPECT_EQ(events.DebugTimes({0x72, 0xFE}).size(), 1u);
  EXPECT_EQ(events.DebugTimes({0x72, 0xFF}).size(), 1u);
}

TEST_F(TransmitQueueTest, RejectedAttemptIsSentAgainAfterItsTimeout) {
  KeepAlive();
  int attempt = 0;
  peer.answer = [&](const WirePeer::Frame&) { return Bytes{++attempt == 1 ? std::uint8_t{0xFE} : std::uint8_t{0xFF}}; };
  tx().SendPbxKey(4);
  ASSERT_TRUE(Drained());
  ASSERT_EQ(peer.frames.size(), 2u);
  EXPECT_GT(peer.frames[1].at - peer.frames[0].at, 200u);
  EXPECT_EQ(dev->Count("open"), 1);
  EXPECT_EQ(events.cancels, 0);
}

TEST_F(TransmitQueueTest, RingHoldsAtMost15999Bytes) {
  AckEverything();
  // Ten frames of 1509 ring bytes and one of 909: 15999 in all.
  const Bytes big(1506, 0x11);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(tx().EnqueuePbxFrame(big.data(), big.size()), 1);
  const Bytes rest(906, 0x22);
  ASSERT_EQ(tx().EnqueuePbxFrame(rest.data(), rest.size()), 1);
  EXPECT_EQ(tx().QueuedBytes(), 15999u);
  EXPECT_TRUE(peer.frames.empty());  // nothing sent: the loop has not run

  // No room for one more byte: on the GUI thread the frame is refused.
  EXPECT_EQ(tx().SendPbxKey(7), 0);
  EXPECT_EQ(tx().QueuedBytes(), 15999u);
  ASSERT_TRUE(Drained());
  EXPECT_EQ(peer.frames.size(), 11u);
  EXPECT_EQ(tx().SendPbxKey(7), 1);
  ASSERT_TRUE(Drained());
  ASSERT_EQ(peer.frames.size(), 12u);
  EXPECT_EQ(peer.frames.back().data, (Bytes{0x01, 7}));
}

// The ring empties only as the PBX acknowledges, which takes the GUI thread:
// a full ring there refuses the frame rather than wait, and the frame in
// flight, the frames queued and the link go on untouched.
TEST_F(TransmitQueueTest, FullRingOnTheGuiThreadRefusesAndTheLinkGoesOn) {
  KeepAlive();
  int refusedAt = -1;
  bool filled = false;
  peer.answer = [&](const WirePeer::Frame& f) {
    if (filled) return Bytes{0xFF};
    // While the first frame waits for its acknowledgement, a handler fills
    // the ring.
    filled = true;
    loop.Post([&] {
      const Bytes big(1506, 0x33);
      for (int i = 0; i < 20; ++i) {
        if (tx().EnqueuePbxFrame(big.data(), big.size()) == 0) {
          refusedAt = i;
          break;
        }
      }
      EXPECT_EQ(peer.frames.size(), 1u);  // nothing sent in the enqueuer's place
      Schedule(20, {0xFF});
    });
    return Bytes{};
  };
  tx().SendPbxKey(1);
  ASSERT_TRUE(Drained(30000));
  // 15999 - 5 bytes of the first frame leave room for ten big frames.
  EXPECT_EQ(refusedAt, 10);
  EXPECT_EQ(tx().refusedFull(), 1u);
  ASSERT_EQ(peer.frames.size(), 11u);
  EXPECT_EQ(peer.frames[0].data, (Bytes{0x01, 1}));
  for (std::size_t i = 0; i < peer.frames.size(); ++i) EXPECT_EQ(peer.frames[i].sequence, i);
  EXPECT_EQ(events.cancels, 0);
}

// Every frame counts for the source it was queued for: a connection inside
// its scope, the server outside any, the worker from its thread. The ring
// keeps the order they were queued in, whatever their sources, and the
// frames of a connection leaving it are told.
TEST_F(TransmitQueueTest, FramesCountForTheirSources) {
  constexpr TransmitQueue::Source kApp = 0x1234;
  tx().SendPbxKey(1);  // the server's
  {
    const TransmitQueue::SourceScope app(tx(), kApp);
    tx().SendPbxKey(2);
    {
      const TransmitQueue::SourceScope server(tx(), TransmitQueue::kServerSource);
      tx().SendPbxCommand({0x12, 0x02});
    }
    tx().SendPbxKeysFor(7, {0xFE, 0xFC});
  }
  std::atomic<int> queued{0};
  platform::WorkerThread worker(loop, [&] { queued = tx().SendPbxKeysFor(95, {0xFE}); });
  worker.Join();
  ASSERT_EQ(queued, 1);
  EXPECT_EQ(tx().QueuedFor(TransmitQueue::kServerSource), (TransmitQueue::Load{2, 5 + 6}));
  EXPECT_EQ(tx().QueuedFor(kApp), (TransmitQueue::Load{2, 5 + 8}));
  EXPECT_EQ(tx().QueuedFor(TransmitQueue::kWorkerSource), (TransmitQueue::Load{1, 7}));
  EXPECT_EQ(tx().QueuedFor(kApp + 1), TransmitQueue::Load{});

  AckEverything();
  ASSERT_TRUE(loop.RunUntil([&] { return peer.frames.size() == 2; }, 100));
  EXPECT_EQ(tx().QueuedFor(kApp), (TransmitQueue::Load{2, 13}));  // the one in flight counts until acknowledged
  ASSERT_TRUE(loop.RunUntil([&] { return peer.frames.size() == 3; }, 100));
  EXPECT_EQ(tx().QueuedFor(kApp), (TransmitQueue::Load{1, 8}));
  EXPECT_EQ(events.sharesFreed, 1);
  ASSERT_TRUE(Drained());
  EXPECT_EQ(peer.FrameData(), (std::vector<Bytes>{{0x01, 1}, {0x01, 2}, {0x03, 0x12, 0x02}, {0x05, 7, 2, 0xFE, 0xFC},
                                                  {0x05, 95, 1, 0xFE}}));
  EXPECT_EQ(tx().QueuedFor(kApp), TransmitQueue::Load{});
  EXPECT_EQ(events.sharesFreed, 2);

  // A ring emptied with a connection's frames in it frees its share too.
  {
    const TransmitQueue::SourceScope app(tx(), kApp);
    tx().SendPbxKey(3);
  }
  tx().EmptyQueue();
  EXPECT_EQ(tx().QueuedFor(kApp), TransmitQueue::Load{});
  EXPECT_EQ(events.sharesFreed, 3);
  tx().SendPbxKey(4);
  tx().EmptyQueue();
  EXPECT_EQ(events.sharesFreed, 3);
}

TEST_F(TransmitQueueTest, WorkerThreadWaitsForRoomOnAFullRing) {
  AckEverything();
  const Bytes big(1506, 0x44);
  for (int i = 0; i < 10; ++i) tx().EnqueuePbxFrame(big.data(), big.size());
  const Bytes rest(906, 0x55);
  tx().EnqueuePbxFrame(rest.data(), rest.size());
  std::atomic<int> result{-1};
  platform::WorkerThread worker(loop, [&] { result = tx().SendPbxKeysFor(95, {0xFE}); });
  ASSERT_TRUE(loop.RunUntil([&] { return result >= 0 && tx().IsEmpty(); }, 30000));
  worker.Join();
  EXPECT_EQ(result, 1);
  ASSERT_EQ(peer.frames.size(), 12u);
  EXPECT_EQ(peer.frames.back().data, (Bytes{0x05, 95, 1, 0xFE}));
}

// A port that takes a few bytes at a time: the frame goes out whole over
// several drain steps, and an acknowledgement owed to the PBX meanwhile
// goes out after it, never inside it.
TEST_F(TransmitQueueTest, SlowPortGetsTheWholeFrameAndNoByteInsideIt) {
  KeepAlive();
  AckEverything();
  dev->writeReturns = 3;
  const Bytes data = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  tx().EnqueuePbxFrame(data.data(), data.size());
  loop.RunFor(2);
  ASSERT_TRUE(tx().FrameBeingWritten());
  tx().QueueAck(TransmitQueue::kAck);
  ASSERT_TRUE(Drained());
  dev->writeReturns = -1;
  ASSERT_EQ(peer.frames.size(), 1u);
  EXPECT_TRUE(peer.frames[0].fcsOk);
  EXPECT_EQ(peer.frames[0].data, data);
  ASSERT_GE(peer.items.size(), 2u);
  EXPECT_TRUE(peer.items[0].isFrame);
  EXPECT_FALSE(peer.items[1].isFrame);
  EXPECT_EQ(peer.items[1].byte, 0xFF);
  EXPECT_EQ(ServerFrame(0, data), Bytes(dev->written.begin(), dev->written.begin() + ServerFrame(0, data).size()));
}

// The far side stopped reading: the port takes nothing. No step of the
// drain waits for it; each attempt that could not be written within its
// time-out counts as a failed write (fresh port, next attempt), and after
// the fifth the frame is given up as an unacknowledged one is. Meanwhile
// the PBX's own frames are read and acknowledged as soon as the port
// takes the byte.
TEST_F(TransmitQueueTest, PortThatTakesNothingNeverHoldsTheLoop) {
  KeepAlive();
  StartSupervision();
  dev->writeReturns = 0;
  tx().SendPbxKey(1);
  int ticks = 0;
  platform::Tick lastTick = loop.TickCount();
  std::uint32_t longestGap = 0;
  const platform::TimerHandle beat = loop.SetTimer(10, [&] {
    ++ticks;
    longestGap = std::max(longestGap, loop.TickCount() - lastTick);
    lastTick = loop.TickCount();
  });
  const platform::Tick start = loop.TickCount();
  ASSERT_TRUE(loop.RunUntil([&] { return events.cancels == 1; }, 10000));
  const std::uint32_t took = loop.TickCount() - start;
  EXPECT_GT(took, 6200u);
  EXPECT_LT(took, 6300u);
  EXPECT_LE(longestGap, 11u);  // the loop never stood still
  EXPECT_TRUE(dev->written.empty());
  EXPECT_GE(dev->Count("open"), 5);
  EXPECT_TRUE(tx().IsEmpty());
  loop.KillTimer(beat);

  // The port takes bytes again: the link goes on as usual.
  dev->writeReturns = -1;
  AckEverything();
  peer.frames.clear();
  tx().SendPbxKey(2);
  ASSERT_TRUE(Drained());
  ASSERT_FALSE(peer.frames.empty());
  EXPECT_EQ(peer.frames.back().data, (Bytes{0x01, 2}));
}

// An acknowledgement byte that arrives while the frame is still being
// written answers nothing of ours: only one after the frame is out counts.
TEST_F(TransmitQueueTest, AnswerBeforeTheFrameIsOutIsNoAcknowledgement) {
  StartSupervision();
  dev->writeReturns = 2;
  tx().SendPbxKey(9);
  loop.RunFor(1);
  ASSERT_TRUE(tx().FrameBeingWritten());
  dev->Feed({0xFF});
  loop.RunFor(20);
  dev->writeReturns = -1;
  ASSERT_TRUE(loop.RunUntil([&] { return tx().AwaitingAnswer(); }, 100));
  loop.RunFor(50);
  EXPECT_TRUE(tx().FrameInFlight());
  dev->Feed({0xFF});
  ASSERT_TRUE(Drained(100));
  ASSERT_EQ(peer.frames.size(), 1u);
}

TEST_F(TransmitQueueTest, FrameRefusedOnAFullRingIsToldToTheDebugClient) {
  events.debugConnected = true;
  const Bytes big(1506, 0x11);
  for (int i = 0; i < 10; ++i) tx().EnqueuePbxFrame(big.data(), big.size());
  const Bytes rest(906, 0x22);
  tx().EnqueuePbxFrame(rest.data(), rest.size());
  EXPECT_EQ(tx().SendPbxKey(7), 0);
  EXPECT_EQ(tx().SendPbxKey(8), 0);
  const auto records = events.DebugTimes({0x72, 0x8B});
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(events.debug.back(), (Bytes{0x72, 0x8B, 2, 0, 0, 0}));
}

TEST_F(TransmitQueueTest, OpenSerialPortEmptiesTheQueueEvenWhenItFails) {
  tx().SendPbxKey(1);
  for (const char* name : {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"}) dev->openErrors[name] = 2;
  EXPECT_EQ(link->OpenSerialPort(), 0);
  EXPECT_TRUE(tx().IsEmpty());
  EXPECT_TRUE(tx().abandoning());
}

}  // namespace
}  // namespace vorn::test
