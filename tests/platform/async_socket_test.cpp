/*
 * Exercises AsyncSocket against real kernel sockets on the loopback addresses: when notifications
 * come, which error a failure leaves and which addresses are reported. A Probe plays the handler,
 * counting its callbacks and leaving data and connections queued until a test takes them. The
 * usual path is to listen on port 0, connect a plain client to the port the kernel chose, let
 * RunPending deliver what is due, then compare the counters. Each loop is declared before the
 * probes that refer to it, so it is destroyed after them.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/async_socket.h"
#include "platform/sim_event_loop.h"
#include "platform/socket_errors.h"

namespace vorn::platform {
namespace {

// Counts notifications, and reads only when told to, like a handler that is busy.
class Probe : public AsyncSocket {
 public:
  using AsyncSocket::AsyncSocket;
  int receives = 0, accepts = 0, closes = 0, sends = 0;
  // Starts at -1 so that a close reported with error 0 differs from no close at all.
  int closeError = -1;
  bool readOnNotify = false;
  std::string got;

 protected:
  void OnReceive(int) override {
    ++receives;
    if (readOnNotify) ReadSome();
  }
  void OnAccept(int) override { ++accepts; }
  void OnClose(int err) override {
    ++closes;
    closeError = err;
  }
  void OnSend(int) override { ++sends; }

 public:
  // Hands back Receive's own result, and appends to got only for a positive count, so an end of
  // stream or an error leaves the collected text alone.
  int ReadSome() {
    char buf[4096];
    const int n = Receive(buf, sizeof buf);
    if (n > 0) got.append(buf, n);
    return n;
  }
};

// The blocking connect needs only the listener's backlog, not an Accept, so it can run on the
// loop's own thread without a deadlock. The caller owns the descriptor returned.
int ConnectClient(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  return fd;
}

std::uint16_t PortOf(const AsyncSocket& s) {
  std::string a;
  std::uint16_t p = 0;
  s.GetSockName(a, p);
  return p;
}

TEST(AsyncSocket, NotificationsAreReArmedOnlyByTheMatchingCall) {
  SimEventLoop loop;
  Probe listener(loop);
  ASSERT_TRUE(listener.Create(0, AsyncSocket::kStream, "127.0.0.1"));
  ASSERT_TRUE(listener.Listen(5));
  // Both connections are queued before the loop first runs, so the single notification below is
  // not just a matter of timing.
  const int c1 = ConnectClient(PortOf(listener));
  const int c2 = ConnectClient(PortOf(listener));
  loop.RunPending();
  EXPECT_EQ(listener.accepts, 1);  // nobody accepted: no second notification
  Probe peer(loop);
  ASSERT_TRUE(listener.Accept(peer));
  loop.RunPending();
  EXPECT_EQ(listener.accepts, 2);  // the second request is announced after the accept

  std::string addr;
  std::uint16_t port = 0;
  ASSERT_TRUE(peer.GetPeerName(addr, port));
  EXPECT_EQ(addr, "127.0.0.1");
  EXPECT_NE(port, 0);

  // Two writes of 3 bytes with a loop run after each: the unread first one holds back a second
  // notification, and one read then returns all 6.
  ASSERT_EQ(::write(c1, "abc", 3), 3);
  loop.RunPending();
  ASSERT_EQ(::write(c1, "def", 3), 3);
  loop.RunPending();
  EXPECT_EQ(peer.receives, 1);  // data waits until the handler reads
  EXPECT_EQ(peer.ReadSome(), 6);
  EXPECT_EQ(peer.got, "abcdef");
  ::close(c1);
  loop.RunPending();
  EXPECT_EQ(peer.closes, 1);
  EXPECT_EQ(peer.closeError, 0);
  ::close(c2);
}

TEST(AsyncSocket, CloseComesAfterTheLastDataIsRead) {
  SimEventLoop loop;
  Probe listener(loop);
  ASSERT_TRUE(listener.Create(0, AsyncSocket::kStream, "127.0.0.1"));
  ASSERT_TRUE(listener.Listen(5));
  const int c = ConnectClient(PortOf(listener));
  loop.RunPending();
  Probe peer(loop);
  peer.readOnNotify = true;
  ASSERT_TRUE(listener.Accept(peer));
  // Data and hang-up are both pending before the loop runs, so one RunPending has to deliver them
  // in the right order.
  ASSERT_EQ(::write(c, "bye", 3), 3);
  ::close(c);
  loop.RunPending();
  EXPECT_EQ(peer.got, "bye");
  EXPECT_EQ(peer.closes, 1);
}

TEST(AsyncSocket, FailuresCarryWindowsSocketNumbers) {
  SimEventLoop loop;
  Probe a(loop), b(loop);
  ASSERT_TRUE(a.Create(0, AsyncSocket::kStream, "127.0.0.1"));
  ASSERT_TRUE(a.Listen(5));
  // a still listens on this port, so binding the same address again must fail.
  EXPECT_FALSE(b.Create(PortOf(a), AsyncSocket::kStream, "127.0.0.1"));
  EXPECT_EQ(AsyncSocket::GetLastError(), kWsaEaddrinuse);
  EXPECT_EQ(AsyncSocket::LastErrorReason(), "Address already in use");
  Probe closed(loop);
  // Create was never called on this probe, so there is no descriptor to send on.
  EXPECT_EQ(closed.Send("x", 1), kSocketError);
  EXPECT_EQ(AsyncSocket::GetLastError(), kWsaEnotsock);
}

// Connects a plain client to address:port (IPv4 or IPv6 text); true when
// the handshake completed.
bool Reaches(const std::string& address, std::uint16_t port) {
  sockaddr_storage ss{};
  socklen_t len = 0;
  // IPv4 text has no colon, so one is enough to tell the families apart. Brackets are not stripped
  // here, so pass ::1 and not [::1].
  if (address.find(':') != std::string::npos) {
    auto& sa = reinterpret_cast<sockaddr_in6&>(ss);
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(port);
    ::inet_pton(AF_INET6, address.c_str(), &sa.sin6_addr);
    len = sizeof sa;
  } else {
    auto& sa = reinterpret_cast<sockaddr_in&>(ss);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    len = sizeof sa;
  }
  const int fd = ::socket(ss.ss_family, SOCK_STREAM, 0);
  // Success leaves a finished connection in the listener's queue even after this end closes; the
  // bind test accepts it later.
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0;
  ::close(fd);
  return ok;
}

// Binds as well as creating the socket, because a kernel may offer IPv6 while no interface carries
// ::1.
bool HasIpv6Loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  sa.sin6_addr = in6addr_loopback;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(fd);
  return ok;
}

// The bind address of a listener as an administrator writes it: a name, an
// IPv6 address, every address of both families, and the failures named as
// Linux names them.
TEST(AsyncSocket, BindsToNamesAndIpv6AddressesAndSaysWhyNot) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
  struct Case {
    const char* bindTo;
    const char* boundAs;  // GetSockName's address
    std::vector<std::pair<const char*, bool>> reaches;
    const char* peerSeenAs;  // the address an accepted client from the first reachable shows
  };
  const Case cases[] = {
      {"localhost", "127.0.0.1", {{"127.0.0.1", true}, {"::1", false}}, "127.0.0.1"},
      {"::1", "::1", {{"::1", true}, {"127.0.0.1", false}}, "::1"},
      {"[::1]", "::1", {{"::1", true}}, "::1"},
      {"::", "::", {{"127.0.0.1", true}, {"::1", true}}, "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bindTo);
    SimEventLoop loop;
    Probe listener(loop), peer(loop);
    ASSERT_TRUE(listener.Create(0, AsyncSocket::kStream, c.bindTo)) << AsyncSocket::LastErrorReason();
    ASSERT_TRUE(listener.Listen(5));
    std::string address;
    std::uint16_t port = 0;
    ASSERT_TRUE(listener.GetSockName(address, port));
    EXPECT_EQ(address, c.boundAs);
    for (const auto& [to, reachable] : c.reaches) EXPECT_EQ(Reaches(to, port), reachable) << to;
    // Takes the oldest queued connection, so the order of reaches decides which peer address is
    // expected.
    ASSERT_TRUE(listener.Accept(peer));
    ASSERT_TRUE(peer.GetPeerName(address, port));
    EXPECT_EQ(address, c.peerSeenAs);
  }

  struct Failure {
    const char* bindTo;
    int code;
    const char* reason;
  };
  // The .invalid domain and both address blocks are reserved, so no ordinary machine resolves the
  // name or owns the addresses.
  const Failure failures[] = {
      {"nowhere.invalid", kWsaHostNotFound, ""},  // the resolver's own words
      {"192.0.2.1", kWsaEaddrnotavail, "Cannot assign requested address"},
      {"2001:db8::1", kWsaEaddrnotavail, "Cannot assign requested address"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.bindTo);
    SimEventLoop loop;
    Probe s(loop);
    EXPECT_FALSE(s.Create(0, AsyncSocket::kStream, f.bindTo));
    EXPECT_EQ(AsyncSocket::GetLastError(), f.code);
    EXPECT_FALSE(AsyncSocket::LastErrorReason().empty());
    // An empty reason means the text varies between systems, so only its presence is checked.
    if (*f.reason) {
      EXPECT_EQ(AsyncSocket::LastErrorReason(), f.reason);
    }
  }
}

TEST(AsyncSocket, AWriteNotificationFollowsASendThatCouldNotGoWhole) {
  SimEventLoop loop;
  Probe listener(loop);
  ASSERT_TRUE(listener.Create(0, AsyncSocket::kStream, "127.0.0.1"));
  ASSERT_TRUE(listener.Listen(5));
  const int c = ConnectClient(PortOf(listener));
  // A small send buffer fills soon, but the kernel adjusts the requested size, so the loop below
  // sends until it would block instead of counting on 4096 bytes.
  const int small = 4096;
  loop.RunPending();
  Probe peer(loop);
  ASSERT_TRUE(listener.Accept(peer));
  ::setsockopt(peer.Handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::string block(1 << 16, 'x');
  int sent = 0;
  while (true) {
    const int n = peer.Send(block.data(), static_cast<int>(block.size()));
    if (n == kSocketError) {
      EXPECT_EQ(AsyncSocket::GetLastError(), kWsaEwouldblock);
      break;
    }
    sent += n;
  }
  // The far side has read nothing yet, so there is no room to announce.
  loop.RunPending();
  EXPECT_EQ(peer.sends, 0);
  // Reading on the far side frees the sender's buffer; the kernel moves the
  // queued bytes on in its own time, so keep draining for a while.
  char sink[1 << 16];
  // At most 500 rounds with a pause of 1 ms or more, so a missing notification fails the test
  // instead of hanging it.
  for (int i = 0; i < 500 && peer.sends == 0; ++i) {
    while (::recv(c, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
    loop.RunPending();
    if (peer.sends == 0) usleep(1000);
  }
  EXPECT_EQ(peer.sends, 1);
  ::close(c);
}

TEST(AsyncSocket, DatagramsCarryTheSendersAddress) {
  SimEventLoop loop;
  Probe server(loop), client(loop);
  ASSERT_TRUE(server.Create(0, AsyncSocket::kDatagram, "127.0.0.1"));
  ASSERT_TRUE(client.Create(0, AsyncSocket::kDatagram, "127.0.0.1"));
  // The length is given because the third byte is zero: strlen would stop at 2.
  ASSERT_EQ(client.SendTo("\x55\x01\x00\x75", 4, PortOf(server), "127.0.0.1"), 4);
  loop.RunPending();
  EXPECT_EQ(server.receives, 1);
  char buf[16];
  std::string addr;
  std::uint16_t port = 0;
  EXPECT_EQ(server.ReceiveFrom(buf, sizeof buf, addr, port), 4);
  EXPECT_EQ(addr, "127.0.0.1");
  EXPECT_EQ(port, PortOf(client));
}

}  // namespace
}  // namespace vorn::platform
