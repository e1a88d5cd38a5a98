#include <gtest/gtest.h>

#include <functional>

#include "tests/appcmd/command_fixture.h"

namespace vorn::test {
namespace {

// Feature digits used as keys: B30 (feature 4), B31 (feature 5), B34
// (feature 8), B35 (feature 9), each a value no other key of the group has.
constexpr std::uint8_t kB30 = 0x34;
constexpr std::uint8_t kB31 = 0x35;
constexpr std::uint8_t kB34 = 0x38;
constexpr std::uint8_t kB35 = 0x39;

class CallControlTest : public CommandFixture {
 protected:
  CallControlTest() {
    TablesLoaded();
    Config(30) = kB30;
    Config(31) = kB31;
    Config(34) = kB34;
    Config(35) = kB35;
    app = &Connect();
    LogOn(*app);
    ForgetPbx();
  }

  // Sends the command and returns the PBX frames it caused.
  std::vector<Bytes> Run(std::uint8_t code, const Bytes& payload = {}) {
    ForgetPbx();
    Send(*app, code, payload);
    Pump(100);
    return PbxFrames();
  }

  TestClient* app = nullptr;
};

using Frames = std::vector<Bytes>;

TEST_F(CallControlTest, EachCodeSendsItsKeysByMode) {
  struct Case {
    const char* name;
    std::uint8_t mode;
    std::uint8_t code;
    Bytes payload;
    Frames frames;
    std::function<void(Mirror&)> setup = nullptr;
  } cases[] = {
      {"0xFE alone", 1, 0x20, {}, {Key(0xFE)}},
      {"0xFD alone", 1, 0x21, {}, {Key(0xFD)}},
      {"feature 8 at the console", 0, 0x22, {}, {Key(0xFE), Key(kB34)}},
      {"feature 8 elsewhere", 2, 0x22, {}, {Key(0xFE), Key(kB30), Key(kB34)}},
      {"line 5", 1, 0x23, {5}, {Key(0xFE), Key(0xFC), Key(13), Key(0xC5)}},
      {"line 46, the last trunk", 3, 0x23, {46}, {Key(0xFE), Key(0xFC), Key(13), Key(0xEE)}},
      {"line 47", 3, 0x23, {47}, {Key(0xFE), Key(0xFC), Key(13), Key(0xAF)}},
      {"line 50", 4, 0x23, {50}, {Key(0xFE), Key(0xFC), Key(13), Key(0xB2)}},
      {"line 63", 1, 0x23, {63}, {Key(0xFE), Key(0xFC), Key(13), Key(0xBF)}},
      {"line 5 at the console", 0, 0x23, {5}, {Key(0xFE), Key(0x85)}},
      {"special line 5", 1, 0x23, {5}, {Key(0xFE), Key(0xFC), Key(kB30), Key(0x85)},
       [](Mirror& m) {
         m.specialLineList[0] = 0x85;
         m.specialLineCount = 1;
       }},
      {"special line at the console", 0, 0x23, {5}, {Key(0xFE), Key(0x85)},
       [](Mirror& m) {
         m.specialLineList[0] = 0x85;
         m.specialLineCount = 1;
       }},
      {"line 0", 1, 0x23, {0}, {}},
      {"line 0x40", 1, 0x23, {0x40}, {}},
      {"party 0x60", 1, 0x24, {0x60}, {Key(0xFE), Key(13), Key(0x60)}},
      {"party 0x61", 1, 0x24, {0x61}, {}},
      {"dial 0800-123", 1, 0x25, Text(std::string("0800-123") + '\0'),
       {Key2(kB35), Key2(0), Key2(8), Key2(0), Key2(0), Key2(1), Key2(2), Key2(3)}},
      {"dial an empty text", 1, 0x25, {0}, {Key2(kB35)}},
      {"dial with the prefix digit 0", 1, 0x25, {0}, {Key2(0)}, [](Mirror& m) { m.pbxConfig[35] = 10; }},
      {"dial a text the frame ends", 1, 0x25, Text("12"), {Key2(kB35), Key2(1), Key2(2)}},
      {"dial stops after 20 characters", 1, 0x25, Text("1234567890123456789012345"),
       {Key2(kB35), Key2(1), Key2(2), Key2(3), Key2(4), Key2(5), Key2(6), Key2(7), Key2(8), Key2(9), Key2(0),
        Key2(1), Key2(2), Key2(3), Key2(4), Key2(5), Key2(6), Key2(7), Key2(8), Key2(9), Key2(0)}},
      {"key 0 goes as 10", 1, 0x27, {0}, {Key(10)}},
      {"key 7", 1, 0x27, {7}, {Key(7)}},
      {"digit 0 goes as 10", 1, 0x28, {0}, {Key2(10)}},
      {"digit 4", 1, 0x28, {4}, {Key2(4)}},
      {"retrieve at the console", 0, 0x2A, {}, {Key(kB31), Key(9)}},
      {"retrieve at the console, feature digit 0", 0, 0x2A, {}, {Key(10), Key(9)},
       [](Mirror& m) { m.pbxConfig[31] = 0; }},
      {"retrieve with no call held", 1, 0x2A, {}, {Key(0xFC), Key(kB31), Key(9), Key(0xFD)},
       [](Mirror& m) {
         m.lineTable[12].partyC = kOwn;
         m.lineTable[12].lineState = 136;  // parked, not held
         m.lineTable[46].partyC = kOwn;    // held, but beyond the lines searched
         m.lineTable[46].lineState = 135;
       }},
      {"feature 8 then 0xFD", 1, 0x2B, {}, {Key(kB34), Key(0xFD)}},
      {"feature 8 digit 0 then 0xFD", 1, 0x2B, {}, {Key(10), Key(0xFD)}, [](Mirror& m) { m.pbxConfig[34] = 0; }},
      {"last line", 1, 0x2C, {}, {{0x03, 0x0F, 7}},
       [](Mirror& m) {
         m.ownLastState = 0x83;
         m.ownLastLine = 7;
       }},
      {"last line of a state without bit 7", 1, 0x2C, {}, {},
       [](Mirror& m) {
         m.ownLastState = 0x43;
         m.ownLastLine = 7;
       }},
      {"last line beyond the lines", 1, 0x2C, {}, {},
       [](Mirror& m) {
         m.ownLastState = 0x83;
         m.ownLastLine = 0x40;
       }},
      {"last line 0", 1, 0x2C, {}, {},
       [](Mirror& m) {
         m.ownLastState = 0x83;
         m.ownLastLine = 0;
       }},
      // An argument the frame does not carry is not taken from the one before.
      {"line without its number", 1, 0x23, {}, {}},
      {"party without its code", 1, 0x24, {}, {}},
      {"dial without a text", 1, 0x25, {}, {}},
      {"key without its code", 1, 0x27, {}, {}},
      {"digit without its value", 1, 0x28, {}, {}},
  };
  for (const Case& c : cases) {
    init().initMode = c.mode;
    Config(34) = kB34;
    Config(31) = kB31;
    Config(35) = kB35;
    m().specialLineCount = 0;
    m().lineTable[12] = LineRecord{};
    m().lineTable[46] = LineRecord{};
    m().extensionStateTable[kOwn].line = party::kNone;
    if (c.setup) c.setup(m());
    // A frame of the same code with an argument goes first, so that a
    // missing argument would find it in the receive buffer.
    Send(*app, c.code, {9, 9, 9, 0});
    Pump(100);
    EXPECT_EQ(Run(c.code, c.payload), c.frames) << c.name;
  }
  EXPECT_TRUE(Got(*app).empty());  // nothing of the group answers
}

TEST_F(CallControlTest, ModeCommandSetsTheModeUnlessModeFourIsAlreadyRequested) {
  EXPECT_EQ(Run(0x26, {1}), (Frames{{0x03, 0x12, 1}}));
  EXPECT_EQ(ConnOf(*app).requestedMode, 1);
  EXPECT_EQ(init().initMode, 1);
  EXPECT_EQ(Run(0x26, {4}), (Frames{{0x03, 0x12, 2}}));
  EXPECT_EQ(ConnOf(*app).requestedMode, 4);
  EXPECT_TRUE(init().mode4Requested);

  ConnOf(*app).requestedMode = 3;
  EXPECT_EQ(Run(0x26, {4}), Frames{});
  EXPECT_EQ(ConnOf(*app).requestedMode, 3);
  EXPECT_EQ(Run(0x26, {5}), Frames{});  // no such mode
  EXPECT_EQ(Run(0x26, {}), Frames{});
  EXPECT_EQ(init().initMode, 4);
  EXPECT_EQ(settings.ReadText(key::kRamal, key::kModoInicializacao, "", 10), "4");
}

class AnswerWaitTest : public CallControlTest {
 protected:
  bool Waiting() { return core->commands().calls().answerWaits() > 0; }

  // Runs `fn` once, `ms` from now, from inside whatever pumps the loop then.
  void After(std::uint32_t ms, std::function<void()> fn) {
    auto handle = std::make_shared<platform::TimerHandle>(0);
    *handle = loop.SetTimer(ms, [this, handle, fn] {
      loop.KillTimer(*handle);
      fn();
    });
  }
  // The own extension's state as the PBX reports it `ms` into the wait.
  void PbxReportsOwnState(std::uint32_t ms, std::uint8_t state) {
    After(ms, [this, state] { m().SetExtensionState(kOwn, state, 5); });
  }
};

TEST_F(AnswerWaitTest, IdleTerminalEndsTheWaitAtOnceWithoutKeys) {
  m().SetExtensionState(kOwn, 0, party::kNone);
  const platform::Tick start = loop.TickCount();
  Send(*app, 0x29);
  Pump(100);
  EXPECT_FALSE(Waiting());
  EXPECT_TRUE(PbxFrames().empty());
  EXPECT_LE(platform::TicksSince(loop.TickCount(), start), 150u);
}

TEST_F(AnswerWaitTest, ConversationAlreadyUnderwayPressesOnlyTheAnswerDigit) {
  m().SetExtensionState(kOwn, 0x83, 5);
  EXPECT_EQ(Run(0x29), (Frames{Key(kB35)}));
}

TEST_F(AnswerWaitTest, AnsweredCallEndsTheWaitAndPressesTheAnswerDigit) {
  m().SetExtensionState(kOwn, 0x40, 5);  // ringing
  TestClient& other = Connect();
  LogOn(other);
  PbxReportsOwnState(2500, 0x83);
  // Another application is served during the wait; the waiting one's own
  // next command only after it.
  After(500, [&] { Send(other, 0x00); });
  After(600, [&] { Send(*app, 0x00, {kOwn}); });
  std::vector<Frame> otherDuringWait;
  std::vector<Frame> ownDuringWait;
  After(550, [&] { otherDuringWait = Got(other); });
  After(2400, [&] { ownDuringWait = Got(*app); });
  const std::size_t acksBefore = static_cast<std::size_t>(peer.SinglesOf(0xFF));
  const platform::Tick start = loop.TickCount();
  Forget(*app);
  Send(*app, 0x29);
  Pump(3000);

  EXPECT_EQ(PbxFrames(), (Frames{Key(0xFC), Key(0xFC), Key(0xFC), Key(kB35)}));
  const std::vector<platform::Tick> at = PbxFrameTimes();
  ASSERT_EQ(at.size(), 4u);
  for (int i = 1; i < 3; ++i) EXPECT_NEAR(static_cast<double>(at[i] - at[i - 1]), 1000.0, 20.0) << i;
  EXPECT_NEAR(static_cast<double>(at[3] - start), 2500.0, 30.0);
  // The PBX link went on meanwhile: its idle frames were acknowledged, and
  // the state change reached the applications at once.
  EXPECT_GT(static_cast<std::size_t>(peer.SinglesOf(0xFF)), acksBefore + 4);
  EXPECT_EQ(otherDuringWait, (std::vector<Frame>{{0, {0x00, kOwn}}}));
  EXPECT_TRUE(ownDuringWait.empty());
  EXPECT_EQ(Got(other), (std::vector<Frame>{{0, {0x00, kOwn}}, {6, {0x83}}}));
  EXPECT_EQ(Got(*app), (std::vector<Frame>{{6, {0x83}}, {0, {0x00, kOwn}}}));
}

TEST_F(AnswerWaitTest, UnansweredRingingPressesTheAnswerKeyOnceASecondForTenSeconds) {
  m().SetExtensionState(kOwn, 0x40, 5);
  const platform::Tick start = loop.TickCount();
  Send(*app, 0x29);
  loop.RunUntil([&] { return Waiting(); }, 50);
  loop.RunUntil([&] { return !Waiting(); }, 11000);
  const std::uint32_t took = platform::TicksSince(loop.TickCount(), start);
  Pump(100);
  EXPECT_EQ(PbxFrames(), Frames(10, Key(0xFC)));
  const std::vector<platform::Tick> at = PbxFrameTimes();
  for (std::size_t i = 1; i < at.size(); ++i) EXPECT_NEAR(static_cast<double>(at[i] - at[i - 1]), 1000.0, 20.0) << i;
  EXPECT_NEAR(static_cast<double>(took), 10000.0, 50.0);
}

// In mode 4 with a 4 s refresh limit, one application's 10 s answer wait
// drops nobody: the other application is served and refreshes as usual, and
// the waiting one's refreshes, held behind its command, count as they arrive.
TEST_F(AnswerWaitTest, RefreshesKeepEveryApplicationDuringAnotherOnesWait) {
  core->app().SetRefreshLimit(4);
  m().SetExtensionState(kOwn, 0x40, 5);  // rings, never answered
  TestClient& other = Connect();
  LogOn(other);
  Send(*app, 0x72);
  Send(other, 0x72);
  Pump(20);
  ASSERT_TRUE(init().mode4Requested);
  ForgetPbx();
  Forget(other);
  Send(*app, 0x29);
  std::vector<std::uint32_t> answeredAfter;  // ms from each query of the other to its answer
  for (std::uint32_t t = 500; t < 10000; t += 1000) {
    After(t, [&] {
      Send(other, 0x00);
      const platform::Tick asked = loop.TickCount();
      After(1, [&, asked] {
        // Polled each millisecond until the answer is there.
        auto poll = std::make_shared<platform::TimerHandle>(0);
        *poll = loop.SetTimer(1, [&, asked, poll] {
          other.Poll();
          for (const auto& f : other.frames) {
            if (f.type != 0) continue;
            answeredAfter.push_back(loop.TickCount() - asked);
            other.frames.clear();
            loop.KillTimer(*poll);
            return;
          }
        });
      });
    });
  }
  for (std::uint32_t t = 3000; t <= 12000; t += 3000) {
    After(t, [&] {
      Send(*app, 0x72);
      Send(other, 0x72);
    });
  }
  Pump(13000);
  EXPECT_EQ(core->app().connectionCount(), 2);
  EXPECT_TRUE(init().mode4Requested);
  const std::vector<Bytes> sent = PbxFrames();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), Bytes{0x03, 0x12, 0x03}), 0);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), Key(0xFC)), 10);
  ASSERT_EQ(answeredAfter.size(), 10u);
  for (std::uint32_t ms : answeredAfter) EXPECT_LE(ms, 50u);
}

TEST_F(AnswerWaitTest, TerminalGoingIdleDuringTheWaitEndsItWithoutTheAnswerDigit) {
  m().SetExtensionState(kOwn, 0x40, 5);
  PbxReportsOwnState(1500, 0);
  Send(*app, 0x29);
  Pump(5000);
  EXPECT_EQ(PbxFrames(), (Frames{Key(0xFC), Key(0xFC)}));
}

TEST_F(AnswerWaitTest, ClosingTheServerDuringTheWaitEndsIt) {
  m().SetExtensionState(kOwn, 0x40, 5);
  // The window's close arrives inside the wait and closes the port for good.
  After(1500, [this] { core->CloseSerialPort(); });
  const platform::Tick start = loop.TickCount();
  Send(*app, 0x29);
  loop.RunUntil([&] { return Waiting(); }, 50);
  loop.RunUntil([&] { return !Waiting(); }, 11000);
  EXPECT_LT(platform::TicksSince(loop.TickCount(), start), 2600u);
}

}  // namespace
}  // namespace vorn::test
