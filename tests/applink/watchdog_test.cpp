#include <gtest/gtest.h>

#include "applink/app_watchdog.h"
#include "tests/applink/link_harness.h"

namespace vorn::test {
namespace {

constexpr const char* kDeactivationAlarm =
    "alarm VORN 53|Sistema foi desativado porque as aplicações deixaram de se comunicar.\r\n Reinicialize as aplicações";

class WatchdogTest : public ::testing::Test {
 protected:
  WatchdogTest() { h.link.SetRefreshLimit(10); }
  // Runs the watchdog every 10 ms for `ms`, as the shell's timer does.
  void RunFor(std::uint32_t ms) {
    const auto timer = h.loop.SetTimer(10, [this] { dog.Run(); });
    h.loop.RunFor(ms);
    h.loop.KillTimer(timer);
  }
  platform::Tick now() const { return h.loop.TickCount(); }

  LinkHarness h;
  AppWatchdog dog{h.loop, h.link, h.pbx, h.screen};
};

TEST_F(WatchdogTest, ConnectionIsRemovedOnlyOnceItsLimitHasPassed) {
  TestClient& a = h.Connect();
  TestClient& never = h.Connect();
  h.ConnOf(a).lastRefresh = now() - 10000;
  dog.Run();
  EXPECT_EQ(h.link.connectionCount(), 2);  // exactly the limit: stays
  RunFor(10);
  EXPECT_EQ(h.link.connectionCount(), 1);
  EXPECT_TRUE(a.Closed());
  EXPECT_EQ(h.SlotOf(never), 0);
  RunFor(60000);  // never refreshed: never supervised, whatever the mode
  EXPECT_EQ(h.SlotOf(never), 0);
  EXPECT_GT(h.pbx.polls, 6000);
}

TEST_F(WatchdogTest, TimesAreComparedAcrossTheTickWrap) {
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
  RunFor(20);
  EXPECT_EQ(h.pbx.calls, (std::vector<std::string>{"mode 3"}));
  EXPECT_FALSE(h.pbx.mode4);
  EXPECT_LE(now() - h.pbx.modeTime, 20u);  // restamped by the deactivation
  EXPECT_EQ(h.link.connectionCount(), 2);
  EXPECT_EQ(h.SlotOf(a), 0);
  EXPECT_EQ(h.SlotOf(d), 1);
  EXPECT_TRUE(b.Closed());
  EXPECT_TRUE(c.Closed());
  EXPECT_EQ(h.screen.Count("alarm"), 0);  // "Indicar falha refresh" clear
  RunFor(30000);
  EXPECT_EQ(h.pbx.calls.size(), 1u);  // disarmed until mode 4 is applied again
}

TEST_F(WatchdogTest, DeactivationAlarmNeedsItsSwitchAndNamesTheBuild) {
  h.link.SetIndicateRefreshFailure(true);
  h.pbx.SetInitMode(4);
  RunFor(10020);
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

}  // namespace
}  // namespace vorn::test
