#include "tests/applink/link_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vorn::test {

std::string Hex(const Bytes& bytes) {
  std::string out;
  // Room for the longest piece: a space, two digits and the terminator.
  char b[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
    out += b;
  }
  return out;
}

void RecordingObserver::ConnectionRemoved(const AppConnection& c) {
  removed.push_back(c.connectionId);
  countAtRemoval.push_back(link ? link->connectionCount() : -1);
}

void FakePbxPort::SetInitMode(std::uint8_t m) {
  calls.push_back("mode " + std::to_string(m));
  mode = m;
  if (m == 4) mode4 = true;
  if (loop) modeTime = loop->TickCount();
  // As the PBX link's mode tells the application side.
  if (link) link->RefreshDeadlinesMoved();
}

TestClient::~TestClient() { Close(); }

bool TestClient::Connect(std::uint16_t port, const std::string& localAddress, std::uint16_t localPort,
                         int receiveBuffer) {
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Set before connect, because the handshake fixes how the receive window is scaled.
  if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(localPort);
  ::inet_pton(AF_INET, localAddress.c_str(), &local.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  // The kernel finishes the handshake from the listen backlog, so this blocking call returns
  // without the link having accepted. The socket becomes non-blocking only afterwards.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return false;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  // Small commands go at once, as applications send them: without this the
  // kernel holds a second small write for the peer's delayed acknowledgement,
  // 40 ms of real time that simulated time never waits for.
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return true;
}

std::string TestClient::localAddress() const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return {};
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
  return text;
}

std::uint16_t TestClient::localPort() const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  return ntohs(sa.sin_port);
}

void TestClient::Send(const Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL makes a write to a closed peer fail here instead of raising SIGPIPE, which
    // would end the test process.
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

bool TestClient::Poll() {
  if (fd < 0) return true;
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero is an orderly close. An error other than "nothing to read", such as a reset, also
    // counts as the end of the stream.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
      eof = true;
      return true;
    }
    if (n < 0) return eof;
    bytesRead += static_cast<std::size_t>(n);
    std::size_t used = 0;
    while (used < static_cast<std::size_t>(n)) {
      // One read may hold several frames or stop inside one, so a finished frame is stored before
      // the remaining bytes are fed. A partial frame stays in rx_ for the next Poll.
      used += rx_.Feed(buf + used, static_cast<std::size_t>(n) - used);
      if (rx_.frameComplete())
        frames.push_back(Frame{rx_.code(), Bytes(rx_.payload(), rx_.payload() + rx_.payloadLength())});
    }
  }
}

void TestClient::Close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void TestClient::Reset() {
  // Lingering for zero seconds makes close send a reset.
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  Close();
}

CommandResult FakeSink::Dispatch(AppConnection& connection, std::uint8_t code, const std::uint8_t* payload,
                                 std::uint16_t length) {
  // Recorded before the hook, which may release the connection; the connection is not touched
  // after it.
  commands.push_back(Command{&connection, code, Bytes(payload, payload + length)});
  if (hook) hook(connection, code);
  for (std::uint8_t w : waitingCodes) {
    if (w == code) return CommandResult::kWaiting;
  }
  return CommandResult::kDone;
}

LinkHarness::LinkHarness(const BuildProfile& profile) : link(loop, screen, settings, pbx, profile) {
  pbx.loop = &loop;
  pbx.link = &link;
  SetStoredPort(0);
  link.SetCommandSink(&sink);
  observer.link = &link;
  link.SetRemovalObserver(&observer);
  link.RebuildListener();
}

void LinkHarness::SetStoredPort(int port) { settings.WriteText(key::kTcpIp, key::kPorta, std::to_string(port)); }

TestClient& LinkHarness::Connect(const std::string& localAddress, std::uint16_t localPort, int receiveBuffer) {
  // A deque keeps references to earlier clients valid while more are added.
  TestClient& c = clients.emplace_back();
  c.Connect(link.listeningPort(), localAddress, localPort, receiveBuffer);
  Pump();
  return c;
}

int LinkHarness::SlotOf(const TestClient& client) {
  // Port alone is not enough: clients on different loopback addresses may share one.
  const std::uint16_t port = client.localPort();
  const std::string address = client.localAddress();
  for (int i = 0; i < link.connectionCount(); ++i)
    if (link.entry(i).peerPort == port && link.entry(i).peerAddress == address) return i;
  return -1;
}

}  // namespace vorn::test
