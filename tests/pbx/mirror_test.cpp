/*
 * Checks the link's in-memory mirror of the PBX: extension states, line records, number and
 * configuration tables, and the party locks. Tests fill table entries directly or through the
 * mirror's own calls, then check its answers, the application events the fixture recorded and the
 * frames the peer decoded. Time comes from the simulated loop, so lock expiry and waits are
 * measured in its milliseconds without real delays. The last tests take locks from the loop's own
 * thread and from a worker thread, both working on the same mirror.
 */
#include <atomic>
#include <cstring>
#include <thread>

#include "platform/worker_thread.h"
#include "tests/pbx/link_fixture.h"

namespace vorn::test {
namespace {

// Each test starts with the port open and the tables at their initial values. The peer answers
// every frame with 0xFF, so queued frames can leave one after another.
class MirrorTest : public LinkFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OpenLink());
    AckEverything();
  }
  // Looked up through `link` on each call, because Build replaces the link and a stored reference
  // would then dangle.
  Mirror& m() { return link->mirror; }
  // Runs the loop until the queue is empty and the last frame has been answered, for at most 5000
  // simulated ms. It returns every frame decoded so far, not just those since the previous call.
  std::vector<Bytes> Sent() {
    loop.RunUntil([&] { return link->tx.IsEmpty() && !link->tx.FrameInFlight(); }, 5000);
    return peer.FrameData();
  }
  // The buffer is filled with '#' first, so bytes the mirror leaves alone stay visible. The
  // explicit length of 5 keeps zero bytes in the returned string.
  std::string Display(PartyCode code, int* result = nullptr) {
    char out[5];
    std::memset(out, '#', sizeof out);
    const int r = m().DisplayNumberOfParty(code, out);
    if (result) *result = r;
    return std::string(out, 5);
  }
  // Writes the two packed bytes of an extension's number: 0x21, 0x05 reads as 2105.
  void Number(int ext, std::uint8_t b0, std::uint8_t b1) {
    m().extensionNumberTable[ext][0] = b0;
    m().extensionNumberTable[ext][1] = b1;
  }
  // Feature digits lie in the configuration record from offset 26, so Feature(4, 7) writes
  // pbxConfig[30].
  void Feature(int k, std::uint8_t digit) { m().pbxConfig[26 + k] = digit; }
};

TEST_F(MirrorTest, InitialValues) {
  for (const ExtensionState& r : m().extensionStateTable) {
    EXPECT_EQ(r.state, 0);
    EXPECT_EQ(r.line, 0xEE);
    EXPECT_EQ(r.onIdleAction, 0xEE);
    EXPECT_EQ(r.lockFlag, 0xBBu);
  }
  for (int i = 0; i < 64; ++i) {
    const LineRecord& l = m().lineTable[i];
    EXPECT_EQ(l.partyA, 0xBB) << i;
    EXPECT_EQ(l.partyC, 0xBB) << i;
    EXPECT_EQ(l.lineState, 0) << i;
    EXPECT_EQ(l.lineInfo, 255) << i;
  }
  EXPECT_EQ(m().ownExtension, 0xFC);
  // The start value of a lock is free however young the tick count is.
  EXPECT_LT(loop.TickCount(), 4000u);
  EXPECT_EQ(m().IsExtensionFree(7), 1);
}

TEST_F(MirrorTest, OlderBuildResetsItsOwnLines) {
  Build(kVorn31);
  link->mirror.lineTable[44].lineState = 9;
  link->mirror.lineTable[45].lineState = 9;
  link->ResetMirror();
  link->InitializeTables();
  EXPECT_EQ(link->mirror.lineTable[44].lineState, 0);
  EXPECT_EQ(link->mirror.lineTable[45].lineState, 9);
  EXPECT_EQ(link->mirror.GetLineState(45), 9);
  EXPECT_EQ(link->mirror.GetLineState(46), 2);
}

TEST_F(MirrorTest, ClassBitKeepsAPartyOnItsLineAndOffersAttendants) {
  m().LoadAttendantList("6,");  // party 5
  m().SetExtensionState(5, 0x40, 7);
  EXPECT_EQ(m().GetExtensionState(5), 0x40);
  EXPECT_EQ(m().GetExtensionLine(5), 7);
  m().SetExtensionState(5, 0x40, 9);
  EXPECT_EQ(m().GetExtensionLine(5), 7);
  EXPECT_EQ(events.queuedCalls, (std::vector<std::uint8_t>{7, 9}));
  m().SetExtensionState(5, 0x23, 9);
  EXPECT_EQ(m().GetExtensionLine(5), 9);
  m().SetExtensionState(112, 0x23, 9);  // no record: nothing
  EXPECT_EQ(m().GetExtensionLine(112), 0xEE);
}

// Party 5 is already in state 0, so the action runs on an idle report even without a change of
// state. Running it puts 0xEE back, which is why it is set again before each call.
TEST_F(MirrorTest, GoingIdleRunsTheOnIdleAction) {
  m().extensionStateTable[5].onIdleAction = 0;
  m().SetExtensionState(5, 0, 0xEE);
  EXPECT_EQ(m().extensionStateTable[5].onIdleAction, 0xEE);
  m().extensionStateTable[5].onIdleAction = 50;
  m().SetExtensionState(5, 0, 0xEE);
  m().extensionStateTable[5].onIdleAction = 12;
  m().SetExtensionState(5, 0, 0xEE);
  // A special line is picked up with feature 4's digit.
  m().specialLineList[0] = 0x80 | 12;
  m().specialLineCount = 1;
  Feature(4, 7);
  m().extensionStateTable[5].onIdleAction = 12;
  m().SetExtensionState(5, 0, 0xEE);
  // Not idle: the action waits.
  m().extensionStateTable[5].onIdleAction = 12;
  m().SetExtensionState(5, 3, 4);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x03, 0x1F, 5, 0xFE},
                                        {0x05, 5, 4, 0xFE, 0xFC, 13, 0xF2},
                                        {0x05, 5, 4, 0xFE, 0xFC, 13, 0x8C},
                                        {0x05, 5, 4, 0xFE, 0xFC, 7, 0x8C}}));
  EXPECT_EQ(m().extensionStateTable[5].onIdleAction, 12);
}

TEST_F(MirrorTest, OwnExtensionReportsItsStateOnceEachChange) {
  m().ownExtension = 17;
  m().SetExtensionState(17, 0, 0xEE);  // 0 is the state it already has
  EXPECT_TRUE(events.Broadcasts(6).empty());
  m().SetExtensionState(17, 0x20, 3);
  m().SetExtensionState(17, 0x20, 3);
  ASSERT_EQ(events.Broadcasts(6).size(), 1u);
  EXPECT_EQ(events.Broadcasts(6)[0].payload, (Bytes{0x20}));
  EXPECT_EQ(m().ownLastLine, 3);
}

// Packed digits 0 and 0xA both show as '0', so extensions 40 and 41 read alike. Party 113 shows
// feature 2's digit 8 and then 113 - 112 = 1, giving 81.
TEST_F(MirrorTest, DisplayNumbers) {
  Feature(2, 8);
  Feature(5, 6);
  Feature(7, 9);
  Feature(8, 10);  // digit 0
  Number(40, 0x21, 0x05);
  Number(41, 0x21, 0xA5);
  Number(42, 0xFF, 0xF1);
  Number(43, 0xFF, 0xF2);
  Number(44, 0xFF, 0xFA);
  Number(45, 0xFF, 0xFD);
  Number(46, 0xFF, 0x00);
  // Each text must have five characters, zeros included, because the comparison reads exactly five
  // bytes from it.
  struct {
    PartyCode code;
    const char* text;  // 5 bytes; '#' untouched
    int result;
  } cases[] = {
      {40, "2105#", 1},   {41, "2105#", 1},      {42, "91  #", 0},    {43, "92  #", 0},   {44, "68  #", 0},
      {45, "97  #", 0},   {46, "    #", 0},      {96, "\0####", 0},   {105, "\0####", 0}, {106, "Corr\0", 0},
      {112, "Page\0", 0}, {113, "81  #", 0},     {120, "88  #", 0},   {121, "Page\0", 0}, {127, "Mode\0", 0},
      {0xBB, "    #", 1}, {0xFF, "    #", 1},    {0xDD, "0   #", 1},  {0xFA, "DISA#", 1}, {0x85, "\0####", 0},
      {0xEE, "\0####", 0},
  };
  for (const auto& c : cases) {
    int r = -1;
    EXPECT_EQ(Display(c.code, &r), std::string(c.text, 5)) << int(c.code);
    EXPECT_EQ(r, c.result) << int(c.code);
  }
}

// A full extension number gives the bare party code, or 255 if unknown. The other texts give 0x100
// plus the code, with 0x1FF for not found: 83 is feature 2's digit and 3, so 0x100 + 112 + 3 =
// 0x173.
TEST_F(MirrorTest, PartyCodesOfDialledTexts) {
  Feature(1, 2);
  Feature(2, 8);
  Feature(5, 6);
  Feature(7, 9);
  Feature(8, 10);
  Number(12, 0x21, 0xA5);  // 2105 in digit coding
  Number(30, 0xFF, 0xF2);
  Number(31, 0xFF, 0xFA);
  struct {
    const char* text;
    std::uint16_t code;
  } cases[] = {
      {"2105", 12},    {"2106", 255},   {" 123", 0x1BB}, {"83", 0x173},   {"81", 0x171},  {"88", 0x178},
      {"89", 0x1FF},   {"92", 0x11E},   {"91", 0x1FF},   {"97", 0x1FF},   {"68", 0x11F},  {"69", 0x1FF},
      {"05", 0x1DD},   {"0", 0x1DD},    {"55", 0x1FF},   {"", 0x1FF},
  };
  for (const auto& c : cases) EXPECT_EQ(m().PartyCodeOfNumber(c.text), c.code) << c.text;
  // 91 with no extension holding [0xFF, 0xF1]: a special code still, not found.
  EXPECT_EQ(m().PartyCodeOfNumber("91"), 0x1FF);
  Number(33, 0xFF, 0xF1);
  EXPECT_EQ(m().PartyCodeOfNumber("91"), 0x100 + 33);
}

// Two characters share a byte, the first in the high half; '0' is stored as 0xA and a blank as 0.
// So "20 9" becomes 2, A, 0, 9, or 0x2A 0x09.
TEST_F(MirrorTest, DigitCoding) {
  std::uint8_t packed[3] = {0xEE, 0xEE, 0xEE};
  PackDigits(packed, "20 9\0", 5);
  EXPECT_EQ(packed[0], 0x2A);
  EXPECT_EQ(packed[1], 0x09);
  EXPECT_EQ(packed[2], 0x00);
  char out[6] = "#####";
  const std::uint8_t in[3] = {0x2A, 0x09, 0xB0};
  UnpackDigits(out, in, 5);
  EXPECT_EQ(std::string(out), "20 9 ");
  char none[2] = "#";
  UnpackDigits(none, in, 0);
  // Counts of 0 and 21 must write nothing; `none` has no room for 21 characters.
  UnpackDigits(none, in, 21);
  EXPECT_EQ(none[0], '#');
}

// The event is always 30 bytes: line, three parties, state, info, digit count, the digits as text
// from byte 7, and the attributes in bytes 28 and 29. The short form keeps the first five bytes
// and leaves the rest zero.
TEST_F(MirrorTest, LineEvents) {
  LineRecord& l = m().lineTable[9];
  l.partyA = 10;
  l.partyB = 0x85;
  l.partyC = 0xBB;
  l.lineState = 0x43;
  l.lineInfo = 7;
  l.attrA = 0xA1;
  l.attrB = 0xB2;
  l.digitCount = 3;
  l.digits[0] = 0x3A;
  l.digits[1] = 0x50;
  m().SendLineEvent(13, 9);
  m().SendLineEventShort(9);
  // A digit count of 21 is reported as no digits at all, not cut down to a smaller number.
  l.digitCount = 21;
  m().SendLineEvent(12, 9);
  ASSERT_EQ(events.broadcasts.size(), 3u);
  Bytes full(30, 0);
  const Bytes head = {9, 10, 0x85, 0xBB, 0x43, 7, 3, '3', '0', '5', 0};
  std::copy(head.begin(), head.end(), full.begin());
  full[28] = 0xA1;
  full[29] = 0xB2;
  EXPECT_EQ(events.broadcasts[0].type, 13);
  EXPECT_EQ(events.broadcasts[0].payload, full);
  Bytes brief(30, 0);
  const Bytes briefHead = {9, 10, 0x85, 0xBB, 0x43};
  std::copy(briefHead.begin(), briefHead.end(), brief.begin());
  EXPECT_EQ(events.broadcasts[1].type, 12);
  EXPECT_EQ(events.broadcasts[1].payload, brief);
  EXPECT_EQ(events.broadcasts[2].payload[6], 0);
  EXPECT_EQ(events.broadcasts[2].payload[7], 0);
  m().SendLineEvent(12, 64);  // outside the table
  EXPECT_EQ(events.broadcasts.size(), 3u);
}

TEST_F(MirrorTest, LineLookUps) {
  m().lineTable[3].partyB = 0x85;
  EXPECT_EQ(m().LineHasTrunk(3), 1);
  m().lineTable[4].partyA = 1;
  m().lineTable[4].partyB = 2;
  m().lineTable[4].partyC = 3;
  EXPECT_EQ(m().LineHasTrunk(4), 0);
  m().specialLineList[0] = 0x85;
  m().specialLineList[1] = 0x07;
  m().specialLineCount = 2;
  EXPECT_EQ(m().IsSpecialLine(5), 1);
  EXPECT_EQ(m().IsSpecialLine(7), 1);
  EXPECT_EQ(m().IsSpecialLine(6), 0);
  EXPECT_EQ(m().GetLineState(64), 2);
  // Two extensions with the same number: the lower index is found.
  Number(70, 0x12, 0x34);
  Number(71, 0x12, 0x34);
  EXPECT_EQ(m().FindExtensionByNumber(0x12, 0x34), 70);
  EXPECT_EQ(m().FindExtensionByNumber(0x12, 0x35), 255);
  EXPECT_EQ(m().FeatureDigit(0xFF), 0);  // beyond the configuration record
}

TEST_F(MirrorTest, LocksHoldFor4000Ms) {
  m().LockExtension(10);
  loop.AdvanceClock(3999);
  EXPECT_EQ(m().IsExtensionFree(10), 0);
  loop.AdvanceClock(1);
  EXPECT_EQ(m().IsExtensionFree(10), 1);
  EXPECT_EQ(m().LockOwner(10), 0u);

  // The second argument is an owner's id, not a time; the server's own locks show owner 1.
  ASSERT_TRUE(m().TakeLockFor(11, 5000));
  EXPECT_TRUE(m().MayUseParty(11, 5000));
  EXPECT_FALSE(m().MayUseParty(11, 6000));
  loop.AdvanceClock(4000);
  EXPECT_TRUE(m().MayUseParty(11, 6000));
  // MayUseParty only asks: 6000 was allowed to use the party, but no lock was recorded for it.
  EXPECT_EQ(m().LockOwner(11), 0u);

  // Taking checks and takes in one step: the server's fresh lock holds.
  m().LockExtension(12);
  EXPECT_FALSE(m().TakeLockFor(12, 6000));
  EXPECT_EQ(m().LockOwner(12), 1u);
  loop.AdvanceClock(4000);
  EXPECT_TRUE(m().TakeLockFor(12, 6000));
  EXPECT_TRUE(m().TakeLockFor(12, 6000));  // renewed by its owner
  EXPECT_EQ(m().LockOwner(12), 6000u);
}

// The server's lock holds against applications from the moment it is taken,
// however old the time an earlier holder left; and a release frees only
// the releaser's own lock.
TEST_F(MirrorTest, TheServersLockHoldsFromItsTakingAndAReleaseFreesOnlyTheReleasersOwn) {
  ASSERT_TRUE(m().TakeLockFor(95, 5000));
  // The old holder's time is now 5000 ms back. If the server's taking kept that time, its lock
  // would count as lapsed at once and 6000 could take it below.
  loop.AdvanceClock(5000);  // lapsed long ago
  std::atomic<int> taken{-1};
  platform::WorkerThread worker(loop, [&] { taken = m().AcquireExtension(95, 1); });
  ASSERT_TRUE(loop.RunUntil([&] { return taken >= 0; }, 1000));
  worker.Join();
  ASSERT_EQ(taken, 1);
  EXPECT_FALSE(m().TakeLockFor(95, 6000)) << "taken with a fresh time";
  m().AcquireExtension(95, 0);
  EXPECT_EQ(m().LockOwner(95), 0u);

  ASSERT_TRUE(m().TakeLockFor(95, 6000));
  m().AcquireExtension(95, 0);  // the server's release
  EXPECT_EQ(m().LockOwner(95), 6000u);
  m().ReleaseLock(95, 7000);
  EXPECT_EQ(m().LockOwner(95), 6000u);
  m().ReleaseLock(95, 6000);
  EXPECT_EQ(m().LockOwner(95), 0u);
}

// On the GUI thread the lock wait is a continuation: the call returns at
// once and the loop (timers, the PBX, other applications) goes on.
TEST_F(MirrorTest, AcquireOnTheGuiThreadEndsFromTheLoop) {
  std::vector<std::pair<int, std::uint32_t>> results;  // result, ms taken
  // `start` is captured by value because the callback runs from the loop, after this lambda has
  // returned.
  auto acquire = [&](PartyCode p) {
    const platform::Tick start = loop.TickCount();
    m().AcquireExtensionThen(p, [&, start](int r) { results.push_back({r, loop.TickCount() - start}); });
  };
  // Lapses during the wait.
  ASSERT_TRUE(m().TakeLockFor(10, 5000));
  // Lock 10 now has 4000 - 2500 = 1500 ms left, less than the 2000 ms wait. Lock 11 is taken after
  // this step and outlasts the wait.
  loop.AdvanceClock(2500);
  acquire(10);
  // Held for the whole wait.
  ASSERT_TRUE(m().TakeLockFor(11, 5000));
  acquire(11);
  // Released by its owner during the wait.
  ASSERT_TRUE(m().TakeLockFor(12, 5000));
  acquire(12);
  // Free at once; still reported from the loop.
  acquire(13);
  EXPECT_TRUE(results.empty());
  int ticks = 0;
  const platform::TimerHandle other = loop.SetTimer(10, [&] { ++ticks; });
  platform::TimerHandle release = 0;
  release = loop.SetTimer(300, [&] {
    // The timer repeats, so it must stop itself after the one release.
    loop.KillTimer(release);
    m().ReleaseLock(12, 5000);
  });
  loop.RunFor(2500);
  loop.KillTimer(other);
  // Results come in order of completion, not of request: 13, 12, 10, 11.
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0].first, 1);  // 13, at the first step
  EXPECT_LE(results[0].second, 10u);
  EXPECT_EQ(results[1].first, 1);  // 12, at the first step after the release
  EXPECT_GE(results[1].second, 300u);
  EXPECT_LE(results[1].second, 310u);
  EXPECT_EQ(results[2], (std::pair<int, std::uint32_t>{1, 1500}));  // 10
  EXPECT_EQ(results[3], (std::pair<int, std::uint32_t>{0, 2000}));  // 11
  EXPECT_EQ(m().LockOwner(10), 1u);
  // A wait that fails leaves the holder's lock in place.
  EXPECT_EQ(m().LockOwner(11), 5000u);
  EXPECT_EQ(m().LockOwner(12), 1u);
  EXPECT_EQ(m().LockOwner(13), 1u);
  EXPECT_GE(ticks, 240);
}

// A worker sleeps on the loop's clock, which moves only while it sleeps: the
// 2000 ms wait runs out at exactly its limit however loaded the machine is.
TEST_F(MirrorTest, AcquireFromTheWorkerThreadSleepsOnTheLoopClock) {
  ASSERT_TRUE(m().TakeLockFor(95, 5000));
  ASSERT_TRUE(m().TakeLockFor(94, 5000));
  loop.AdvanceClock(3000);
  std::atomic<int> held{-1};
  std::atomic<int> lapsed{-1};
  std::atomic<std::uint32_t> heldTook{0};
  std::atomic<std::uint32_t> lapsedTook{0};
  platform::WorkerThread worker(loop, [&] {
    platform::Tick start = loop.TickCount();
    lapsed = m().AcquireExtension(94, 1);  // lapses after 1000 ms
    lapsedTook = loop.TickCount() - start;
    // Lock 95 has lapsed along with 94 by now. Taking it afresh gives it 4000 ms, so the next wait
    // must fail.
    ASSERT_TRUE(m().TakeLockFor(95, 5000)) << "renewed";
    start = loop.TickCount();
    held = m().AcquireExtension(95, 1);
    heldTook = loop.TickCount() - start;
  });
  ASSERT_TRUE(loop.RunUntil([&] { return held >= 0; }, 10000));
  // `held` is set before `heldTook`, so the loop can stop between the two; only the join
  // guarantees that both have been written.
  worker.Join();
  EXPECT_EQ(lapsed, 1);
  EXPECT_EQ(lapsedTook, 1000u);
  EXPECT_EQ(held, 0);
  EXPECT_EQ(heldTook, 2010u);
}

}  // namespace
}  // namespace vorn::test
