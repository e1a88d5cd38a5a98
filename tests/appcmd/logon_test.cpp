#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "tests/appcmd/command_fixture.h"

namespace vorn::test {
namespace {

class LogonTest : public CommandFixture {
 protected:
  Bytes Password(const std::string& text, int declared = -1) {
    Bytes p(1 + text.size());
    p[0] = static_cast<std::uint8_t>(declared >= 0 ? declared : static_cast<int>(text.size()));
    std::copy(text.begin(), text.end(), p.begin() + 1);
    return p;
  }
  // The PBX delivers its numbering table (message type 3).
  void PbxSendsNumberingTable(const Bytes& table) {
    Bytes msg{3};
    msg.insert(msg.end(), table.begin(), table.end());
    dev->Feed(PbxFrame(kOwn, msg));
    Pump(50);
  }
  static std::vector<std::uint8_t> Types(const std::vector<Frame>& frames) {
    std::vector<std::uint8_t> t;
    for (const Frame& f : frames) t.push_back(f.type);
    return t;
  }
};

TEST_F(LogonTest, BeforeTheTablesEveryLogonCommandIsAnsweredOneAndDoesNothing) {
  TestClient& a = Connect();
  Send(a, 0x70, {12, 0});
  Send(a, 0x71, Password(kPassword));
  Send(a, 0x75);
  Send(a, 0x76, {5});
  Pump();
  EXPECT_EQ(Got(a), (std::vector<Frame>{{11, {1}}, {11, {1}}, {11, {1}}, {11, {1}}}));
  EXPECT_EQ(ConnOf(a).loggedIn(), 0u);
  EXPECT_NE(ConnOf(a).subscription(12), 0u);
  EXPECT_EQ(ConnOf(a).eventFilter(), 0xFF);
  Forget(a);

  Bytes table(192, 0xFF);
  table[0] = 0x21;
  table[1] = 0x00;
  PbxSendsNumberingTable(table);
  ASSERT_TRUE(m().pbxTablesLoaded);
  Send(a, 0x71, Password(kPassword));
  Pump();
  const std::vector<Frame> got = Got(a);
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got.front().type, 10);
  EXPECT_EQ(got[1], (Frame{7, table}));
  EXPECT_EQ(got.back(), (Frame{18, {}}));
  EXPECT_EQ(ConnOf(a).loggedIn(), 1u);
}

TEST_F(LogonTest, WrongPasswordIsAnsweredFiveAndOtherCommandsStayUnanswered) {
  TablesLoaded();
  TestClient& a = Connect();
  Send(a, 0x71, Password("segredx"));
  Send(a, 0x71, Password(""));
  Send(a, 0x71);  // not even a length
  Pump(3100);  // each answered a second after the one before
  EXPECT_EQ(Got(a), (std::vector<Frame>{{11, {5}}, {11, {5}}, {11, {5}}}));
  Forget(a);
  Send(a, 0x00);
  Send(a, 0x25, Text("123"));
  Pump();
  EXPECT_TRUE(Got(a).empty());
  EXPECT_TRUE(PbxFrames().empty());
  EXPECT_EQ(ConnOf(a).loggedIn(), 0u);
}

TEST_F(LogonTest, PasswordCutShortByTheFrameIsWrongEvenWhenTheBufferStillHoldsTheRest) {
  TablesLoaded();
  TestClient& a = Connect();
  // The first frame (a wrong password of eight bytes) leaves the right one
  // in the receive buffer; the second declares seven bytes and brings six.
  Send(a, 0x71, Password(std::string(kPassword) + "!"));
  Pump(1100);
  EXPECT_EQ(Got(a), (std::vector<Frame>{{11, {5}}}));
  Forget(a);
  Send(a, 0x71, Password(std::string(kPassword).substr(0, 6), 7));
  Pump(1100);
  EXPECT_EQ(Got(a), (std::vector<Frame>{{11, {5}}}));
  EXPECT_EQ(ConnOf(a).loggedIn(), 0u);
}

TEST_F(LogonTest, WithoutAStoredDigestNoPasswordLogsOn) {
  TablesLoaded();
  core->pbx().interpreter.accessDigest = -1;
  TestClient& a = Connect();
  Send(a, 0x71, Password(kPassword));
  Send(a, 0x71, Password(""));
  Pump(2100);
  EXPECT_EQ(Got(a), (std::vector<Frame>{{11, {5}}, {11, {5}}}));
}

TEST_F(LogonTest, SnapshotCarriesTheMirrorInItsOrder) {
  TablesLoaded();
  Mirror& mm = m();
  for (int i = 0; i < 39; ++i) mm.pbxConfig[i] = static_cast<std::uint8_t>(i + 1);
  for (int i = 0; i < 96; ++i) {
    mm.extensionNumberTable[i][0] = static_cast<std::uint8_t>(i);
    mm.extensionNumberTable[i][1] = static_cast<std::uint8_t>(0xFF - i);
  }
  for (int p = 0; p < Mirror::kPartySlots; ++p) mm.extensionStateTable[p].state = 0x20;  // none reported
  mm.extensionStateTable[0].state = 0;
  mm.extensionStateTable[4].state = 15;
  mm.extensionStateTable[96].state = 3;
  mm.extensionStateTable[97].state = 3;  // beyond the parties reported
  mm.lineTable[3].lineState = 1;
  mm.lineTable[10].lineState = 1;
  LineRecord& l7 = mm.lineTable[7];
  l7.partyA = 4;
  l7.partyB = 0x85;
  l7.partyC = 0xBB;
  l7.lineState = 0x43;
  l7.lineInfo = 2;
  l7.attrA = 0xA1;
  l7.attrB = 0xB2;
  l7.digitCount = 7;
  PackDigits(l7.digits, "0800123", 7);
  l7.digits[4] = 0x99;  // beyond the count: not shown
  LineRecord& l63 = mm.lineTable[63];
  l63.lineState = 0x87;
  l63.digitCount = 25;  // more than a line holds: sent as none
  for (int g = 0; g < 8; ++g) mm.groupTable[g][1] = static_cast<std::uint8_t>(g + 1);
  mm.msg26Data[0] = 0x12;
  mm.msg26Data[1] = 0x34;

  TestClient& a = Connect();
  Send(a, 0x71, Password(kPassword));
  Pump();
  const std::vector<Frame> got = Got(a);

  std::vector<Frame> expected;
  expected.push_back({10, Bytes(mm.pbxConfig, mm.pbxConfig + 39)});
  expected.push_back({7, Bytes(&mm.extensionNumberTable[0][0], &mm.extensionNumberTable[0][0] + 192)});
  expected.push_back({17, {0, 0}});
  expected.push_back({17, {4, 15}});
  expected.push_back({17, {96, 3}});
  Bytes r7(30, 0);
  r7[0] = 7;
  r7[1] = 4;
  r7[2] = 0x85;
  r7[3] = 0xBB;
  r7[4] = 0x43;
  r7[5] = 2;
  r7[6] = 7;
  std::memcpy(&r7[7], "0800123", 7);
  r7[28] = 0xA1;
  r7[29] = 0xB2;
  expected.push_back({12, r7});
  Bytes r63(30, 0);
  r63[0] = 63;
  r63[1] = r63[2] = r63[3] = 0xBB;
  r63[4] = 0x87;
  r63[5] = 255;
  expected.push_back({12, r63});
  expected.push_back({8, {3, 10}});
  expected.push_back({27, Bytes(&mm.groupTable[0][0], &mm.groupTable[0][0] + 128)});
  expected.push_back({28, {0x12, 0x34}});
  expected.push_back({18, {}});
  ASSERT_EQ(got.size(), expected.size()) << Hex(Types(got));
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].type, expected[i].type) << i;
    EXPECT_EQ(Hex(got[i].payload), Hex(expected[i].payload)) << i;
  }
}

TEST_F(LogonTest, NoLineListWithoutFreeLinesAndASecondLogonSendsASecondSnapshot) {
  TablesLoaded();
  TestClient& a = Connect();
  TestClient& b = Connect();
  Send(a, 0x71, Password(kPassword));
  Pump();
  const std::vector<std::uint8_t> first = Types(Got(a));
  // Every party idle and reported; no line in use.
  std::vector<std::uint8_t> expected{10, 7};
  expected.insert(expected.end(), 97, 17);
  expected.insert(expected.end(), {27, 28, 18});
  EXPECT_EQ(first, expected);
  Forget(a);
  Send(a, 0x71, Password(kPassword));
  Pump();
  EXPECT_EQ(Types(Got(a)), expected);
  EXPECT_TRUE(Got(b).empty());  // the snapshot goes to the one connection
}

TEST_F(LogonTest, SubscriptionsAndTheFilterWorkBeforeLogonAndDecideDelivery) {
  TablesLoaded();
  TestClient& a = Connect();
  Send(a, 0x70, {12, 0});
  Send(a, 0x70, {29, 0});  // no such type: nothing changes
  Send(a, 0x70, {2});      // cut short: ignored
  Send(a, 0x76, {5});
  Pump();
  EXPECT_TRUE(Got(a).empty());
  AppConnection& c = ConnOf(a);
  EXPECT_EQ(c.subscription(12), 0u);
  for (int t = 0; t < 29; ++t) {
    if (t != 12) {
      EXPECT_NE(c.subscription(t), 0u) << t;
    }
  }
  EXPECT_EQ(c.eventFilter(), 5);
  LogOn(a);

  Bytes line(30, 0);
  line[1] = 5;
  AppEvents& events = core->events();
  events.BroadcastAppMessage(12, 30, line.data());
  events.BroadcastAppMessage(2, 30, line.data());
  Pump();
  EXPECT_EQ(Got(a), (std::vector<Frame>{{2, line}}));
  Forget(a);

  Send(a, 0x70, {12, 1});
  Pump();
  events.BroadcastAppMessage(12, 30, line.data());
  line[1] = 4;  // not the filtered party
  events.BroadcastAppMessage(12, 30, line.data());
  Send(a, 0x76, {0xFF});
  Pump();
  events.BroadcastAppMessage(12, 30, line.data());
  Pump();
  ASSERT_EQ(Got(a).size(), 2u);
  EXPECT_EQ(Got(a)[0].payload[1], 5);
  EXPECT_EQ(Got(a)[1].payload[1], 4);
}

TEST_F(LogonTest, RefreshSwitchesToModeFourOnceAndSendsTheLimitEachTime) {
  TablesLoaded();
  init().initMode = 2;
  TestClient& a = Connect();
  LogOn(a);
  ForgetPbx();
  Send(a, 0x72);
  Pump();
  const std::uint8_t limit = core->app().refreshLimit();
  EXPECT_EQ(PbxFrames(), (std::vector<Bytes>{{0x03, 0x12, 0x02}, {0x03, 0x20, limit}}));
  EXPECT_EQ(init().initMode, 4);
  EXPECT_TRUE(init().mode4Requested);
  ASSERT_TRUE(ConnOf(a).lastRefresh.has_value());
  const platform::Tick first = *ConnOf(a).lastRefresh;
  EXPECT_EQ(init().initModeTime, first);
  EXPECT_TRUE(Got(a).empty());

  ForgetPbx();
  Pump(3000);
  Send(a, 0x72);
  Pump();
  EXPECT_EQ(PbxFrames(), (std::vector<Bytes>{{0x03, 0x20, limit}}));
  EXPECT_GE(*ConnOf(a).lastRefresh, first + 3000);
  EXPECT_EQ(init().initModeTime, *ConnOf(a).lastRefresh);
}

TEST_F(LogonTest, EndOfHoldSupervisionStopsAtTheLastTrunkLine) {
  TablesLoaded();
  TestClient& a = Connect();
  LogOn(a);
  m().lineTable[46].holdSince = 500;
  m().lineTable[47].holdSince = 600;
  Send(a, 0x73, {46});
  Send(a, 0x73, {47});
  Send(a, 0x73);
  Send(a, 0x75);
  Pump();
  EXPECT_EQ(m().lineTable[46].holdSince, 0u);
  EXPECT_EQ(m().lineTable[47].holdSince, 600u);
  EXPECT_TRUE(Got(a).empty());
}

// The refresh and the end of a hold supervision act on the PBX and the
// server for everyone: a connection that has not logged on cannot use them.
// Subscriptions, the filter and 0x75 stay open.
TEST_F(LogonTest, StateChangingCommandsNeedALogon) {
  TablesLoaded();
  init().initMode = 2;
  m().lineTable[5].holdSince = 500;
  TestClient& a = Connect();
  Send(a, 0x72);
  Send(a, 0x73, {5});
  Send(a, 0x75);
  Send(a, 0x70, {3, 0});
  Send(a, 0x76, {9});
  // The other groups, from a query to a lock.
  Send(a, 0x01, {1});
  Send(a, 0x20);
  Send(a, 0x25, Text("0800"));
  Send(a, 0x26, {1});
  Send(a, 0x29);
  Send(a, 0x40, {10});
  Send(a, 0x43, {10, 1});
  Pump(100);
  EXPECT_TRUE(Got(a).empty());
  EXPECT_TRUE(PbxFrames().empty());
  AppConnection& c = ConnOf(a);
  EXPECT_FALSE(c.lastRefresh.has_value());
  EXPECT_EQ(init().initMode, 2);
  EXPECT_FALSE(init().mode4Requested);
  EXPECT_EQ(m().lineTable[5].holdSince, 500u);
  EXPECT_EQ(m().LockOwner(10), Mirror::kNeverLocked);
  EXPECT_EQ(c.subscription(3), 0u);
  EXPECT_EQ(c.eventFilter(), 9);

  LogOn(a);
  ForgetPbx();
  Send(a, 0x73, {5});
  Send(a, 0x72);
  Pump();
  EXPECT_EQ(m().lineTable[5].holdSince, 0u);
  EXPECT_EQ(PbxFrames().size(), 2u);
  EXPECT_TRUE(ConnOf(a).lastRefresh.has_value());
}

// Slots are for applications that log on: a connection that has not within
// 30 s is dropped, and half a frame is kept no longer than that.
TEST_F(LogonTest, SilentAndHalfFrameSquattersAreDroppedAfterThirtySecondsAndTheSlotsServeAgain) {
  TablesLoaded();
  TestClient& app = Connect();
  LogOn(app);
  // The application stops half way through a frame; squatters take every
  // other slot, half of them with half a frame of their own.
  const Bytes half{0x55, 0xD0, 0x07, 0x20, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  app.Send(half);
  std::vector<TestClient*> squatters;
  const platform::Tick first = loop.TickCount();
  for (int i = 0; i < AppLink::kMaxConnections - 1; ++i) {
    TestClient& s = Connect("127.0.4." + std::to_string(1 + i % 200));
    if (i % 2 == 1) s.Send(half);
    squatters.push_back(&s);
  }
  const platform::Tick last = loop.TickCount();
  TestClient& late = Connect("127.0.5.1");  // left in the backlog: no slot
  Send(late, 0x71, Password(kPassword));
  Pump(first + 29500 - loop.TickCount());
  EXPECT_EQ(core->app().connectionCount(), AppLink::kMaxConnections);
  EXPECT_TRUE(Got(late).empty());

  Pump(last + 31500 - loop.TickCount());
  for (TestClient* s : squatters) EXPECT_TRUE(s->Closed());
  EXPECT_FALSE(app.Closed());
  EXPECT_EQ(core->app().connectionCount(), 2);
  // The late one was taken as the slots freed, and its log-on answered.
  Pump();
  ASSERT_FALSE(Got(late).empty());
  EXPECT_EQ(Got(late).back().type, 18);
  // The application's half frame was given up: its next command is read
  // from a clean start and answered.
  Send(app, 0x00);
  Pump();
  EXPECT_EQ(Got(app), (std::vector<Frame>{{0, {0x00, kOwn}}}));
}

TEST_F(LogonTest, FramesThatKeepArrivingAcrossReadsAreNeverCutByTheDeadline) {
  // Every read ends inside a frame, for longer than the deadline: each of
  // those frames is new, and each is answered.
  TablesLoaded();
  TestClient& app = Connect();
  LogOn(app);
  const Bytes query{0x55, 0x01, 0x00, 0x00};
  app.Send({query[0], query[1]});
  constexpr int kSeconds = 45;
  for (int i = 0; i < kSeconds; ++i) {
    Pump(1000);
    app.Send({query[2], query[3], query[0], query[1]});
  }
  Pump();
  EXPECT_EQ(Got(app).size(), static_cast<std::size_t>(kSeconds));
  EXPECT_FALSE(app.Closed());
}

TEST_F(LogonTest, ALogonRetriedBeforeTheTablesKeepsTheConnectionAWrongPasswordDoesNot) {
  TestClient& patient = Connect();
  TestClient& wrong = Connect("127.0.0.2");
  // Answered "tables not in" every 10 s for a minute: never dropped.
  for (int i = 0; i < 6; ++i) {
    Send(patient, 0x71, Password(kPassword));
    Pump(10000);
    EXPECT_EQ(Got(patient), (std::vector<Frame>{{11, {1}}})) << i;
    Forget(patient);
    if (i == 1) {
      TablesLoaded();
      Send(wrong, 0x71, Password("errada"));  // at 20 s: no reason to stay
      m().pbxTablesLoaded = false;
    }
  }
  EXPECT_FALSE(patient.Closed());
  EXPECT_TRUE(wrong.Closed());
  TablesLoaded();
  Send(patient, 0x71, Password(kPassword));
  Pump();
  ASSERT_FALSE(Got(patient).empty());
  EXPECT_EQ(Got(patient).back().type, 18);
}

// Guessing online: a failed log-on is answered a second after it came, the
// connection's later commands wait behind it, and an address that guessed
// wrong five times within a minute is refused for a minute.
class LogonGuessingTest : public LogonTest {
 protected:
  LogonGuessingTest() {
    TablesLoaded();
    core->commands().logon().guard().SetLogSink([this](std::string_view line) { log.emplace_back(line); });
  }
  // Runs the loop in 10 ms steps until the client has a frame, or `limit` ms pass.
  platform::Tick FirstFrameAt(TestClient& c, std::uint32_t limit = 3000) {
    const platform::Tick start = loop.TickCount();
    while (Got(c).empty() && loop.TickCount() - start < limit) Pump(10);
    return loop.TickCount();
  }
  std::vector<std::string> log;
};

TEST_F(LogonGuessingTest, AFailedLogonIsAnsweredASecondLaterAndWhatFollowsWaitsBehindIt) {
  TestClient& a = Connect();
  TestClient& b = Connect();
  const platform::Tick sent = loop.TickCount();
  Send(a, 0x71, Password("errada"));
  Send(a, 0x71, Password(kPassword));  // must not overtake the answer before it
  Send(b, 0x71, Password(kPassword));  // another application is not held up
  Pump(100);
  EXPECT_TRUE(Got(a).empty());
  ASSERT_FALSE(Got(b).empty());
  EXPECT_EQ(Got(b).back().type, 18);
  EXPECT_EQ(ConnOf(a).loggedIn(), 0u);
  Pump(950);
  const std::vector<Frame> got = Got(a);
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got.front(), (Frame{11, {5}}));
  EXPECT_EQ(got[1].type, 10);  // then the snapshot of the right one
  EXPECT_EQ(got.back().type, 18);
  EXPECT_GE(loop.TickCount() - sent, 1000u);
  EXPECT_EQ(ConnOf(a).loggedIn(), 1u);
  EXPECT_TRUE(log.empty());
}

TEST_F(LogonGuessingTest, ARightPasswordOnTheFirstTryIsAnsweredAtOnce) {
  TestClient& a = Connect();
  const platform::Tick sent = loop.TickCount();
  Send(a, 0x71, Password(kPassword));
  EXPECT_LE(FirstFrameAt(a) - sent, 20u);
  EXPECT_EQ(Got(a).front().type, 10);
}

TEST_F(LogonGuessingTest, FiveWrongPasswordsWithinAMinuteRefuseTheAddressForAMinute) {
  // Five guesses at once on five connections, and the right password on a
  // sixth in the same instant: parallel connections buy no extra tries.
  std::vector<TestClient*> guessers;
  for (int i = 0; i < 5; ++i) guessers.push_back(&Connect());
  TestClient& sixth = Connect();
  for (TestClient* g : guessers) Send(*g, 0x71, Password("errada"));
  Pump(5);
  Send(sixth, 0x71, Password(kPassword));
  Pump(1100);
  for (TestClient* g : guessers) EXPECT_EQ(Got(*g), (std::vector<Frame>{{11, {5}}}));
  EXPECT_EQ(Got(sixth), (std::vector<Frame>{{11, {5}}}));
  EXPECT_EQ(ConnOf(sixth).loggedIn(), 0u);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("5 wrong passwords from 127.0.0.1"), std::string::npos) << log[0];
  EXPECT_EQ(core->commands().logon().guard().FailedLogons("127.0.0.1"), 6u);

  // Another address is not refused.
  TestClient& other = Connect("127.0.0.2");
  Send(other, 0x71, Password(kPassword));
  Pump();
  ASSERT_FALSE(Got(other).empty());
  EXPECT_EQ(Got(other).back().type, 18);

  // Still refused just before the minute is over, answered after a second
  // (on a new connection: one that has not logged on goes after 30 s).
  Pump(58000);
  TestClient& again = Connect();
  const platform::Tick sent = loop.TickCount();
  Send(again, 0x71, Password(kPassword));
  EXPECT_GE(FirstFrameAt(again) - sent, 1000u);
  EXPECT_EQ(Got(again), (std::vector<Frame>{{11, {5}}}));
  // A minute after the refusal began, the right password is welcome again.
  Forget(again);
  Pump(1000);
  Send(again, 0x71, Password(kPassword));
  Pump();
  ASSERT_FALSE(Got(again).empty());
  EXPECT_EQ(Got(again).back().type, 18);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1], "log-ons from 127.0.0.1 are accepted again (2 refused during the lock-out)");
}

TEST_F(LogonGuessingTest, GuessesFromManyAddressesAreSlowedAndTheRightPasswordStillLogsOnWithinTwoSeconds) {
  // 90 connections from 90 addresses, each guessing again as soon as it has
  // its answer, for 20 s; halfway, an application with the right password
  // connects from an address that did nothing wrong.
  std::vector<TestClient*> guessers;
  for (int i = 1; i <= 90; ++i) guessers.push_back(&Connect("127.0.2." + std::to_string(i)));
  int guesses = 0;
  const auto guess = [&](TestClient& g) { Send(g, 0x71, Password("palpite" + std::to_string(guesses++))); };
  for (TestClient* g : guessers) guess(*g);
  const platform::Tick start = loop.TickCount();
  std::size_t answers = 0;
  TestClient* clean = nullptr;
  platform::Tick cleanSent = 0;
  platform::Tick cleanAnswered = 0;
  while (loop.TickCount() - start < 20000) {
    Pump(10);
    for (TestClient* g : guessers) {
      const std::vector<Frame> got = Got(*g);
      if (got.empty()) continue;
      for (const Frame& f : got) EXPECT_EQ(f, (Frame{11, {5}}));
      answers += got.size();
      Forget(*g);
      guess(*g);
    }
    if (!clean && loop.TickCount() - start >= 10000) {
      clean = &Connect("127.0.3.1");
      Send(*clean, 0x71, Password(kPassword));
      cleanSent = loop.TickCount();
    }
    if (clean && cleanAnswered == 0 && !Got(*clean).empty()) cleanAnswered = loop.TickCount();
  }
  EXPECT_LT(answers, 150u);
  ASSERT_NE(cleanAnswered, 0u);
  EXPECT_EQ(Got(*clean).back().type, 18);
  // Held like every log-on while the server is slowed, and no longer.
  EXPECT_GE(cleanAnswered - cleanSent, 1000u);
  EXPECT_LE(cleanAnswered - cleanSent, 2000u);
  for (TestClient* g : guessers) EXPECT_EQ(ConnOf(*g).loggedIn(), 0u);
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& l) { return l.find("from all addresses together") != std::string::npos; }),
            1);
}

TEST_F(LogonGuessingTest, AConnectionThatLeavesBeforeItsAnswerGetsNothingAndBreaksNothing) {
  TestClient& a = Connect();
  Send(a, 0x71, Password("errada"));
  Pump(100);
  EXPECT_EQ(core->commands().logon().answersDue(), 1u);
  a.Close();
  Pump(1100);
  EXPECT_EQ(core->commands().logon().answersDue(), 0u);
  EXPECT_EQ(core->app().connectionCount(), 0);
}

}  // namespace
}  // namespace vorn::test
