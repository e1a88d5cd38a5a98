#include <gtest/gtest.h>

#include "applink/app_watchdog.h"
#include "tests/applink/link_harness.h"
#include "tests/support/log_capture.h"
#include "tests/support/on_both_builds.h"

namespace vorn::test {
namespace {

constexpr const char* kDeactivationAlarm =
    "alarm VORN 53|Sistema foi desativado porque as aplicações deixaram de se comunicar.\r\n Reinicialize as aplicações";

// The watchdog as the shell runs it: started, and woken by its deadlines.
class WatchdogTest : public ::testing::Test {
 protected:
  WatchdogTest() {
    h.link.SetRefreshObserver(&dog);
    h.link.SetRefreshLimit(10);
    dog.Start();
  }
  ~WatchdogTest() override { h.link.SetRefreshObserver(nullptr); }
  void RunFor(std::uint32_t ms) { h.loop.RunFor(ms); }
  platform::Tick now() const { return h.loop.TickCount(); }

  LinkHarness h;
  AppWatchdog dog{h.loop, h.link, h.pbx, h.screen};
};

TEST_F(WatchdogTest, ConnectionIsRemovedOnlyOnceItsLimitHasPassed) {
  LogCapture log;
  TestClient& a = h.Connect();
  const std::string peer = "127.0.0.1:" + std::to_string(a.localPort());
  TestClient& never = h.Connect();
  h.ConnOf(never).SetLoggedIn();  // so that only the refresh supervision could drop it
  EXPECT_FALSE(dog.armed());  // nothing supervised: nothing to wake for
  h.link.NoteRefresh(h.ConnOf(a));
  EXPECT_TRUE(dog.armed());
  RunFor(10000);
  EXPECT_EQ(h.link.connectionCount(), 2);  // exactly the limit: stays
  RunFor(1);
  EXPECT_EQ(h.link.connectionCount(), 1);  // one millisecond past it: gone
  EXPECT_TRUE(a.Closed());
  EXPECT_EQ(h.SlotOf(never), 0);
  EXPECT_FALSE(dog.armed());
  EXPECT_EQ(log.With(peer), (std::vector<std::string>{
                                "application connected from " + peer,
                                "application " + peer +
                                    " dropped by the refresh watchdog: no refresh (command 0x72) for more than 10 s",
                                "application " + peer + " disconnected",
                            }));
  RunFor(60000);  // never refreshed: never supervised, whatever the mode
  EXPECT_EQ(h.SlotOf(never), 0);
}

// Refreshes move a connection's deadline away; the watchdog wakes at the
// deadline it knew, finds it moved and waits for the new one. A lower limit
// brings every deadline closer at once.
TEST_F(WatchdogTest, DeadlinesFollowTheRefreshesAndTheLimit) {
  TestClient& a = h.Connect();
  TestClient& b = h.Connect();
  h.link.NoteRefresh(h.ConnOf(a));
  RunFor(6000);
  h.link.NoteRefresh(h.ConnOf(a));
  h.link.NoteRefresh(h.ConnOf(b));
  RunFor(10000);
  EXPECT_EQ(h.link.connectionCount(), 2);
  const platform::Tick refreshed = now() - 10000;
  h.link.SetRefreshLimit(4);  // both are now 6 s past their refresh
  RunFor(1);
  EXPECT_EQ(h.link.connectionCount(), 0);
  EXPECT_TRUE(a.Closed());
  EXPECT_TRUE(b.Closed());
  EXPECT_EQ(now() - refreshed, 10001u);
}

TEST(Watchdog, TimesAreComparedAcrossTheTickWrap) {
  LinkHarness wrap;
  wrap.link.SetRefreshLimit(4);
  AppWatchdog d{wrap.loop, wrap.link, wrap.pbx, wrap.screen};
  TestClient& a = wrap.Connect();
  wrap.ConnOf(a).lastRefresh = wrap.loop.TickCount() - 3000;  // before the wrap: 1000 - 3000
  d.Run();
  EXPECT_EQ(wrap.link.connectionCount(), 1);
  wrap.loop.AdvanceClock(1001);
  d.Run();
  EXPECT_EQ(wrap.link.connectionCount(), 0);
}

// 0xFFFF is a tick like any other: a refresh stamped then is supervised.
TEST_F(WatchdogTest, ARefreshAtTickFFFFIsSupervisedLikeAnyOther) {
  TestClient& a = h.Connect();
  TestClient& never = h.Connect();
  h.loop.AdvanceClock(0xFFFFu - now());
  ASSERT_EQ(now(), 0xFFFFu);
  h.ConnOf(a).lastRefresh = now();
  h.loop.AdvanceClock(10001);
  dog.Run();
  EXPECT_TRUE(a.Closed());
  EXPECT_EQ(h.link.connectionCount(), 1);
  EXPECT_EQ(h.SlotOf(never), 0);
}

TEST_F(WatchdogTest, RefreshLimitIsKeptInOneByteAndRaisedToFour) {
  const std::pair<int, int> cases[] = {{1, 4}, {2, 4}, {4, 4}, {10, 10}, {260, 4}, {300, 44}, {255, 255}};
  for (auto [stored, kept] : cases) {
    h.link.SetRefreshLimit(stored);
    EXPECT_EQ(h.link.refreshLimit(), kept) << stored;
  }
  h.link.SetRefreshLimit(1);
  TestClient& a = h.Connect();
  h.ConnOf(a).lastRefresh = now() - 4001;
  dog.Run();
  EXPECT_EQ(h.link.connectionCount(), 0);
}

TEST_F(WatchdogTest, SilenceInModeFourFallsBackToModeThreeAndDropsItsApplications) {
  LogCapture log;
  TestClient& a = h.Connect();
  TestClient& b = h.Connect();
  TestClient& c = h.Connect();
  TestClient& d = h.Connect();
  h.ConnOf(b).requestedMode = 4;
  h.ConnOf(c).requestedMode = 4;  // adjacent: both go in one deactivation
  h.ConnOf(d).requestedMode = 2;
  h.pbx.SetInitMode(4);
  h.pbx.calls.clear();
  RunFor(10000);
  EXPECT_TRUE(h.pbx.calls.empty());
  RunFor(1);
  EXPECT_EQ(h.pbx.calls, (std::vector<std::string>{"mode 3"}));
  EXPECT_FALSE(h.pbx.mode4);
  EXPECT_EQ(h.pbx.modeTime, now());  // restamped by the deactivation
  EXPECT_EQ(h.link.connectionCount(), 2);
  EXPECT_EQ(h.SlotOf(a), 0);
  EXPECT_EQ(h.SlotOf(d), 1);
  EXPECT_TRUE(b.Closed());
  EXPECT_TRUE(c.Closed());
  EXPECT_EQ(h.screen.Count("alarm"), 0);  // "Indicar falha refresh" clear
  const std::string why = "no application refreshed (command 0x72) in mode 4 for more than 10 s";
  EXPECT_EQ(log.With("refresh watchdog"),
            (std::vector<std::string>{
                "refresh watchdog: " + why + "; the PBX goes to mode 3",
                "application 127.0.0.1:" + std::to_string(b.localPort()) + " dropped by the refresh watchdog: " + why,
                "application 127.0.0.1:" + std::to_string(c.localPort()) + " dropped by the refresh watchdog: " + why,
            }));
  RunFor(30000);
  EXPECT_EQ(h.pbx.calls.size(), 1u);  // disarmed until mode 4 is applied again
  EXPECT_FALSE(dog.armed());
}

TEST_F(WatchdogTest, DeactivationAlarmNeedsItsSwitchAndNamesTheBuild) {
  h.link.SetIndicateRefreshFailure(true);
  h.pbx.SetInitMode(4);
  RunFor(10001);
  EXPECT_EQ(h.screen.Events("alarm"), (std::vector<std::string>{kDeactivationAlarm}));

  LinkHarness older(kVorn31);
  older.link.SetIndicateRefreshFailure(true);
  AppWatchdog d{older.loop, older.link, older.pbx, older.screen};
  older.pbx.mode4 = true;
  older.pbx.modeTime = older.loop.TickCount() - 10001;
  d.Run();
  ASSERT_EQ(older.screen.Count("alarm"), 1);
  EXPECT_EQ(older.screen.Events("alarm")[0].rfind("alarm VORN 31|", 0), 0u);
}

TEST_F(WatchdogTest, RefreshesKeepModeFourAlive) {
  TestClient& a = h.Connect();
  h.ConnOf(a).requestedMode = 4;
  h.pbx.SetInitMode(4);
  for (int i = 0; i < 5; ++i) {
    RunFor(5000);
    h.ConnOf(a).lastRefresh = now();  // what the refresh command stamps
    h.pbx.modeTime = now();
  }
  EXPECT_EQ(h.pbx.calls, (std::vector<std::string>{"mode 4"}));
  EXPECT_EQ(h.SlotOf(a), 0);
}

// A link of one build with its watchdog started, the refresh limit 10 s.
struct WatchedLink {
  explicit WatchedLink(const BuildProfile& profile) : h(profile) {
    h.link.SetRefreshObserver(&dog);
    h.link.SetRefreshLimit(10);
    dog.Start();
  }
  ~WatchedLink() { h.link.SetRefreshObserver(nullptr); }
  // What the watchdog asked of the PBX link while `ms` passed.
  std::string RunFor(std::uint32_t ms) {
    h.pbx.calls.clear();
    h.loop.RunFor(ms);
    std::string out;
    for (const std::string& call : h.pbx.calls) out += (out.empty() ? "" : ", ") + call;
    return out.empty() ? "nothing" : out;
  }

  LinkHarness h;
  AppWatchdog dog{h.loop, h.link, h.pbx, h.screen};
};

// The mode applied at the start, then the watchdog's calls over each span.
TEST(BothBuilds, TheOlderWatchdogLetsModeThreeStandForHalfTheRefreshLimit) {
  const struct {
    const char* name;
    std::uint8_t mode;
    int refreshLimit;
    std::vector<std::uint32_t> spans;
    OnBoth expected;
  } cases[] = {
      {"mode 3", 3, 10, {5000, 1, 60000}, {"nothing; nothing; nothing", "nothing; mode 0; nothing"}},
      {"mode 3, refresh limit 4 s", 3, 4, {2000, 1}, {"nothing; nothing", "nothing; mode 0"}},
      // The deactivation applies mode 3, which the older build leaves 5 s later.
      {"mode 4 without refreshes", 4, 10, {10000, 1, 5000, 1},
       {"nothing; mode 3; nothing; nothing", "nothing; mode 3; nothing; mode 0"}},
      {"mode 2", 2, 10, {60000}, {"nothing", "nothing"}},
      {"mode 0", 0, 10, {60000}, {"nothing", "nothing"}},
  };
  for (const auto& k : cases) {
    const auto run = [&](WatchedLink& w) {
      w.h.link.SetRefreshLimit(k.refreshLimit);
      w.h.pbx.SetInitMode(k.mode);
      std::string out;
      for (std::uint32_t ms : k.spans) out += (out.empty() ? "" : "; ") + w.RunFor(ms);
      return out;
    };
    EXPECT_EQ(OnBothBuilds<WatchedLink>(run), k.expected) << k.name;
  }
}

}  // namespace
}  // namespace vorn::test
