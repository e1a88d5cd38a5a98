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

TEST_F(LogonGuardTest, ARefusalLastsAMinuteIsNotLengthenedAndItsStartAndEndAreLoggedOnce) {
  for (int i = 0; i < 5; ++i) guard.Failed("10.0.0.5", 5000, false);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0],
            "5 wrong passwords from 10.0.0.5 within a minute; its log-ons are refused for 60 s "
            "(failed log-ons from it so far: 5)");
  EXPECT_TRUE(guard.Refused("10.0.0.5", 5000 + 30000));
  guard.Failed("10.0.0.5", 5000 + 30000, true);
  EXPECT_TRUE(guard.Review(5000 + 60000));
  EXPECT_TRUE(guard.Refused("10.0.0.5", 5000 + 60000));
  // The end comes with the review, whether or not the address tries again.
  EXPECT_FALSE(guard.Review(5000 + 60001));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1], "log-ons from 10.0.0.5 are accepted again (1 refused during the lock-out)");
  EXPECT_FALSE(guard.Refused("10.0.0.5", 5000 + 60001));
  EXPECT_FALSE(guard.Review(5000 + 61000));
  EXPECT_EQ(log.size(), 2u);
  EXPECT_EQ(guard.FailedLogons("10.0.0.5"), 6u);
  // The count starts afresh: four more do not refuse again.
  for (int i = 0; i < 4; ++i) guard.Failed("10.0.0.5", 70000, false);
  EXPECT_FALSE(guard.Refused("10.0.0.5", 70000));
  guard.Failed("10.0.0.5", 70001, false);
  EXPECT_TRUE(guard.Refused("10.0.0.5", 70001));
  EXPECT_EQ(log.size(), 3u);
}

TEST_F(LogonGuardTest, NoAddressWithAWrongPasswordInsideTheMinuteIsForgotten) {
  // Every place taken by an address with one wrong password, in a minute's
  // worth of guessing (the server's budget is spent long before).
  const platform::Tick t0 = 10000;
  auto name = [](int a) { return "10." + std::to_string(a / 65536) + "." + std::to_string(a / 256 % 256) + "." +
                                 std::to_string(a % 256); };
  for (int a = 0; a < LogonGuard::kAddresses; ++a)
    guard.Failed(name(a), t0 + static_cast<platform::Tick>(a) * 9, false);
  const platform::Tick last = t0 + static_cast<platform::Tick>(LogonGuard::kAddresses - 1) * 9;
  ASSERT_LT(last - t0, LogonGuard::kWindowMs);
  EXPECT_EQ(guard.addressesKept(), LogonGuard::kAddresses);
  // A newcomer finds no place it may take, and says so once.
  log.clear();
  guard.Failed("172.16.0.1", last + 1, false);
  guard.Failed("172.16.0.2", last + 2, false);
  EXPECT_EQ(guard.FailedLogons("172.16.0.1"), 0u);
  EXPECT_EQ(guard.FailedLogons(name(0)), 1u);
  EXPECT_EQ(log.size(), 1u);
  // Once the first address's minute is over, its place is the one given.
  guard.Failed("172.16.0.3", t0 + LogonGuard::kWindowMs + 1, false);
  EXPECT_EQ(guard.FailedLogons("172.16.0.3"), 1u);
  EXPECT_EQ(guard.FailedLogons(name(0)), 0u);
  EXPECT_EQ(guard.FailedLogons(name(1)), 1u);
  // A refusal in force keeps its address past the minute of its guesses.
  LogonGuard g;
  g.SetLogSink(nullptr);
  for (int i = 0; i < 5; ++i) g.Failed("192.168.0.1", 1000, false);
  for (int a = 1; a < LogonGuard::kAddresses; ++a) g.Failed(name(a), 50000, false);
  g.Failed("172.16.0.4", 1000 + LogonGuard::kWindowMs, false);
  EXPECT_EQ(g.FailedLogons("172.16.0.4"), 0u);
  EXPECT_TRUE(g.Refused("192.168.0.1", 1000 + LogonGuard::kRefusalMs));
}

TEST_F(LogonGuardTest, PastTheServersBudgetLogonsAreHeldAndFailedOnesAnsweredLater) {
  // Wrong passwords from ever new addresses, one every 100 ms: the answer's
  // delay after each, and whether log-ons are held after it.
  struct Step {
    int wrong;            // this many (from new addresses), 100 ms apart
    std::uint32_t delay;  // the answer's delay after the last of them
    bool slowed;
  } steps[] = {
      {19, 1000, false}, {1, 1000, true}, {1, 2000, true}, {9, 11000, true}, {30, 30000, true},
  };
  platform::Tick now = 100000;
  int address = 0;
  for (const Step& st : steps) {
    std::uint32_t delay = 0;
    for (int i = 0; i < st.wrong; ++i, now += 100)
      delay = guard.Failed("10.1.0." + std::to_string(address++), now, false);
    EXPECT_EQ(delay, st.delay) << address;
    EXPECT_EQ(guard.Slowed(now), st.slowed) << address;
  }
  // A refused log-on is answered as slowly, and counts towards nothing.
  for (int i = 0; i < 5; ++i) guard.Failed("10.1.0.0", now, false);
  EXPECT_EQ(guard.Failed("10.1.0.0", now, true), LogonGuard::kSlowestAnswerMs);
  // A minute after the last wrong passwords, all is as before.
  ASSERT_EQ(log.size(), 2u);  // the slowed spell began, and 10.1.0.0 was locked out
  EXPECT_EQ(log[0].rfind("20 wrong passwords within a minute from all addresses together; every log-on is now "
                         "decided after 1 s",
                         0),
            0u)
      << log[0];
  EXPECT_TRUE(guard.Review(now + 1000));
  EXPECT_TRUE(guard.Slowed(now + 1000));
  EXPECT_TRUE(guard.Review(now + LogonGuard::kWindowMs));  // the lock-out is still in force
  EXPECT_FALSE(guard.Slowed(now + LogonGuard::kWindowMs));
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2],
            "log-ons are decided at once again (while slowed: 45 more wrong passwords, 1 log-ons from locked-out "
            "addresses)");
  EXPECT_FALSE(guard.Review(now + LogonGuard::kWindowMs + 1));
  EXPECT_EQ(log.size(), 4u);
  EXPECT_EQ(guard.Failed("10.2.0.1", now + LogonGuard::kWindowMs + 1, false), LogonGuard::kAnswerDelayMs);
}

}  // namespace
}  // namespace vorn::test
