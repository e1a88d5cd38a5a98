#include <gtest/gtest.h>

#include "platform/local_clock.h"
#include "tests/support/temp_dir.h"

namespace vorn::platform {
namespace {

TEST(FakeClock, SettingTheTimeMovesOnlyTheOffsetFile) {
  test::TempDir dir;
  test::ScopedEnv fake("VORN_FAKE_CLOCK", dir.File("clock"));
  auto clock = MakeSystemLocalClock();
  LocalTime t;
  t.year = 2005;
  t.month = 3;
  t.day = 1;
  t.hour = 10;
  ASSERT_TRUE(clock->Set(t));
  const LocalTime now = clock->Now();
  EXPECT_EQ(now.year, 2005);
  EXPECT_EQ(now.month, 3);
  EXPECT_EQ(now.day, 1);
  EXPECT_EQ(now.hour, 10);
  EXPECT_EQ(now.dayOfWeek, 2);  // 1 March 2005 was a Tuesday
  EXPECT_FALSE(test::ReadFile(dir.File("clock")).empty());
  // Another clock object (another process) sees the same fake time.
  EXPECT_EQ(MakeSystemLocalClock()->Now().year, 2005);
}

}  // namespace
}  // namespace vorn::platform
