/*
 * Drives the error alarms on a simulated clock and checks which reports open a view, how often the
 * beep sounds and what ends an alarm. The fixture's factory gives each opened alarm a view that
 * writes its caption and text into a shared list, so the tests can still read them after the alarm
 * has closed.
 */
#include <gtest/gtest.h>

#include "platform/sim_event_loop.h"
#include "shell/error_alarm.h"
#include "tests/support/fake_screen.h"

namespace vorn {
namespace {

struct RecordingView : AlarmView {
  explicit RecordingView(std::vector<std::string>& log) : log(log) {}
  void Open(const std::string& caption, const std::string& text) override { log.push_back(caption + "|" + text); }
  std::vector<std::string>& log;
};

class ErrorAlarmTest : public ::testing::Test {
 protected:
  platform::SimEventLoop loop;
  test::FakeScreen ui;
  std::vector<std::string> opened;
  // Declared last, so it is destroyed first, while the loop, the screen and the list its views
  // write to still exist.
  ErrorAlarms alarms{loop, ui, [this] { return std::make_unique<RecordingView>(opened); }};
};

TEST_F(ErrorAlarmTest, OneAlarmAtATimeAndTheNextAfterItCloses) {
  alarms.ShowErrorAlarm("Vorn Server Create", "An attempt has been made to listen on an address in use.");
  alarms.ShowErrorAlarm("Receive", "dropped");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "Falha no Vorn - Vorn Server Create|An attempt has been made to listen on an address in use.");
  EXPECT_TRUE(alarms.alarmShowing());
  alarms.CloseAlarm();
  EXPECT_FALSE(alarms.open());
  alarms.ShowErrorAlarm("Porta Serial", "Porta serial COM1 está bloqueada");
  // Two entries, not three: the "Receive" report made while the first alarm was open was
  // discarded, not kept for later.
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[1], "Falha no Vorn - Porta Serial|Porta serial COM1 está bloqueada");
}

TEST_F(ErrorAlarmTest, BeepsAtOnceAndEveryFiveSecondsUntilClosed) {
  alarms.ShowErrorAlarm("Send", "10054");
  EXPECT_EQ(ui.Count("beep stop"), 1);
  loop.RunFor(4999);
  EXPECT_EQ(ui.Count("beep stop"), 1);
  loop.RunFor(1);
  EXPECT_EQ(ui.Count("beep stop"), 2);
  loop.RunFor(10000);
  // Beeps at 0, 5000, 10000 and 15000 ms make four.
  EXPECT_EQ(ui.Count("beep stop"), 4);
  alarms.CloseAlarm();
  loop.RunFor(60000);
  EXPECT_EQ(ui.Count("beep stop"), 4);
  // Closing must remove the repeating timer, not just silence it.
  EXPECT_EQ(loop.TimerCount(), 0u);
}

TEST_F(ErrorAlarmTest, AWithdrawnReportClosesOnlyTheAlarmThatShowsIt) {
  alarms.ShowErrorAlarm("Porta indisponível", "COM2");
  // Each pair matches the open alarm in one half only; withdrawal needs both caption and text to
  // match.
  for (const auto& [caption, text] : {std::pair{"Porta indisponível", "COM3"}, {"Porta Serial", "COM2"}}) {
    alarms.WithdrawAlarm(caption, text);
    EXPECT_TRUE(alarms.open()) << caption << "|" << text;
  }
  alarms.WithdrawAlarm("Porta indisponível", "COM2");
  EXPECT_FALSE(alarms.open());
  EXPECT_FALSE(alarms.alarmShowing());
  loop.RunFor(60000);
  EXPECT_EQ(ui.Count("beep stop"), 1);
  // The next report opens again.
  alarms.ShowErrorAlarm("Vorn Server Accept", "10053");
  EXPECT_TRUE(alarms.open());
}

TEST_F(ErrorAlarmTest, CaptionKeepsToItsRoom) {
  alarms.ShowErrorAlarm(std::string(100, 'x'), "t");
  ASSERT_NE(alarms.alarm(), nullptr);
  EXPECT_EQ(alarms.alarm()->caption.size(), ErrorAlarms::kCaptionRoom - 1);
}

}  // namespace
}  // namespace vorn
