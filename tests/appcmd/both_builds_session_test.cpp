// What an application's connection leaves behind, and how its table writes
// are confirmed, on both builds side by side.
#include <gtest/gtest.h>

#include <functional>

#include "tests/appcmd/both_builds.h"

namespace vorn::test {
namespace {

// Applications A and B, logged on and prepared by the case, then one or both
// leave: the PBX frames and the listener's rebuilds at once (20 ms), then in
// the following second.
TEST(BothBuilds, TheOlderBuildOnlyWithdrawsWhatNobodyElseHoldsAndAtOnce) {
  using Prepare = std::function<void(CommandWorld&, TestClient& a, TestClient& b)>;
  const Prepare aHolds200 = [](CommandWorld& w, TestClient& a, TestClient&) { w.ConnOf(a).standingRequests = 0x01; };
  const Prepare aHolds205 = [](CommandWorld& w, TestClient& a, TestClient&) { w.ConnOf(a).standingRequests = 0x02; };
  const Prepare aAnd206 = [](CommandWorld& w, TestClient& a, TestClient& b) {
    w.ConnOf(a).standingRequests = 0x01 | 0x04;
    w.ConnOf(b).standingRequests = 0x04;
  };
  const Prepare aSupervises12 = [](CommandWorld& w, TestClient& a, TestClient&) {
    w.Send(a, 0x40, {12});
    w.Pump();
  };
  const Prepare aFullInitInMode1 = [](CommandWorld& w, TestClient& a, TestClient&) {
    w.init().initMode = 1;
    w.Send(a, 0x45, {12});
    w.Pump();
  };
  const Prepare mode2 = [](CommandWorld& w, TestClient&, TestClient&) { w.init().initMode = 2; };
  const auto aSupervisesAttendant10In = [](std::uint8_t mode) {
    return Prepare([mode](CommandWorld& w, TestClient& a, TestClient&) {
      w.m().LoadAttendantList("11,");
      w.init().initMode = mode;
      w.Send(a, 0x40, {10});
      w.Pump();
    });
  };
  const struct {
    const char* name;
    Prepare before;
    bool aLeaves;
    bool bLeaves;
    OnBoth expected;
  } cases[] = {
      {"A holds 200, B nothing; B leaves", aHolds200, false, true,
       {"at once nothing; then nothing", "at once nothing; then nothing"}},
      {"A holds 200, B nothing; A leaves", aHolds200, true, false,
       {"at once nothing; then 03 21 00", "at once 03 21 00; then nothing"}},
      {"A holds 200 and 206, B 206; A leaves", aAnd206, true, false,
       {"at once nothing; then 03 21 00", "at once 03 21 00; then nothing"}},
      {"A supervised extension 12; A leaves", aSupervises12, true, false,
       {"at once 03 1E 00 0C; then nothing", "at once nothing; then nothing"}},
      // In the queue modes the attendants are the server's own.
      {"mode 2, A supervised attendant 10; A leaves", aSupervisesAttendant10In(2), true, false,
       {"at once nothing; then nothing", "at once nothing; then nothing"}},
      {"mode 3, A supervised attendant 10; A leaves", aSupervisesAttendant10In(3), true, false,
       {"at once 03 1E 00 0A; then nothing", "at once nothing; then nothing"}},
      {"A used 0x45 in mode 1; A leaves", aFullInitInMode1, true, false,
       {"at once 03 1E 00 0C; then 03 12 00", "at once nothing; then nothing"}},
      {"mode 2; both leave", mode2, true, true,
       {"at once nothing; then 03 12 03, listener rebuilt", "at once nothing, listener rebuilt; then nothing"}},
      {"A holds 205; both leave", aHolds205, true, true,
       {"at once nothing; then 03 21 01, listener rebuilt", "at once 03 21 01, listener rebuilt; then nothing"}},
  };
  for (const auto& k : cases) {
    const auto run = [&](CommandWorld& w) {
      TestClient& a = Application(w);
      TestClient& b = Application(w);
      k.before(w, a, b);
      w.ForgetPbx();
      AppLink& app = w.core->app();
      std::uint64_t builds = app.listenerBuilds();
      const auto phase = [&](std::uint32_t ms) {
        w.Pump(ms);
        std::string out = FramesText(w.PbxFrames());
        if (app.listenerBuilds() != builds) out += ", listener rebuilt";
        builds = app.listenerBuilds();
        w.ForgetPbx();
        return out;
      };
      if (k.aLeaves) a.Close();
      if (k.bLeaves) b.Close();
      const std::string atOnce = phase(20);
      return "at once " + atOnce + "; then " + phase(1100);
    };
    EXPECT_EQ(RunOnBoth(run), k.expected) << k.name;
  }
}

// An application hands the extension it supervises on with 0x54 and
// leaves during the wait: the hang-up and the action it armed reach the PBX
// before the supervision goes off (never, in the older build). The line
// rings at 300 ms; the party goes idle 100 ms after its hang-up, or never.
TEST(BothBuilds, AnApplicationLeavingDuringAHandOnLetsItsArmedActionFinishFirst) {
  const struct {
    const char* name;
    bool goesIdle;
    OnBoth expected;
  } cases[] = {
      {"the party goes idle", true,
       {"05 1E 02 FC 38 at 0 ms, 03 1F 1E FD at 300 ms, 03 1F 1E FE at 400 ms, 03 1E 00 1E at 400 ms",
        "05 1E 02 FC 38 at 0 ms, 03 1F 1E FD at 300 ms, 03 1F 1E FE at 400 ms"}},
      {"the party never goes idle", false,
       {"05 1E 02 FC 38 at 0 ms, 03 1F 1E FD at 300 ms, 03 1E 00 1E at 5000 ms",
        "05 1E 02 FC 38 at 0 ms, 03 1F 1E FD at 300 ms"}},
  };
  for (const auto& k : cases) {
    const auto run = [&](CommandWorld& w) {
      TestClient& app = Application(w);
      w.Config(34) = 0x38;
      w.Send(app, 0x40, {30});
      w.Pump();
      w.m().extensionStateTable[30].line = 9;
      w.m().lineTable[9].lineState = 0x81;
      w.ForgetPbx();
      const platform::Tick start = w.loop.TickCount();
      w.Send(app, 0x54, {30, 0xEE});
      w.Pump(1);
      app.Close();
      platform::TimerHandle ring = 0, idle = 0;
      ring = w.loop.SetTimer(300, [&w, &ring] {
        w.loop.KillTimer(ring);
        w.m().lineTable[9].lineState = 0x40;
      });
      if (k.goesIdle) {
        idle = w.loop.SetTimer(400, [&w, &idle] {
          w.loop.KillTimer(idle);
          w.m().SetExtensionState(30, 0, 0xEE);
        });
      }
      w.Pump(6000);
      return TimedFrames(w, start);
    };
    EXPECT_EQ(RunOnBoth(run), k.expected) << k.name;
  }
}

// How long after the PBX's acknowledgement of its frame the writer hears of
// it, and whether a thread was made for that.
TEST(BothBuilds, TheOlderBuildConfirmsATableWriteAtOnceWithoutAThread) {
  const struct {
    const char* name;
    bool acknowledged;
    OnBoth expected;
  } cases[] = {
      {"the PBX acknowledges the write", true,
       {"24 [05] about 100 ms after the acknowledgement; deferred-reply thread", "24 [05] at once; no thread"}},
      // Five attempts without an acknowledgement: the link gives the frame up.
      {"the PBX never acknowledges it", false,
       {"11 [07] when the frame is given up; deferred-reply thread", "11 [07] when the frame is given up; no thread"}},
  };
  for (const auto& k : cases) {
    const auto run = [&](CommandWorld& w) {
      TestClient& app = Application(w);
      // The peer stops acknowledging by itself, so the case alone decides whether and when the
      // write's frame is acknowledged.
      w.peer.answer = [](const WirePeer::Frame&) { return Bytes{}; };
      w.Send(app, 0x61, {5, 2, 0, 0x8A, 1});
      // Gives the write time to go out, so the 0xFF fed next finds a frame waiting for it. These
      // 50 ms are not counted.
      w.Pump(50);
      if (k.acknowledged) w.dev->Feed({0xFF});
      std::uint32_t ms = 0;
      // Steps of 1 ms make the count the delay up to the first message. The 8000 ms limit ends the
      // loop if none comes, and the comparison then fails.
      while (w.Got(app).empty() && ms < 8000) {
        w.Pump(1);
        ++ms;
      }
      // The ranges absorb small shifts: 104 ms reads as about 100 ms, while 57 ms is printed as it
      // is and shows in the failed comparison.
      const std::string when = !k.acknowledged           ? "when the frame is given up"
                               : ms <= 10                 ? "at once"
                               : ms >= 100 && ms <= 120 ? "about 100 ms after the acknowledgement"
                                                          : std::to_string(ms) + " ms after the acknowledgement";
      const bool thread = w.core->events().confirmations().thread() != nullptr;
      return MessagesText(w.Got(app)) + " " + when + "; " + (thread ? "deferred-reply thread" : "no thread");
    };
    EXPECT_EQ(RunOnBoth(run), k.expected) << k.name;
  }
}

}  // namespace
}  // namespace vorn::test
