// The attendant queue's party 95 and the hold and park supervision on both
// builds side by side.
#include <gtest/gtest.h>

#include <functional>

#include "tests/appcmd/both_builds.h"

namespace vorn::test {
namespace {

using Before = std::function<void(CommandWorld&)>;

constexpr std::uint8_t kB29 = 0x33;  // feature 3's digit, a raw key code
constexpr std::uint8_t kB34 = 0x38;  // feature 8's
constexpr std::uint8_t kFlagged = HoldParkSupervision::kInitializedBit;

// A call offered on line 5 that is gone by the time party 95 looks at it:
// the supervision commands for party 95 the queue sends while it serves the
// call, and whether it noted that it switched 95 on.
TEST(BothBuilds, TheOlderBuildsQueueLeavesTheSupervisionOfParty95Alone) {
  const struct {
    const char* name;
    bool alreadySupervised;
    OnBoth expected;
  } cases[] = {
      {"party 95 not under the server yet", false,
       {"queueInitSent 1; 03 1E 01 5F, 03 1E 00 5F", "queueInitSent 0; nothing"}},
      {"party 95 under the server already", true, {"queueInitSent 0; nothing", "queueInitSent 0; nothing"}},
  };
  for (const auto& k : cases) {
    const auto run = [&](CommandWorld& w) {
      w.init().SetInitMode(2);
      w.init().extensionInitSent[party::kQueueExtension] = k.alreadySupervised;
      w.m().lineTable[5].partyB = 12;
      w.m().lineTable[5].lineState = 0;
      w.ForgetPbx();
      AttendanceQueue& queue = w.core->queue();
      EXPECT_EQ(queue.AddQueuedCall(5), 1);
      const bool noted = queue.queueInitSent();
      w.Pump(300);
      EXPECT_FALSE(queue.WorkerRunning());
      std::vector<Bytes> supervision;
      for (const Bytes& f : w.PbxFrames())
        if (f.size() == 4 && f[0] == 0x03 && f[1] == code::pbxcmd::kExtensionInit) supervision.push_back(f);
      return std::string("queueInitSent ") + (noted ? "1" : "0") + "; " + FramesText(supervision);
    };
    EXPECT_EQ(RunOnBoth(run), k.expected) << k.name;
  }
}

// One run of the supervision in the queue modes, and what it sends over the
// next 1.5 s (times from the run). Party 95 is under the server and the
// own extension idle unless a case says otherwise.
TEST(BothBuilds, TheOlderBuildsHoldAndParkSupervision) {
  const auto heldOnLine5By = [](PartyCode b, PartyCode c) {
    return [b, c](CommandWorld& w) {
      LineRecord& line = w.m().lineTable[5];
      line.partyB = b;
      line.partyC = c;
      line.lineState = code::state::kHold;
      line.holdSince.Start(w.loop.TickCount() - 20000);
      for (PartyCode p : {b, c})
        if (p < party::kQueueExtension) w.m().extensionFlags[p] |= kFlagged;
    };
  };
  const struct {
    const char* name;
    std::uint8_t mode;
    Before before;
    OnBoth expected;
  } cases[] = {
      {"mode 3, 95 not under the server, 12 left in state 2", 3,
       [](CommandWorld& w) {
         w.m().extensionFlags[party::kQueueExtension] = 0;
         w.m().extensionFlags[12] = kFlagged;
         w.m().extensionStateTable[12].state = 2;
       },
       {"nothing", "nothing"}},
      {"mode 2, 95 not under the server", 2,
       [](CommandWorld& w) { w.m().extensionFlags[party::kQueueExtension] = 0; },
       {"nothing", "03 12 02 at 0 ms, 03 1E 01 5F at 0 ms"}},
      {"mode 4, 95 not under the server", 4,
       [](CommandWorld& w) { w.m().extensionFlags[party::kQueueExtension] = 0; },
       {"nothing", "03 12 02 at 0 ms, 03 1E 01 5F at 0 ms"}},
      {"mode 2, 95 not under the server, own extension busy", 2,
       [](CommandWorld& w) {
         w.m().extensionFlags[party::kQueueExtension] = 0;
         w.m().extensionStateTable[CommandWorld::kOwn].state = code::state::kTalking;
       },
       {"nothing", "nothing"}},
      {"mode 4, 12 left in state 2", 4,
       [](CommandWorld& w) {
         w.m().extensionFlags[12] = kFlagged;
         w.m().extensionStateTable[12].state = 2;
       },
       {"03 1F 0C FD at 0 ms", "03 1F 0C FE at 0 ms, 03 1F 0C FD at 0 ms"}},
      // The holder is watched by the newer build only: it answers 50 ms
      // after the keys.
      {"line 5 held 20 s, B = 12, C = 13", 2,
       heldOnLine5By(12, 13),
       {"05 0D 04 FE FC 0D 85 at 0 ms, 05 0D 02 FC 33 at 100 ms, 03 1F 0D FD at 200 ms",
        "05 0C 04 FE FC 0D 85 at 0 ms, 05 0C 02 FC 38 at 100 ms, 03 1F 5F FD at 200 ms, 03 11 05 0C at 200 ms"}},
      {"line 5 held 20 s, B = a line, C = 12", 2,
       heldOnLine5By(0x85, 12),
       {"05 0C 04 FE FC 0D 85 at 0 ms, 05 0C 02 FC 33 at 100 ms, 03 1F 0C FD at 200 ms",
        "05 0C 04 FE FC 0D 85 at 0 ms, 05 0C 02 FC 38 at 100 ms, 03 1F 5F FD at 200 ms, 03 11 05 0C at 200 ms"}},
      {"line 33 held 20 s, B = 12, C = 12", 2,
       [](CommandWorld& w) {
         LineRecord& line = w.m().lineTable[33];
         line.partyB = 12;
         line.partyC = 12;
         line.lineState = code::state::kHold;
         line.holdSince.Start(w.loop.TickCount() - 20000);
         w.m().extensionFlags[12] = kFlagged;
       },
       {"05 0C 04 FE FC 0D A1 at 0 ms, 05 0C 02 FC 33 at 100 ms, 03 1F 0C FD at 200 ms", "nothing"}},
  };
  for (const auto& k : cases) {
    const auto run = [&](CommandWorld& w) {
      Mirror& m = w.m();
      w.Config(29) = kB29;
      w.Config(34) = kB34;
      m.extensionFlags[party::kQueueExtension] = kFlagged;
      w.init().initMode = k.mode;
      k.before(w);
      // The newer build's holder takes the line when keyed.
      platform::TimerHandle answer = 0;
      answer = w.loop.SetTimer(50, [&w, &answer] {
        w.loop.KillTimer(answer);
        for (PartyCode p : {12, 13})
          if (w.m().extensionStateTable[p].state == 0) w.m().extensionStateTable[p].state = code::state::kTalking;
      });
      w.ForgetPbx();
      const platform::Tick start = w.loop.TickCount();
      w.core->HoldParkSupervision();
      w.Pump(1500);
      return TimedFrames(w, start);
    };
    EXPECT_EQ(RunOnBoth(run), k.expected) << k.name;
  }
}

// Fourteen runs 10 s apart in mode 2: the runs that read the flag table.
TEST(BothBuilds, TheOlderBuildReadsTheFlagTableEverySeventhRun) {
  const auto run = [](CommandWorld& w) {
    w.m().extensionFlags[party::kQueueExtension] = kFlagged;
    w.init().initMode = 2;
    std::string runs;
    for (int run = 1; run <= 14; ++run) {
      w.loop.RunFor(HoldParkSupervision::kPeriodMs);
      w.ForgetPbx();
      w.core->HoldParkSupervision();
      w.Pump();
      if (w.PbxFrames() == std::vector<Bytes>{{0x03, 0x08, 0x8A}}) runs += " " + std::to_string(run);
    }
    return "runs" + runs;
  };
  EXPECT_EQ(RunOnBoth(run), (OnBoth{"runs 3 6 9 12", "runs 7 14"}));
}

// A debug client is connected while the supervision puts party 95 under
// the server again.
TEST(BothBuilds, TheOlderBuildTellsTheDebugClientWhenItPutsParty95BackUnderTheServer) {
  const auto run = [](CommandWorld& w) {
    w.settings.WriteText(key::kTcpIp, key::kDebug, "0");  // any free port
    w.core->CreateDebugListener();
    TestClient debug;
    EXPECT_TRUE(debug.Connect(w.core->debugListener()->listeningPort()));
    w.Pump();
    w.init().initMode = 2;
    w.m().extensionFlags[party::kQueueExtension] = 0;
    w.core->HoldParkSupervision();
    w.Pump();
    debug.Poll();
    std::vector<Frame> records;
    for (const Frame& f : debug.frames)
      if (f.type == PbxLink::kDebugFromPbx && f.payload == Bytes{0x8B}) records.push_back(f);
    return MessagesText(records);
  };
  EXPECT_EQ(RunOnBoth(run), (OnBoth{"nothing", "114 [8B]"}));
}

}  // namespace
}  // namespace vorn::test
