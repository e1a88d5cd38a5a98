#include <gtest/gtest.h>

#include "platform/local_clock.h"
#include "platform/sim_event_loop.h"
#include "shell/server_core.h"
#include "shell/server_shell.h"
#include "tests/shell/fake_shell_window.h"
#include "tests/support/fake_screen.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

class NoClock : public platform::LocalClock {
 public:
  platform::LocalTime Now() override { return {}; }
  bool Set(const platform::LocalTime&) override { return false; }
};

class ServerShellTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::ScopedEnv windir{"VORN_WINDIR", dir.path()};
  platform::SimEventLoop loop;
  Settings settings{kVorn53.settingsFile};
  test::FakeScreen screen;
  test::FakeShellWindow window;
  NoClock clock;
  ServerCore core{loop, settings, screen, clock, nullptr, kVorn53};
  ServerShell shell{loop, settings, screen, window, core, kVorn53};

  std::string Stored(const char* section, const char* key) { return settings.ReadText(section, key, "<none>", 300); }
};

TEST_F(ServerShellTest, TermsComeBeforeAnyTimerAndDecliningStartsNothing) {
  std::size_t timersWhenAsked = 99;
  window.onTerms = [&] { timersWhenAsked = loop.TimerCount(); };
  window.acceptTerms = false;
  EXPECT_FALSE(shell.InitialiseWindow());
  EXPECT_EQ(window.termsShown, 1);
  EXPECT_EQ(timersWhenAsked, 0u);
  EXPECT_EQ(loop.TimerCount(), 0u);
  EXPECT_FALSE(window.tray);
  EXPECT_EQ(window.quits, 1);
  EXPECT_EQ(Stored(key::kTermos, key::kAceito), "<none>");
  EXPECT_EQ(screen.Count("lamp"), 0);
}

TEST_F(ServerShellTest, AcceptedTermsAreStoredAndOnlyExactOkSkipsThem) {
  settings.WriteText(key::kTermos, key::kAceito, "ok");
  EXPECT_TRUE(shell.InitialiseWindow());
  EXPECT_EQ(window.termsShown, 1);
  EXPECT_EQ(Stored(key::kTermos, key::kAceito), "OK");

  ServerShell again(loop, settings, screen, window, core, kVorn53);
  EXPECT_TRUE(again.InitialiseWindow());
  EXPECT_EQ(window.termsShown, 1);
}

TEST_F(ServerShellTest, StartupRunsTheTimersShowsDarkLampsThenTrayAndVersion) {
  settings.WriteText(key::kTermos, key::kAceito, "OK");
  ASSERT_TRUE(shell.InitialiseWindow());
  EXPECT_EQ(shell.state(), ServerShell::State::kRunning);
  // Started in order: the hold and park supervision, then the watchdog.
  EXPECT_LT(shell.holdParkTimer(), shell.watchdogTimer());
  EXPECT_EQ(loop.TimerPeriod(shell.holdParkTimer()), 10000u);
  EXPECT_EQ(loop.TimerPeriod(shell.watchdogTimer()), 10u);
  EXPECT_EQ(screen.events(), (std::vector<std::string>{"lamp Ok 0", "lamp Rx 0", "lamp Tx 0", "lamp Erro 0"}));
  EXPECT_TRUE(window.tray);
  EXPECT_EQ(window.version, "1.9 08/2004");
  EXPECT_EQ(window.aboutItem, "&About vorn...");
}

TEST_F(ServerShellTest, FirstStartRemembersItsFolder) {
  shell.ProcessStart("/opt/vorn");
  EXPECT_EQ(Stored(key::kPastas, key::kVorn), "/opt/vorn");
  shell.ProcessStart("/somewhere/else");
  EXPECT_EQ(Stored(key::kPastas, key::kVorn), "/opt/vorn");
}

TEST_F(ServerShellTest, ShutdownStopsTimersAndTrayOnce) {
  settings.WriteText(key::kTermos, key::kAceito, "OK");
  ASSERT_TRUE(shell.InitialiseWindow());
  shell.Shutdown();
  EXPECT_EQ(shell.state(), ServerShell::State::kEnded);
  EXPECT_EQ(loop.TimerCount(), 0u);
  EXPECT_FALSE(window.tray);
  EXPECT_EQ(window.quits, 1);
  shell.Shutdown();
  EXPECT_EQ(window.quits, 1);
}

}  // namespace
}  // namespace vorn
