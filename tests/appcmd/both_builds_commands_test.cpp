// The commands in which the two builds differ: each case runs on a server of
// each build, and the table holds what the newer and the older build did
// side by side.
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "tests/appcmd/both_builds.h"

namespace vorn::test {
namespace {

using Commands = std::vector<std::pair<std::uint8_t, Bytes>>;
using Before = std::function<void(CommandWorld&)>;

constexpr std::uint8_t kB31 = 0x35;  // feature 5's digit, a raw key code
// Goes into Config(34); the hand-on cases expect it as the last byte of 05 0C 02 FC 38.
constexpr std::uint8_t kB34 = 0x38;  // feature 8's

std::string HexByte(std::uint8_t b) { return Hex({b}); }

// What the PBX received for one command of a logged-on application.
std::string PbxFramesOf(CommandWorld& w, TestClient& app, std::uint8_t code, const Bytes& payload) {
  // Drops what the log-on and the setup sent to the PBX, so the text holds this command's frames
  // alone. A frame that leaves after the 50 ms of pumping is not in it either.
  w.ForgetPbx();
  w.Send(app, code, payload);
  w.Pump(50);
  return FramesText(w.PbxFrames());
}

// One command of a logged-on application in a mode, after the case's setup.
struct CommandCase {
  const char* name;
  // Written straight into initMode, always after the application has logged on.
  std::uint8_t mode;
  std::uint8_t code;
  Bytes payload;
  // The newer build's result first, then the older build's.
  OnBoth expected;
  // Cases without preparation leave it out; the null check matters, since calling an empty
  // std::function throws. PbxFramesOfCase runs it after setting the mode, the supervision test
  // before.
  Before setup = nullptr;
};

// The case's command from a fresh application: what the PBX received.
std::string PbxFramesOfCase(CommandWorld& w, const CommandCase& k) {
  TestClient& app = Application(w);
  w.init().initMode = k.mode;
  if (k.setup) k.setup(w);
  return PbxFramesOf(w, app, k.code, k.payload);
}

// The second case shows that the older build skips 0x46 without losing its place: the 0x42 behind
// it still gives 03 1F 0A FD. The table has no "; closed", so the connection must survive the
// unknown command too.
TEST(BothBuilds, Command46IsNoCommandOfTheOlderBuild) {
  const struct {
    const char* name;
    Commands commands;
    OnBoth expected;
  } cases[] = {
      {"0x46 [10, two bytes]", {{0x46, {10, 2, 0, 0xAA, 0xBB}}}, {"04 0A 11 AA BB", "nothing"}},
      {"0x46, then 0x42 [10, FD] in the same read",
       {{0x46, {10, 2, 0, 0xAA, 0xBB}}, {0x42, {10, 0xFD}}},
       {"04 0A 11 AA BB, 03 1F 0A FD", "03 1F 0A FD"}},
      {"0x45 [10], the group's last code in both", {{0x45, {10}}}, {"03 1E FF 0A", "03 1E FF 0A"}},
  };
  for (const auto& k : cases) {
    const auto run = [&](CommandWorld& w) {
      TestClient& app = Application(w);
      // All commands go out before the loop is pumped, so the server can find them together in one
      // read.
      for (const auto& [code, payload] : k.commands) w.Send(app, code, payload);
      w.Pump(50);
      return FramesText(w.PbxFrames()) + (app.Closed() ? "; closed" : "");
    };
    EXPECT_EQ(RunOnBoth(run), k.expected) << k.name;
  }
}

// After the command, besides its frames, what it changed of the records
// (extensionInitSent of the party, the connection's initExtension and
// fullInitSent; the server's own table read, waited for before, must stay
// waited for) and what the application got.
TEST(BothBuilds, SupervisionCommandsOfTheOlderBuildOnlySendTheirFrame) {
  // The lock on party 10 belongs to a second connection, so the 0x40 [10] of the case's own
  // application is refused with 20 [0A 00] and no frame reaches the PBX.
  const Before lockedByAnother = [](CommandWorld& w) {
    TestClient& other = w.Connect();
    w.LogOn(other);
    w.Send(other, 0x43, {10, 1});
    w.Pump();
  };
  // Relies on the case's application being the first client, which holds because Application(w)
  // runs before the setup. In the newer build this 0x40 sets the marks for party 12; the case
  // expects none after 0x41 [12], so that command has to clear them.
  const Before supervised12 = [](CommandWorld& w) {
    w.Send(w.clients.front(), 0x40, {12});
    w.Pump();
  };
  // Party 95 is 5F in the frames. The older build drops 0x41 [95] in modes 2 and 4 only; modes 0
  // and 3 are there to pin that boundary. For 0x40 [95] the newer build marks extensionInitSent
  // but leaves initExtension unset.
  const CommandCase cases[] = {
      {"0x40 [12]", 0, 0x40, {12}, {"03 1E 01 0C; extensionInitSent, initExtension 0C", "03 1E 01 0C"}},
      {"0x45 [12]", 0, 0x45, {12},
       {"03 1E FF 0C; extensionInitSent, initExtension 0C, fullInitSent", "03 1E FF 0C"}},
      {"0x41 [12] after 0x40 [12]", 0, 0x41, {12}, {"03 1E 00 0C", "03 1E 00 0C"}, supervised12},
      {"0x41 [95] in mode 2", 2, 0x41, {95}, {"03 1E 00 5F", "nothing"}},
      {"0x41 [95] in mode 4", 4, 0x41, {95}, {"03 1E 00 5F", "nothing"}},
      {"0x41 [95] in mode 0", 0, 0x41, {95}, {"03 1E 00 5F", "03 1E 00 5F"}},
      {"0x41 [95] in mode 3", 3, 0x41, {95}, {"03 1E 00 5F", "03 1E 00 5F"}},
      {"0x40 [95] in mode 2", 2, 0x40, {95}, {"03 1E 01 5F; extensionInitSent", "03 1E 01 5F"}},
      {"0x40 [10] while another application holds its lock", 0, 0x40, {10},
       {"nothing; got 20 [0A 00]", "nothing; got 20 [0A 00]"}, lockedByAnother},
      {"0x42 [10, FD]", 0, 0x42, {10, 0xFD}, {"03 1F 0A FD", "03 1F 0A FD"}},
      {"0x44 [10, two keys]", 0, 0x44, {10, 2, 0xFC, 5}, {"05 0A 02 FC 05", "05 0A 02 FC 05"}},
  };
  for (const auto& k : cases) {
    const auto run = [&](CommandWorld& w) {
      TestClient& app = Application(w);
      if (k.setup) k.setup(w);
      // Set after the setup, so the setup's own commands still run in the mode the server started
      // with.
      w.init().initMode = k.mode;
      w.init().SetPendingQuery(InitMode::kExtensionFlagsTable);
      // Removes the log-on answer and anything the setup brought, so that "got" lists replies to
      // the command alone.
      w.Forget(app);
      const std::string frames = PbxFramesOf(w, app, k.code, k.payload);
      const AppConnection& c = w.ConnOf(app);
      std::string changed;
      // The first change opens with "; " and later ones with ", ", as in "; extensionInitSent,
      // initExtension 0C, fullInitSent". Nothing is added when no record changed.
      const auto note = [&changed](bool happened, const std::string& what) {
        if (happened) changed += (changed.empty() ? "; " : ", ") + what;
      };
      // The first payload byte is taken as the party, so each case of this table needs a payload
      // that is not empty.
      note(w.init().extensionInitSent[k.payload[0]], "extensionInitSent");
      note(c.initExtension != AppConnection::kNoExtension, "initExtension " + HexByte(c.initExtension));
      note(c.fullInitSent != 0, "fullInitSent");
      note(!w.init().IsQueryPending(InitMode::kExtensionFlagsTable), "query dropped");
      const std::vector<Frame> got = w.Got(app);
      return frames + changed + (got.empty() ? "" : "; got " + MessagesText(got));
    };
    EXPECT_EQ(RunOnBoth(run), k.expected) << k.name;
  }
}

// Only the first row differs: the newer build sends digit 0 as 0A, the older one as 00. The other
// rows guard against spreading that to 0x27, to the configured digits of 0x2B and 0x2A, or to
// 0x25, where both builds send 02 00 twice.
TEST(BothBuilds, OnlyCommand28SendsTheDigitZeroAsItCameInTheOlderBuild) {
  const CommandCase cases[] = {
      {"0x28 [0]", 1, 0x28, {0}, {"02 0A", "02 00"}},
      {"0x28 [5]", 1, 0x28, {5}, {"02 05", "02 05"}},
      {"0x27 [0]", 1, 0x27, {0}, {"01 0A", "01 0A"}},
      {"0x2B, feature 8's digit 0", 1, 0x2B, {}, {"01 0A, 01 FD", "01 0A, 01 FD"},
       [](CommandWorld& w) { w.Config(34) = 0; }},
      {"0x2A at the console, feature 5's digit 0", 0, 0x2A, {}, {"01 0A, 01 09", "01 0A, 01 09"},
       [](CommandWorld& w) { w.Config(31) = 0; }},
      {"0x25 \"0\", feature 9's digit 10", 1, 0x25, {'0', 0}, {"02 00, 02 00", "02 00, 02 00"},
       [](CommandWorld& w) { w.Config(35) = 10; }},
  };
  for (const CommandCase& k : cases)
    EXPECT_EQ(RunOnBoth([&](CommandWorld& w) { return PbxFramesOfCase(w, k); }), k.expected) << k.name;
}

// Party 12 is on line 9; the line rings (0x40) `ringsAtMs` after the command
// arrives, or never.
TEST(BothBuilds, HandOnWaitsAtMost800MsForTheLineInTheOlderBuild) {
  // The newer build gives up at 1200 ms, the older at 800 ms. Ringing at 500 ms is inside both
  // limits and gives equal times; 900 ms lies between them, so only the newer build still sees the
  // ring.
  const struct {
    const char* name;
    std::uint32_t ringsAtMs;  // 0: never
    OnBoth expected;
  } cases[] = {
      // The older build has stopped waiting before the line rings, and goes
      // on as after a line that changed.
      {"the line rings at 900 ms", 900,
       {"05 0C 02 FC 38 at 0 ms, 03 1F 0C FD at 900 ms; idle action 00",
        "05 0C 02 FC 38 at 0 ms, 03 1F 0C FD at 800 ms; idle action 00"}},
      {"the line rings at 500 ms", 500,
       {"05 0C 02 FC 38 at 0 ms, 03 1F 0C FD at 500 ms; idle action 00",
        "05 0C 02 FC 38 at 0 ms, 03 1F 0C FD at 500 ms; idle action 00"}},
      {"the line never rings", 0,
       {"05 0C 02 FC 38 at 0 ms, 03 1F 0C FD at 1200 ms; idle action 00",
        "05 0C 02 FC 38 at 0 ms, 03 1F 0C FD at 800 ms; idle action 00"}},
  };
  for (const auto& k : cases) {
    const auto run = [&](CommandWorld& w) {
      TestClient& app = Application(w);
      w.Config(34) = kB34;
      w.m().extensionStateTable[12].line = 9;
      w.m().lineTable[9].lineState = 0x11;
      // Taken before the command is sent, so the times in the text count from the command.
      const platform::Tick start = w.loop.TickCount();
      w.Send(app, 0x54, {12, 0xEE});
      platform::TimerHandle ring = 0;
      if (k.ringsAtMs != 0) {
        // The handle is captured by reference because it is assigned only once SetTimer returns; a
        // copy would still be 0. Killing the timer in its own callback makes the line ring once.
        ring = w.loop.SetTimer(k.ringsAtMs, [&w, &ring] {
          w.loop.KillTimer(ring);
          w.m().lineTable[9].lineState = 0x40;
        });
      }
      // Must outlast the 1200 ms limit and the 900 ms ring. The ring callback refers to locals of
      // this lambda, so it has to fire before the lambda returns.
      w.Pump(1500);
      return TimedFrames(w, start) + "; idle action " + HexByte(w.m().extensionStateTable[12].onIdleAction);
    };
    EXPECT_EQ(RunOnBoth(run), k.expected) << k.name;
  }
}

// The 0x23 rows show how the line is coded: the newer build sends 0xC0 + line up to 46 (33 gives
// E1) and 0x80 + line for 63 (BF). The older build uses 0xC0 up to 32, 0x80 from 33 to 45 (33
// gives A1, 45 gives AD) and sends nothing from 46 on.
TEST(BothBuilds, CommandsOfTheOlderBuildStopAtItsFewerLines) {
  // Returns the setup instead of running it; the line is captured by value because this call is
  // over long before the setup runs.
  const auto ownLastLine = [](std::uint8_t line) {
    return [line](CommandWorld& w) {
      w.m().ownLastState = 0x83;
      w.m().ownLastLine = line;
    };
  };
  // Puts the server's own extension on hold as partyC of the line. For 0x2A the newer build takes
  // the call back by line, 9F for 31 and A0 for 32; the older build finds it on 31 but not on 32,
  // where it sends the digit and 09 instead.
  const auto ownCallHeldOn = [](std::uint8_t line) {
    return [line](CommandWorld& w) {
      w.Config(31) = kB31;
      w.m().lineTable[line].partyC = CommandWorld::kOwn;
      w.m().lineTable[line].lineState = code::state::kHold;
    };
  };
  const CommandCase cases[] = {
      {"0x23 [32], the older build's last trunk", 1, 0x23, {32},
       {"01 FE, 01 FC, 01 0D, 01 E0", "01 FE, 01 FC, 01 0D, 01 E0"}},
      {"0x23 [33]", 1, 0x23, {33}, {"01 FE, 01 FC, 01 0D, 01 E1", "01 FE, 01 FC, 01 0D, 01 A1"}},
      {"0x23 [45], the older build's last line", 1, 0x23, {45},
       {"01 FE, 01 FC, 01 0D, 01 ED", "01 FE, 01 FC, 01 0D, 01 AD"}},
      {"0x23 [46]", 1, 0x23, {46}, {"01 FE, 01 FC, 01 0D, 01 EE", "nothing"}},
      {"0x23 [63]", 1, 0x23, {63}, {"01 FE, 01 FC, 01 0D, 01 BF", "nothing"}},
      {"0x2C, last line 45", 1, 0x2C, {}, {"03 0F 2D", "03 0F 2D"}, ownLastLine(45)},
      {"0x2C, last line 46", 1, 0x2C, {}, {"03 0F 2E", "nothing"}, ownLastLine(46)},
      {"0x50 [45, 0]", 1, 0x50, {45, 0}, {"03 11 2D 00", "03 11 2D 00"}},
      {"0x50 [46, 0]", 1, 0x50, {46, 0}, {"03 11 2E 00", "nothing"}},
      {"0x2A, the own call held on line 31", 1, 0x2A, {},
       {"01 FC, 01 0D, 01 9F, 01 FD", "01 FC, 01 0D, 01 9F, 01 FD"}, ownCallHeldOn(31)},
      {"0x2A, the own call held on line 32", 1, 0x2A, {},
       {"01 FC, 01 0D, 01 A0, 01 FD", "01 FC, 01 35, 01 09, 01 FD"}, ownCallHeldOn(32)},
  };
  for (const CommandCase& k : cases)
    EXPECT_EQ(RunOnBoth([&](CommandWorld& w) { return PbxFramesOfCase(w, k); }), k.expected) << k.name;
}

TEST(BothBuilds, EndingTheHoldSupervisionOfALineStopsAtTheOlderBuildsLastTrunk) {
  const struct {
    std::uint8_t line;
    OnBoth expected;
  } cases[] = {
      {32, {"ended", "ended"}},
      {33, {"ended", "still supervised"}},
      {46, {"ended", "still supervised"}},
      {47, {"still supervised", "still supervised"}},
  };
  for (const auto& k : cases) {
    const auto run = [&](CommandWorld& w) {
      TestClient& app = Application(w);
      w.m().lineTable[k.line].holdSince.Start(w.loop.TickCount());
      // Called for its sending and pumping; the frames it returns are not compared, only the hold
      // timer is.
      PbxFramesOf(w, app, 0x73, {k.line});
      return std::string(w.m().lineTable[k.line].holdSince.held() ? "still supervised" : "ended");
    };
    EXPECT_EQ(RunOnBoth(run), k.expected) << "0x73 [" << int(k.line) << "]";
  }
}

// The log-on answer as the sequence of its message types: 17 counted, 12
// with its line, 8 with its list.
std::string AnswerText(const std::vector<Frame>& frames) {
  // Each entry is written with a leading space, which the return strips; the empty check is needed
  // because substr(1) throws on an empty string.
  std::string out;
  int states = 0;
  for (const Frame& f : frames) {
    if (f.type == msg::kPartyState) {
      ++states;
      continue;
    }
    if (states > 0) out += " 17x" + std::to_string(states);
    states = 0;
    out += " " + std::to_string(f.type);
    if (f.type == msg::kLine && !f.payload.empty()) out += ":" + HexByte(f.payload[0]);
    if (f.type == msg::kLineList) out += ":[" + Hex(f.payload) + "]";
  }
  return out.empty() ? out : out.substr(1);
}

// Lines 1 and 2 free, lines 5, 45, 46 and 63 busy; the PBX has sent its
// type 26 [5F 07] while the application was logged on, then it logs on again.
TEST(BothBuilds, TheOlderBuildsLogOnAnswerHasNeitherGroupsNorTheType26Data) {
  const auto run = [](CommandWorld& w) {
    TestClient& app = Application(w);
    // Clears every line first, so the answer can name only the lines set below.
    for (LineRecord& line : w.m().lineTable) line.lineState = 0;
    for (std::uint8_t n : {1, 2}) w.m().lineTable[n].lineState = 1;
    for (std::uint8_t n : {5, 45, 46, 63}) w.m().lineTable[n].lineState = code::state::kTalking;
    w.dev->Feed(PbxFrame(CommandWorld::kOwn, {26, 0x5F, 0x07}));
    w.Pump(50);
    const std::string broadcast = MessagesText(w.Got(app));
    // Without this the 28 broadcast while logged on would be counted as part of the second
    // log-on's answer.
    w.Forget(app);
    w.Send(app, 0x71, Bytes{7, 's', 'e', 'g', 'r', 'e', 'd', 'o'});
    w.Pump();
    return "type 26 brought " + broadcast + "; the answer: " + AnswerText(w.Got(app));
  };
  EXPECT_EQ(RunOnBoth(run),
            (OnBoth{"type 26 brought 28 [5F 07]; the answer: 10 7 17x97 12:05 12:2D 12:2E 12:3F 8:[01 02] 27 28 18",
                    "type 26 brought 28 [5F 07]; the answer: 10 7 17x97 12:05 12:2D 8:[01 02] 18"}));
}

}  // namespace
}  // namespace vorn::test
