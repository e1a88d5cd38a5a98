#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/appcmd/command_fixture.h"

namespace vorn::test {

inline void PrintTo(const Frame& f, std::ostream* os) {
  *os << "type " << int(f.type) << " [";
  for (std::uint8_t b : f.payload) *os << ' ' << int(b);
  *os << " ]";
}

namespace {

using Frames = std::vector<Bytes>;
const Frame kRefused{11, {7}};

Bytes Write(std::uint8_t id, const Bytes& data) {
  Bytes p = {id, static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(data.size() >> 8)};
  p.insert(p.end(), data.begin(), data.end());
  return p;
}

// The PBX acknowledges a frame only when the test says so (Release), so the
// confirmation's 100 ms and the write window can be timed.
class TableRequestsTest : public CommandFixture {
 protected:
  TableRequestsTest() {
    TablesLoaded();
    a = &Connect();
    b = &Connect();
    LogOn(*a);
    LogOn(*b);
    ForgetPbx();
    peer.answer = [this](const WirePeer::Frame&) { return withhold ? Bytes{} : Bytes{0xFF}; };
  }

  Frames Run(TestClient& c, std::uint8_t code, const Bytes& payload, std::uint32_t ms = 50) {
    ForgetPbx();
    Send(c, code, payload);
    Pump(ms);
    return PbxFrames();
  }
  // The PBX acknowledges the frame that waits for it.
  void Release() { dev->Feed({0xFF}); }
  // Pumps in 10 ms steps until c has a frame; the time it took.
  std::uint32_t MsUntilFrame(TestClient& c, std::uint32_t limit) {
    std::uint32_t ms = 0;
    while (c.frames.empty() && ms < limit) {
      Pump(10);
      ms += 10;
    }
    return ms;
  }

  bool withhold = false;
  // What c got since the last look.
  std::vector<Frame> Take(TestClient& c) {
    std::vector<Frame> got = Got(c);
    Forget(c);
    return got;
  }

  TestClient* a = nullptr;
  TestClient* b = nullptr;
};

TEST_F(TableRequestsTest, RequestsReachThePbxAsTheirFramesAndBadOnesAreDropped) {
  struct Case {
    const char* name;
    std::uint8_t code;
    Bytes payload;
    Frames pbx;
  };
  const Case cases[] = {
      {"table read", 0x60, {5}, {{0x03, 0x08, 5}}},
      {"table read without a table", 0x60, {}, {}},
      {"party request to 0x60", 0x62, {101, 0x60}, {{0x04, 0x60, kOwn, 0x6B, 101}}},
      {"party request above 0x60", 0x62, {101, 0x61}, {}},
      {"party request cut short", 0x62, {101}, {}},
      {"party command", 0x63, {0x33, 7, 2, 0, 0xAA, 0xBB}, {{0x04, 7, kOwn, 0x33, 0xAA, 0xBB}}},
      {"party command with nothing", 0x63, {0x33, 7, 0, 0}, {{0x04, 7, kOwn, 0x33}}},
      {"party command longer than it came", 0x63, {0x33, 7, 3, 0, 0xAA, 0xBB}, {}},
      {"party command above 0x60", 0x63, {0x33, 0x61, 1, 0, 0xAA}, {}},
      {"party command cut short", 0x63, {0x33, 7, 1}, {}},
      {"data request", 0x64, {7}, {{0x03, 0x0A, 7}}},
      {"data request of three bytes", 0x64, {7, 8, 9}, {{0x03, 0x0A, 7, 8, 9}}},
      {"empty data request", 0x64, {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(*a, c.code, c.payload), c.pbx) << c.name;
    EXPECT_EQ(Take(*a), std::vector<Frame>{}) << c.name;
  }
  // More than 2000 data bytes never go, whatever arrived.
  Bytes big = {0x33, 7, 0xD1, 0x07};  // 2001
  big.resize(4 + 2001, 1);
  EXPECT_EQ(Run(*a, 0x63, big), Frames{});
}

TEST_F(TableRequestsTest, AnswersGoToTheAskingConnectionAndStandingRequestsStay) {
  Run(*a, 0x60, {200});
  Run(*a, 0x60, {5});
  Run(*b, 0x60, {6});
  const auto table = [&](const Bytes& data) {
    Bytes msg = {9};
    msg.insert(msg.end(), data.begin(), data.end());
    dev->Feed(PbxFrame(kOwn, msg));
    Pump(30);
  };
  table({5, 1, 2});
  table({5, 3});  // asked once, answered once
  table({200, 9});
  table({200, 8});
  EXPECT_EQ(Take(*a), (std::vector<Frame>{{9, {5, 1, 2}}, {9, {200, 9}}, {9, {200, 8}}}));
  EXPECT_EQ(Take(*b), std::vector<Frame>{});
  table({6});
  EXPECT_EQ(Take(*b), (std::vector<Frame>{{9, {6}}}));

  // Data requests: the one that asked, once.
  Run(*b, 0x64, {7, 1});
  dev->Feed(PbxFrame(kOwn, {10, 7, 0x42}));
  dev->Feed(PbxFrame(kOwn, {10, 7, 0x43}));
  Pump(30);
  EXPECT_EQ(Take(*b), (std::vector<Frame>{{25, {7, 0x42}}}));
  EXPECT_EQ(Take(*a), std::vector<Frame>{});

  // Party requests: every answer within 10 s.
  Run(*a, 0x62, {101, 5});
  dev->Feed(PbxFrame(kOwn, {101, 1}));
  Pump(3000);
  dev->Feed(PbxFrame(kOwn, {101, 2}));
  Pump(30);
  loop.AdvanceClock(8000);
  dev->Feed(PbxFrame(kOwn, {101, 3}));
  Pump(30);
  EXPECT_EQ(Take(*a), (std::vector<Frame>{{21, {101, 1}}, {21, {101, 2}}}));
  EXPECT_EQ(ConnOf(*a).pendingRequest, 0xFFFF);
}

TEST_F(TableRequestsTest, AWriteIsConfirmedAbout100MsAfterItsFrameWasAcknowledged) {
  withhold = true;
  EXPECT_EQ(Run(*a, 0x61, Write(5, {0x8A, 1, 2})), (Frames{{0x03, 0x09, 5, 0x8A, 1, 2}}));
  Pump(500);
  EXPECT_EQ(Take(*a), std::vector<Frame>{});  // not before the PBX has it
  Release();
  EXPECT_GE(MsUntilFrame(*a, 300), 100u);
  EXPECT_EQ(Take(*a), (std::vector<Frame>{{24, {5}}}));
  Pump(500);
  EXPECT_EQ(Take(*a), std::vector<Frame>{});  // once
  EXPECT_EQ(ConnOf(*a).pendingReplyId, 0xFF);
  EXPECT_EQ(Take(*b), std::vector<Frame>{});
}

TEST_F(TableRequestsTest, RefusedWritesAreAnsweredAndNothingOfThemIsSent) {
  struct Case {
    const char* name;
    Bytes payload;
  };
  Bytes past = Write(1, {1, 2, 3});
  past.pop_back();  // declares 3, carries 2
  // No application frame carries 2500 bytes; the declared length alone says it.
  Bytes tooLong = {1, 0xC5, 0x09, 1, 2, 3};
  Bytes tooLongForTheLink = Write(1, Bytes(1504, 0));
  const Case cases[] = {
      {"declared length past the payload", past},
      {"cut short before its length", {1, 3}},
      {"nothing at all", {}},
      {"above 2500 bytes", tooLong},
      {"a frame above the link's 1505 bytes", tooLongForTheLink},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(*a, 0x61, c.payload), Frames{}) << c.name;
    EXPECT_EQ(Take(*a), std::vector<Frame>{kRefused}) << c.name;
    EXPECT_EQ(ConnOf(*a).pendingReplyId, 0xFF) << c.name;
  }
  // The largest write one frame holds goes out and is confirmed.
  EXPECT_EQ(Run(*a, 0x61, Write(2, Bytes(1503, 4)), 200).size(), 1u);
  EXPECT_EQ(Take(*a), (std::vector<Frame>{{24, {2}}}));
}

TEST_F(TableRequestsTest, AWaitingWriteIsRefusedInsideTheGlobalWindowAndReplacedAfterIt) {
  withhold = true;
  EXPECT_EQ(Run(*a, 0x61, Write(1, {1})).size(), 1u);
  EXPECT_EQ(Run(*a, 0x61, Write(2, {2}), 100), Frames{});
  EXPECT_EQ(Take(*a), std::vector<Frame>{kRefused});
  EXPECT_EQ(ConnOf(*a).pendingReplyId, 1);
  // Another writer keeps the window open for a.
  Pump(1800);
  Run(*b, 0x61, Write(7, {7}));
  Pump(1500);
  Run(*a, 0x61, Write(3, {3}));
  EXPECT_EQ(Take(*a), std::vector<Frame>{kRefused});
  // After 2000 ms without any writer the next write replaces the old one.
  Pump(2100);
  Run(*a, 0x61, Write(4, {4}));
  EXPECT_EQ(Take(*a), std::vector<Frame>{});
  EXPECT_EQ(ConnOf(*a).pendingReplyId, 4);
}

TEST_F(TableRequestsTest, TwoIdsWithin100MsAreBothConfirmed) {
  ForgetPbx();
  Send(*a, 0x61, Write(5, {1}));
  Send(*b, 0x61, Write(6, {2}));
  Pump(30);
  ASSERT_EQ(PbxFrames().size(), 2u);  // both acknowledged within these 30 ms
  Pump(150);
  EXPECT_EQ(Take(*a), (std::vector<Frame>{{24, {5}}}));
  EXPECT_EQ(Take(*b), (std::vector<Frame>{{24, {6}}}));
}

TEST_F(TableRequestsTest, TheWriterWhoseFrameWasAcknowledgedIsConfirmedNotTheLowerSlot) {
  ConnOf(*a).pendingReplyId = 5;  // a's write of id 5 never reached the PBX
  Run(*b, 0x61, Write(5, {1}), 200);
  EXPECT_EQ(Take(*b), (std::vector<Frame>{{24, {5}}}));
  EXPECT_EQ(Take(*a), std::vector<Frame>{});
  EXPECT_EQ(ConnOf(*a).pendingReplyId, 5);
}

TEST_F(TableRequestsTest, AGivenUpFrameRefusesEveryWaitingWriter) {
  withhold = true;
  Run(*a, 0x61, Write(1, {1}), 0);
  Run(*b, 0x61, Write(2, {2}), 0);
  Pump(7000);  // five attempts
  EXPECT_EQ(Take(*a), std::vector<Frame>{kRefused});
  EXPECT_EQ(Take(*b), std::vector<Frame>{kRefused});
  EXPECT_EQ(ConnOf(*a).pendingReplyId, 0xFF);
  EXPECT_EQ(ConnOf(*b).pendingReplyId, 0xFF);
}

TEST_F(TableRequestsTest, AnAcknowledgedWriteIsConfirmedThoughTheLinkResetsWithinIts100Ms) {
  withhold = true;
  Run(*a, 0x61, Write(1, {1}), 20);
  Run(*b, 0x61, Write(2, {2}), 20);
  Release();  // a's frame; b's goes next and waits
  Pump(30);
  core->pbx().rx.ResetPbxLink();
  Pump(200);
  EXPECT_EQ(Take(*a), (std::vector<Frame>{{24, {1}}}));
  EXPECT_EQ(Take(*b), std::vector<Frame>{kRefused});
}

TEST_F(TableRequestsTest, AWriteOfAnApplicationThatLeftConfirmsNobody) {
  withhold = true;
  Run(*a, 0x61, Write(5, {1}), 20);
  Run(*b, 0x61, Write(5, {2}), 20);
  a->Close();
  Pump(30);
  Release();  // a's frame
  Pump(300);
  EXPECT_EQ(Take(*b), std::vector<Frame>{});
  Release();  // b's own
  Pump(300);
  EXPECT_EQ(Take(*b), (std::vector<Frame>{{24, {5}}}));
}

// A confirmation answers the acknowledgement of the application's very own
// frame. The server's table writes carry the same ids (the clock's 0 and
// the attendants' class 0x83): their acknowledgement confirms nobody, and an
// application's write the PBX rejects until the link gives up is refused.
TEST_F(TableRequestsTest, OnlyTheWritesOwnFrameConfirmsIt) {
  struct Case {
    const char* name;
    std::uint8_t id;
    std::function<void()> serverWrite;
  };
  const Case cases[] = {
      {"the clock write", 0x00,
       [&] {
         // A PBX clock in August 2002 counts as not set: the PC's time goes to table 0.
         dev->Feed(PbxFrame(kOwn, {5, 0, 0, 12, 1, 8, 0, 2, 3}));
       }},
      {"the attendants' class write", 0x83,
       [&] {
         const Bytes table(96, 1);
         core->pbx().init.WriteAttendantClass(table.data());
       }},
  };
  // What a hears of its writes (the clock's broadcast aside).
  const auto answers = [&] {
    std::vector<Frame> out;
    for (const Frame& f : Take(*a))
      if (f.type == 24 || f.type == 11) out.push_back(f);
    return out;
  };
  for (const Case& c : cases) {
    ForgetPbx();
    Take(*a);
    withhold = true;
    c.serverWrite();
    Pump(20);
    ASSERT_EQ(PbxFrames().size(), 1u) << c.name;  // the server's write waits for the PBX
    ASSERT_EQ(PbxFrames()[0][2], c.id) << c.name;
    const Bytes own = {0x03, 0x09, c.id, 0xAB};
    peer.answer = [&](const WirePeer::Frame& f) { return f.data == own ? Bytes{0xFE} : Bytes{}; };
    Send(*a, 0x61, Write(c.id, {0xAB}));
    Pump(20);
    Release();  // the server's frame
    Pump(7000);  // the application's, rejected five times
    EXPECT_EQ(answers(), std::vector<Frame>{kRefused}) << c.name;
    EXPECT_EQ(ConnOf(*a).pendingReplyId, 0xFF) << c.name;
    peer.answer = [this](const WirePeer::Frame&) { return withhold ? Bytes{} : Bytes{0xFF}; };
  }
  // The same writes acknowledged in order: each is confirmed by its own.
  withhold = false;
  cases[0].serverWrite();
  Send(*a, 0x61, Write(0, {0xAB}));
  Pump(300);
  EXPECT_EQ(answers(), (std::vector<Frame>{{24, {0}}}));
}

// A write with id 0xFF is never confirmed, so it waits for nothing: however
// many there were, every later write of any application is taken and
// confirmed.
TEST_F(TableRequestsTest, WritesWithId0xFFTakeNoRoom) {
  constexpr std::size_t kWrites = 4001;
  const std::size_t from = peer.frames.size();
  for (std::size_t sent = 0; sent < kWrites;) {
    for (int i = 0; i < 250 && sent < kWrites; ++i, ++sent) Send(*a, 0x61, Write(0xFF, {1}));
    loop.RunUntil([&] { return peer.frames.size() - from >= sent; }, 60000);
    ASSERT_EQ(Take(*a), std::vector<Frame>{}) << "after " << peer.frames.size() - from << " writes";
  }
  EXPECT_EQ(peer.frames.back().data, (Bytes{0x03, 0x09, 0xFF, 1}));
  Run(*b, 0x61, Write(5, {2}), 200);
  EXPECT_EQ(Take(*b), (std::vector<Frame>{{24, {5}}}));
  Run(*a, 0x61, Write(6, {3}), 200);
  EXPECT_EQ(Take(*a), (std::vector<Frame>{{24, {6}}}));
}

TEST_F(TableRequestsTest, StoppingWhileAConfirmationWaitsLeavesNothingBehind) {
  Run(*a, 0x61, Write(5, {1}), 30);  // acknowledged, its 100 ms running
  ASSERT_EQ(core->events().confirmations().thread()->waiting(), 1u);
  core.reset();  // joins the thread in its sleep
}

}  // namespace
}  // namespace vorn::test
