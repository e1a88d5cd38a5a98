#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/sim_event_loop.h"
#include "platform/window_registry.h"
#include "tests/support/temp_dir.h"

namespace vorn::platform {
namespace {

TEST(WindowRegistry, OneOwnerPerTitleAndOthersBringItForward) {
  test::TempDir dir;
  test::ScopedEnv runtime("VORN_RUNTIME_DIR", dir.path());
  SimEventLoop loop;
  WindowRegistry first(loop), second(loop);
  int shown = 0;
  EXPECT_FALSE(WindowRegistry::WindowExists("vorn 53"));
  ASSERT_TRUE(first.Claim("vorn 53", [&] { ++shown; }));
  EXPECT_TRUE(WindowRegistry::WindowExists("vorn 53"));
  EXPECT_FALSE(second.Claim("vorn 53", [] {}));
  EXPECT_TRUE(second.Claim("vorn 31", [] {}));  // another title is another window

  // The activation runs a round trip with the owner; serve it from a thread.
  std::thread asker([] { EXPECT_TRUE(WindowRegistry::ActivateWindow("vorn 53")); });
  // The asker is a real thread: wait in real time, not on the simulated clock.
  for (int i = 0; i < 5000 && shown == 0; ++i) {
    loop.RunPending();
    if (shown == 0) usleep(1000);
  }
  asker.join();
  EXPECT_EQ(shown, 1);
  first.Release();
  EXPECT_FALSE(WindowRegistry::ActivateWindow("vorn 53"));
}

TEST(WindowRegistry, ASocketLeftByAProcessThatDiedIsTakenOver) {
  test::TempDir dir;
  test::ScopedEnv runtime("VORN_RUNTIME_DIR", dir.path());
  const std::string path = WindowRegistry::SocketPath("vorn 53");
  // Bind and close without unlinking, as a crashed process leaves it.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ::close(fd);
  SimEventLoop loop;
  WindowRegistry r(loop);
  EXPECT_FALSE(WindowRegistry::WindowExists("vorn 53"));
  EXPECT_TRUE(r.Claim("vorn 53", [] {}));
}

}  // namespace
}  // namespace vorn::platform
