/*
 * Checks when LogonGuard refuses an address after wrong passwords, and for how long. Ticks are
 * passed in as plain numbers, so minutes go by without a clock or a server. Failed records a wrong
 * password and may start a refusal, Refused answers for a given tick, and FailedLogons gives the
 * address's total.
 */
#include "appcmd/logon_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn::test {
namespace {

class LogonGuardTest : public ::testing::Test {
 protected:
  LogonGuardTest() {
    // The line arrives as a view, so the log keeps its own copy.
    guard.SetLogSink([this](std::string_view line) { log.emplace_back(line); });
  }
  LogonGuard guard;
  std::vector<std::string> log;
};

TEST_F(LogonGuardTest, OnlyFiveWrongPasswordsWithinAMinuteRefuse) {
  // The window includes its last millisecond: 1000 to 61000 refuses, 1000 to 61001 does not. Of
  // the six, the first five span 60001 ms and the last five only 31000. Across the wrap the
  // distance is 0x1000 + 200 = 4296 ms, which needs unsigned subtraction.
  struct Case {
    const char* name;
    std::vector<platform::Tick> wrong;  // ticks of the wrong passwords
    bool refused;                       // right after the last one
  } cases[] = {
      {"four", {1000, 1001, 1002, 1003}, false},
      {"five at once", {1000, 1000, 1000, 1000, 1000}, true},
      {"five in exactly a minute", {1000, 20000, 40000, 50000, 61000}, true},
      {"five in a minute and a millisecond", {1000, 20000, 40000, 50000, 61001}, false},
      {"the last five of six", {0, 30000, 40000, 50000, 60001, 61000}, true},
      {"across the tick wrap", {0xFFFFF000u, 0xFFFFFF00u, 0, 100, 200}, true},
      {"0xFFFF is a tick like another", {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, true},
  };
  for (const Case& c : cases) {
    LogonGuard g;
    g.SetLogSink(nullptr);
    for (platform::Tick t : c.wrong) {
      // Asked before each failure, so a refusal that starts too early fails the case as well.
      EXPECT_FALSE(g.Refused("10.0.0.5", t)) << c.name;
      g.Failed("10.0.0.5", t, false);
    }
    EXPECT_EQ(g.Refused("10.0.0.5", c.wrong.back()), c.refused) << c.name;
    EXPECT_FALSE(g.Refused("10.0.0.6", c.wrong.back())) << c.name;
  }
}

TEST_F(LogonGuardTest, ARefusalLastsAMinuteIsNotLengthenedAndIsLogged) {
  for (int i = 0; i < 5; ++i) guard.Failed("10.0.0.5", 5000, false);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0],
            "5 wrong passwords from 10.0.0.5 within a minute; its log-ons are refused for 60 s "
            "(failed log-ons from it so far: 5)");
  EXPECT_TRUE(guard.Refused("10.0.0.5", 5000 + 30000));
  guard.Failed("10.0.0.5", 5000 + 30000, true);
  // The failure at 35000 did not restart the minute, or the refusal would last until 95000.
  EXPECT_TRUE(guard.Refused("10.0.0.5", 5000 + 60000));
  EXPECT_FALSE(guard.Refused("10.0.0.5", 5000 + 60001));
  EXPECT_EQ(guard.FailedLogons("10.0.0.5"), 6u);
  // The count starts afresh: four more do not refuse again.
  for (int i = 0; i < 4; ++i) guard.Failed("10.0.0.5", 70000, false);
  // The failure at 35000 is only 35 s old; counted with these four it would make five and refuse.
  EXPECT_FALSE(guard.Refused("10.0.0.5", 70000));
  guard.Failed("10.0.0.5", 70001, false);
  EXPECT_TRUE(guard.Refused("10.0.0.5", 70001));
  EXPECT_EQ(log.size(), 2u);
}

TEST_F(LogonGuardTest, ANewAddressTakesThePlaceOfTheOneHeardFromLongestAgo) {
  for (int i = 0; i < 5; ++i) guard.Failed("10.0.0.200", 1000, false);  // refused, and heard from first
  ASSERT_TRUE(guard.Refused("10.0.0.200", 1000));
  for (int a = 0; a < LogonGuard::kAddresses - 1; ++a)
    guard.Failed("10.0.1." + std::to_string(a), static_cast<platform::Tick>(2000 + a), false);
  EXPECT_TRUE(guard.Refused("10.0.0.200", 3000));  // the table is full, nobody replaced
  guard.Failed("10.0.0.200", 3000, true);           // heard from again: now the newest
  guard.Failed("10.0.2.1", 4000, false);            // replaces 10.0.1.0, the oldest now
  // A replaced address loses its total along with its place.
  EXPECT_EQ(guard.FailedLogons("10.0.1.0"), 0u);
  EXPECT_EQ(guard.FailedLogons("10.0.1.1"), 1u);
  EXPECT_EQ(guard.FailedLogons("10.0.2.1"), 1u);
  EXPECT_TRUE(guard.Refused("10.0.0.200", 4000));
}

}  // namespace
}  // namespace vorn::test
