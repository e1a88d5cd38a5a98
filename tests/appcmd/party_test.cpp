#include <gtest/gtest.h>

#include "tests/appcmd/command_fixture.h"

namespace vorn::test {
namespace {

using Frames = std::vector<Bytes>;

class PartyTest : public CommandFixture {
 protected:
  PartyTest() {
    TablesLoaded();
    a = &Connect();
    b = &Connect();
    LogOn(*a);
    LogOn(*b);
    ForgetPbx();
  }

  // Sends the command and returns the PBX frames it caused; the replies
  // stay with the client.
  Frames Run(TestClient& c, std::uint8_t code, const Bytes& payload) {
    ForgetPbx();
    Send(c, code, payload);
    Pump(50);
    return PbxFrames();
  }
  // Moves the clock to `ms` after party p's lock was last taken.
  void SinceLock(PartyCode p, std::uint32_t ms) {
    const std::uint32_t gone = platform::TicksSince(loop.TickCount(), m().extensionStateTable[p].lockTime);
    ASSERT_LE(gone, ms);
    loop.AdvanceClock(ms - gone);
  }
  // Sends the command at exactly this moment (no time passes before the
  // server handles it) and returns the frames the client got for it.
  std::vector<Frame> SendNow(TestClient& c, std::uint8_t code, const Bytes& payload) {
    Forget(c);
    Send(c, code, payload);
    loop.RunPending();
    return Got(c);
  }

  TestClient* a = nullptr;
  TestClient* b = nullptr;
};

// Applications on two hosts whose connections use the same source port are
// two owners: the lock of one holds against the other.
TEST_F(PartyTest, ALockHoldsAgainstAPeerThatUsesTheSamePortFromAnotherHost) {
  TestClient& c = Connect("127.0.0.1");
  TestClient& d = Connect("127.0.0.2", c.localPort());
  ASSERT_EQ(c.localPort(), d.localPort());
  LogOn(c);
  LogOn(d);
  EXPECT_EQ(Run(c, 0x43, {10, 1}), Frames{});
  EXPECT_EQ(Got(c), (std::vector<Frame>{{20, {10, 1}}}));
  EXPECT_EQ(Run(d, 0x43, {10, 1}), Frames{});
  EXPECT_EQ(Got(d), (std::vector<Frame>{{20, {10, 0}}}));
  EXPECT_EQ(Run(d, 0x40, {10}), Frames{});
  EXPECT_EQ(m().LockOwner(10), ConnOf(c).connectionId);
  // And the one leaving does not take the other with it.
  c.Close();
  Pump();
  EXPECT_FALSE(d.Closed());
  EXPECT_EQ(core->app().connectionCount(), 3);
}

TEST_F(PartyTest, LockHoldsAgainstOthersForFourSecondsButNeverAgainstItsOwner) {
  Forget(*a);
  EXPECT_EQ(Run(*a, 0x43, {10, 1}), Frames{});
  EXPECT_EQ(Got(*a), (std::vector<Frame>{{20, {10, 1}}}));
  EXPECT_EQ(m().LockOwner(10), ConnOf(*a).connectionId);

  // B is refused with a lock reply, and nothing goes to the PBX.
  EXPECT_EQ(Run(*b, 0x40, {10}), Frames{});
  EXPECT_EQ(Got(*b), (std::vector<Frame>{{20, {10, 0}}}));
  EXPECT_FALSE(init().extensionInitSent[10]);
  EXPECT_EQ(ConnOf(*b).initExtension, 0xBB);
  // The lock command itself is refused as well, and leaves the lock alone.
  Forget(*b);
  EXPECT_EQ(Run(*b, 0x43, {10, 0}), Frames{});
  EXPECT_EQ(Got(*b), (std::vector<Frame>{{20, {10, 0}}}));
  EXPECT_EQ(m().LockOwner(10), ConnOf(*a).connectionId);
  // Other parties are free for B.
  EXPECT_EQ(Run(*b, 0x42, {11, 0xFD}), (Frames{{0x03, 0x1F, 11, 0xFD}}));

  // The owner goes through, long after its lock has lapsed too.
  Forget(*a);
  EXPECT_EQ(Run(*a, 0x40, {10}), (Frames{{0x03, 0x1E, 0x01, 10}}));
  loop.AdvanceClock(60000);
  EXPECT_EQ(Run(*a, 0x42, {10, 0xFE}), (Frames{{0x03, 0x1F, 10, 0xFE}}));
  EXPECT_TRUE(Got(*a).empty());
}

TEST_F(PartyTest, LockLapsesAtFourThousandMilliseconds) {
  Run(*a, 0x43, {10, 1});
  SinceLock(10, 3999);
  EXPECT_EQ(SendNow(*b, 0x42, {10, 0xFD}), (std::vector<Frame>{{20, {10, 0}}}));
  SinceLock(10, 4000);
  EXPECT_TRUE(SendNow(*b, 0x42, {10, 0xFD}).empty());
  EXPECT_EQ(m().LockOwner(10), 0u);  // the lapsed lock was cleared
  Pump();
  EXPECT_EQ(PbxFrames(), (Frames{{0x03, 0x1F, 10, 0xFD}}));
}

TEST_F(PartyTest, RenewalKeepsTheLockAndALapsedOneGoesToTheNextTaker) {
  Run(*a, 0x43, {10, 1});
  loop.AdvanceClock(3000);
  Run(*a, 0x43, {10, 1});  // renewed
  loop.AdvanceClock(3000);
  Forget(*b);
  Run(*b, 0x40, {10});
  EXPECT_EQ(Got(*b), (std::vector<Frame>{{20, {10, 0}}}));

  loop.AdvanceClock(5000);  // 5 s after A's last lock
  Forget(*b);
  EXPECT_EQ(Run(*b, 0x43, {10, 1}), Frames{});
  EXPECT_EQ(Got(*b), (std::vector<Frame>{{20, {10, 1}}}));
  EXPECT_EQ(m().LockOwner(10), ConnOf(*b).connectionId);
  Forget(*a);
  Run(*a, 0x41, {10});
  EXPECT_EQ(Got(*a), (std::vector<Frame>{{20, {10, 0}}}));
}

TEST_F(PartyTest, OwnerReleasesWithoutAReply) {
  Run(*a, 0x43, {10, 1});
  Forget(*a);
  Run(*a, 0x43, {10, 0});
  EXPECT_TRUE(Got(*a).empty());
  EXPECT_EQ(m().LockOwner(10), 0u);
  Forget(*b);
  EXPECT_EQ(Run(*b, 0x40, {10}), (Frames{{0x03, 0x1E, 0x01, 10}}));
  EXPECT_TRUE(Got(*b).empty());
}

TEST_F(PartyTest, ConnectionsSharingAnIdAreOneOwner) {
  Run(*a, 0x43, {10, 1});
  ConnOf(*b).connectionId = ConnOf(*a).connectionId;
  Forget(*b);
  EXPECT_EQ(Run(*b, 0x40, {10}), (Frames{{0x03, 0x1E, 0x01, 10}}));
  EXPECT_TRUE(Got(*b).empty());
}

TEST_F(PartyTest, QueueWorkersLockRefusesApplications) {
  m().LockExtension(95);
  Forget(*a);
  EXPECT_EQ(Run(*a, 0x40, {95}), Frames{});
  EXPECT_EQ(Got(*a), (std::vector<Frame>{{20, {95, 0}}}));
}

TEST_F(PartyTest, SupervisionCommandsAndTheirRecords) {
  AppConnection& ca = ConnOf(*a);
  AppConnection& cb = ConnOf(*b);
  init().SetPendingQuery(0x8A);
  EXPECT_EQ(Run(*a, 0x40, {12}), (Frames{{0x03, 0x1E, 0x01, 12}}));
  EXPECT_TRUE(init().extensionInitSent[12]);
  EXPECT_EQ(init().pendingQuery(), 0x8A);  // the server's own read still waits
  EXPECT_EQ(ca.initExtension, 12);
  EXPECT_EQ(ca.fullInitSent, 0u);

  // Party 95 and above are marked but not recorded for the connection.
  EXPECT_EQ(Run(*a, 0x40, {95}), (Frames{{0x03, 0x1E, 0x01, 95}}));
  EXPECT_TRUE(init().extensionInitSent[95]);
  EXPECT_EQ(ca.initExtension, 12);

  // B switches off what A switched on.
  init().SetPendingQuery(0x83);
  EXPECT_EQ(Run(*b, 0x41, {12}), (Frames{{0x03, 0x1E, 0x00, 12}}));
  EXPECT_FALSE(init().extensionInitSent[12]);
  EXPECT_EQ(init().pendingQuery(), 0x83);
  EXPECT_EQ(cb.initExtension, 0xBB);
  EXPECT_EQ(ca.initExtension, 12);

  EXPECT_EQ(Run(*b, 0x45, {20}), (Frames{{0x03, 0x1E, 0xFF, 20}}));
  EXPECT_TRUE(init().extensionInitSent[20]);
  EXPECT_EQ(cb.fullInitSent, 1u);
  EXPECT_EQ(cb.initExtension, 20);
  EXPECT_EQ(Run(*b, 0x41, {95}), (Frames{{0x03, 0x1E, 0x00, 95}}));
  EXPECT_EQ(cb.initExtension, 20);
  EXPECT_EQ(Got(*a), std::vector<Frame>{});
  EXPECT_EQ(Got(*b), std::vector<Frame>{});
}

TEST_F(PartyTest, KeysFeaturesAndDataWithTheirLimits) {
  struct Case {
    const char* name;
    std::uint8_t code;
    Bytes payload;
    Frames frames;
  } cases[] = {
      {"feature", 0x42, {7, 0xFD}, {{0x03, 0x1F, 7, 0xFD}}},
      {"two keys", 0x44, {7, 2, 0xFE, 0x05}, {{0x05, 7, 2, 0xFE, 0x05}}},
      {"nine keys", 0x44, {7, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {{0x05, 7, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9}}},
      {"ten keys", 0x44, {7, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {}},
      {"keys cut short", 0x44, {7, 3, 1, 2}, {}},
      {"data", 0x46, {7, 3, 0, 0xAA, 0xBB, 0xCC}, {{0x04, 7, kOwn, 0xAA, 0xBB, 0xCC}}},
      {"data cut short", 0x46, {7, 3, 0, 0xAA}, {}},
      {"party 0x5F", 0x42, {0x5F, 1}, {{0x03, 0x1F, 0x5F, 1}}},
      {"party 0x60", 0x42, {0x60, 1}, {}},
      {"party 0x60 init", 0x40, {0x60}, {}},
      {"feature without its key", 0x42, {7}, {}},
      {"lock without its flag", 0x43, {7}, {}},
      {"no party at all", 0x40, {}, {}},
  };
  for (const Case& c : cases) {
    // The same code with every byte present goes first, so a command that
    // read past its frame would find them.
    Run(*a, c.code, Bytes(20, 1));
    EXPECT_EQ(Run(*a, c.code, c.payload), c.frames) << c.name;
  }
  EXPECT_NE(m().LockOwner(7), ConnOf(*a).connectionId);  // the lock without its flag took nothing
}

TEST_F(PartyTest, DataOfTheTransmitLimitGoesAndOneByteMoreDoesNot) {
  Bytes data{7, 0xE1, 0x05};  // 1505
  data.resize(3 + 1505, 0x42);
  const Frames sent = Run(*a, 0x46, data);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), 3u + 1505u);
  data[1] = 0xE2;  // 1506
  data.push_back(0x42);
  EXPECT_EQ(Run(*a, 0x46, data), Frames{});
}

}  // namespace
}  // namespace vorn::test
