// The readiness message to the service manager, caught on a datagram socket
// of the test's own that $NOTIFY_SOCKET names.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/service_notify.h"
#include "tests/support/temp_dir.h"

namespace vorn::platform {
namespace {

// Plays the service manager's side of the readiness protocol: the fixture binds a datagram socket
// in a temporary directory, a test points NOTIFY_SOCKET at it or elsewhere, and then compares the
// call's result with the datagrams that arrived.
class ServiceNotifyTest : public ::testing::Test {
 protected:
  ServiceNotifyTest() {
    // Non-blocking, so that the loop in Received() ends with -1 once the queue is empty instead of
    // hanging the test.
    fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    // Kept for the test body to assert, since gtest's ASSERT_ macros cannot be used in a
    // constructor.
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~ServiceNotifyTest() override { ::close(fd); }

  // Every datagram waiting on the socket, one per element.
  std::vector<std::string> Received() {
    std::vector<std::string> out;
    char buffer[512];
    // One recv takes one datagram, so messages never run together; an empty one returns 0 and
    // still counts as an element.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) >= 0;) out.emplace_back(buffer, static_cast<std::size_t>(n));
    return out;
  }

  // Must stay declared before path, whose initialiser uses it.
  test::TempDir dir;
  std::string path = dir.File("notify");
  int fd = -1;
  bool bound = false;
};

TEST_F(ServiceNotifyTest, TellsOnlyAManagerThatAskedThroughItsVariable) {
  if (!ServiceNotifySupported()) GTEST_SKIP() << "built without the service manager's library";
  ASSERT_TRUE(bound);
  {
    // The variable is absent here, whereas the next block has it present but empty.
    test::ScopedEnv unset("NOTIFY_SOCKET", "");
    ::unsetenv("NOTIFY_SOCKET");
    EXPECT_FALSE(NotifyServiceManager("READY=1"));
  }
  {
    test::ScopedEnv empty("NOTIFY_SOCKET", "");
    EXPECT_FALSE(NotifyServiceManager("READY=1"));
  }
  EXPECT_TRUE(Received().empty());

  test::ScopedEnv set("NOTIFY_SOCKET", path);
  EXPECT_TRUE(NotifyServiceManager("READY=1"));
  EXPECT_TRUE(NotifyServiceManager("STOPPING=1"));
  EXPECT_EQ(Received(), (std::vector<std::string>{"READY=1", "STOPPING=1"}));
}

TEST_F(ServiceNotifyTest, AManagerThatIsGoneCostsNothing) {
  if (!ServiceNotifySupported()) GTEST_SKIP() << "built without the service manager's library";
  // A path where no socket was bound, so the send has no receiver.
  test::ScopedEnv set("NOTIFY_SOCKET", dir.File("nobody-listens-here"));
  EXPECT_FALSE(NotifyServiceManager("READY=1"));
}

}  // namespace
}  // namespace vorn::platform
