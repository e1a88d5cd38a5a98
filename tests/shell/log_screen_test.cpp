/*
 * Checks what a server without a window writes to its log, on simulated time. A log sink collects
 * each line as its priority number and text while the tests drive lamps, alarms and message boxes
 * through the screen. Lamp changes and repeated alarms are condensed, so the tests compare the
 * whole list of lines and not just look for one. The last test covers the headless window, which
 * declines the terms and logs how to accept them.
 */
#include "shell/log_screen.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/sim_event_loop.h"
#include "shell/headless_window.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

// The log as the screen writes it, one "<priority> text" per line.
class LogScreenTest : public ::testing::Test {
 protected:
  // The sink is in place before the lamps are first set dark, so a line logged by that would show
  // up in the tests that expect an empty log.
  LogScreenTest() : trace(""), screen(loop, trace) {
    platform::SetLogSink([this](platform::LogPriority p, const std::string& text) {
      lines.push_back(std::to_string(static_cast<int>(p)) + " " + text);
    });
    for (Lamp l : {Lamp::kOk, Lamp::kRx, Lamp::kTx, Lamp::kErro}) screen.SetLamp(l, false);
  }
  // The sink holds a pointer to this fixture, so it must be taken out before the fixture goes.
  ~LogScreenTest() override { platform::SetLogSink(nullptr); }

  // The link supervision's blink: lit and dark in turn, once a second.
  void Blink(int seconds) {
    // Even seconds light the lamp and odd ones darken it, so an even count ends with the lamp
    // dark.
    for (int i = 0; i < seconds; ++i) {
      screen.SetLamp(Lamp::kErro, i % 2 == 0);
      loop.RunFor(1000);
    }
  }

  platform::SimEventLoop loop;
  platform::UiTrace trace;
  std::vector<std::string> lines;
  LogScreen screen;
};

TEST_F(LogScreenTest, StartUpLampsAndTrafficLampsStayOutOfTheLog) {
  for (int i = 0; i < 50; ++i) {
    screen.SetLamp(Lamp::kRx, i % 2 == 0);
    screen.SetLamp(Lamp::kTx, i % 3 == 0);
  }
  EXPECT_TRUE(lines.empty());
  screen.SetLamp(Lamp::kOk, true);
  // Setting a lamp that is already lit is no change and adds no line.
  screen.SetLamp(Lamp::kOk, true);
  EXPECT_EQ(lines, (std::vector<std::string>{"6 lamp Ok lit: the PBX tables are loaded"}));
}

TEST_F(LogScreenTest, ALinkDownSpellIsTwoLinesHoweverLongItBlinks) {
  Blink(20);
  EXPECT_EQ(lines, (std::vector<std::string>{"4 lamp Erro blinking: the PBX link is down"}));
  // Bytes again: dark, and it stays dark.
  screen.SetLamp(Lamp::kErro, false);
  // The lamp counts as dark only after it has stayed so for the quiet time. The one-second gaps of
  // the blink are shorter, which is why twenty seconds of it gave a single line.
  loop.RunFor(LogScreen::kErroQuietMs + 1000);
  // The sixth step leaves the lamp dark, so the quiet time runs out without a separate call to
  // switch it off.
  Blink(6);
  loop.RunFor(LogScreen::kErroQuietMs + 1000);
  EXPECT_EQ(lines, (std::vector<std::string>{"4 lamp Erro blinking: the PBX link is down",
                                             "5 lamp Erro dark: the PBX link is up",
                                             "4 lamp Erro blinking: the PBX link is down",
                                             "5 lamp Erro dark: the PBX link is up"}));
  EXPECT_EQ(loop.TimerCount(), 0u);
}

TEST_F(LogScreenTest, EveryAlarmIsLoggedAndARepeatIsCounted) {
  screen.ShowErrorAlarm("Porta Serial", "Porta serial COM1 está bloqueada");
  // The five repeats are only counted. Their number is written when a different alarm arrives,
  // ahead of that alarm's own line.
  for (int i = 0; i < 5; ++i) {
    loop.RunFor(1000);
    screen.ShowErrorAlarm("Porta Serial", "Porta serial COM1 está bloqueada");
  }
  // Another report between: both are news.
  screen.ShowErrorAlarm("Vorn Server Create", "An attempt has been made to listen on an address in use.");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "3 Falha no Vorn - Porta Serial: Porta serial COM1 está bloqueada",
                       "3 the last alarm came 5 more time(s): Falha no Vorn - Porta Serial: Porta serial COM1 está "
                       "bloqueada",
                       "3 Falha no Vorn - Vorn Server Create: An attempt has been made to listen on an address in "
                       "use."}));
  lines.clear();
  // Past the repeat window the same report is written again.
  loop.RunFor(AlarmLog::kRepeatWindowMs + 1);
  screen.ShowErrorAlarm("Vorn Server Create", "An attempt has been made to listen on an address in use.");
  EXPECT_EQ(lines.size(), 1u);
}

TEST_F(LogScreenTest, AMessageBoxIsLoggedAndClosesFromTheLoopNotInsideTheCall) {
  bool closed = false;
  // The answer must come from a later turn of the loop, so that a caller is not re-entered while
  // still inside its own call.
  screen.MessageBox("Invasão de memória", "Flag3", platform::MessageIcon::kStop, [&] { closed = true; });
  EXPECT_FALSE(closed);
  EXPECT_EQ(lines, (std::vector<std::string>{"3 Flag3: Invasão de memória"}));
  loop.RunFor(1);
  EXPECT_TRUE(closed);
}

TEST(HeadlessWindowTest, TermsNotAcceptedAreDeclinedWithWordsOnWhatToDo) {
  // The hint for the service names the account the test runs under, so the expected text is built
  // from the same lookup.
  const passwd* me = ::getpwuid(::geteuid());
  ASSERT_NE(me, nullptr);
  const struct {
    std::string windir;  // empty: as on a desktop, the user's own folder
    std::string hint;
  } cases[] = {
      {"", "start once with 'vorn31 --accept-terms' ("},
      // As the service runs it: the command by hand must reach the unit's
      // folder, as the unit's user.
      {"/var/lib/vorn",
       "start once as the user " + std::string(me->pw_name) + " with 'env VORN_WINDIR=/var/lib/vorn vorn31 --headless --accept-terms' ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.windir);
    test::ScopedEnv windir("VORN_WINDIR", c.windir);
    std::vector<std::string> lines;
    platform::SetLogSink([&](platform::LogPriority, const std::string& text) { lines.push_back(text); });
    int quits = 0;
    HeadlessWindow window(kVorn31, [&] { ++quits; });
    std::vector<bool> answers;
    window.AskTerms([&](bool accepted) { answers.push_back(accepted); });
    EXPECT_EQ(answers, (std::vector<bool>{false}));
    window.QuitProgram();
    // The sink refers to this pass's own list, so it is removed before the ASSERT, which may leave
    // the test early.
    platform::SetLogSink(nullptr);
    // Exactly one line: declining logs the hint, and quitting adds nothing to it.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(c.hint), std::string::npos) << lines[0];
    EXPECT_EQ(quits, 1);
  }
}

}  // namespace
}  // namespace vorn
