#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "platform/sim_event_loop.h"
#include "status/status_http.h"

namespace vorn {
namespace {

// What the service serves: a document whose `flicker` part is not news.
class FakeContent : public StatusContent {
 public:
  std::string Metrics() override { return "vorn_test_total 1\n"; }
  std::string Status(std::string* changeKey) override {
    if (changeKey) *changeKey = text;
    return "{\"text\":\"" + text + "\",\"flicker\":" + std::to_string(flicker) + "}";
  }
  std::string text = "a";
  int flicker = 0;
};

// A client on a real loopback socket, read without waiting.
class Client {
 public:
  Client(std::uint16_t port, const std::string& request, int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::send(fd_, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  }
  ~Client() { ::close(fd_); }
  // Takes what has come; false once the server has closed.
  bool Read() {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        got.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) closed = true;
      return !closed;
    }
  }
  int fd() const { return fd_; }
  std::string got;
  bool closed = false;

 private:
  int fd_ = -1;
};

class StatusHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* step = "";
    ASSERT_EQ(http.Start("127.0.0.1", 0, &step), 0) << step;
    ASSERT_NE(http.port(), 0);
  }
  // Runs the loop against real sockets until `done`, for up to 5 s of real
  // time (the simulated clock stays where it is).
  bool Pump(const std::function<bool()>& done, int ms = 5000) {
    for (int i = 0; i < ms; ++i) {
      loop.RunPending();
      if (done()) return true;
      ::poll(nullptr, 0, 1);
    }
    return done();
  }
  std::string Get(const std::string& request) {
    Client c(http.port(), request);
    Pump([&] { return !c.Read(); });
    return c.got;
  }
  static int Count(const std::string& s, const std::string& what) {
    int n = 0;
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
  }

  platform::SimEventLoop loop;
  FakeContent content;
  StatusHttp http{loop, content};
};

TEST_F(StatusHttpTest, ServesItsFilesReadOnly) {
  struct Case {
    const char* request;
    const char* status;
    const char* has;
  };
  const Case cases[] = {
      {"GET / HTTP/1.0\r\n\r\n", "200", "Content-Type: text/html; charset=utf-8"},
      {"GET / HTTP/1.0\r\n\r\n", "200", "Content-Security-Policy: default-src 'none'; script-src 'self'"},
      {"GET /status.js HTTP/1.0\r\n\r\n", "200", "new EventSource(\"/events\")"},
      {"GET /status.css HTTP/1.0\r\n\r\n", "200", "Content-Type: text/css"},
      {"GET /metrics HTTP/1.0\r\n\r\n", "200", "Content-Type: text/plain; version=0.0.4"},
      {"GET /metrics HTTP/1.0\r\n\r\n", "200", "\r\n\r\nvorn_test_total 1\n"},
      {"GET /status.json HTTP/1.0\r\n\r\n", "200", "{\"text\":\"a\",\"flicker\":0}"},
      {"GET /status.json HTTP/1.0\r\n\r\n", "200", "Cache-Control: no-store"},
      {"GET /../etc/passwd HTTP/1.0\r\n\r\n", "404", "not found"},
      {"POST /metrics HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc", "405", "Allow: GET, HEAD"},
      {"DELETE / HTTP/1.0\r\n\r\n", "405", "Allow: GET, HEAD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const std::string answer = Get(c.request);
    EXPECT_EQ(answer.substr(9, 3), c.status);
    EXPECT_NE(answer.find(c.has), std::string::npos) << answer.substr(0, 600);
  }
  const std::string head = Get("HEAD /metrics HTTP/1.0\r\n\r\n");
  EXPECT_EQ(head.substr(9, 3), "200");
  EXPECT_EQ(head.find("vorn_test_total"), std::string::npos);
}

// The live page gets the document at once, then a new one only when what
// it says has changed, and a comment now and then in between.
TEST_F(StatusHttpTest, LivePagesGetEachNewDocumentOnce) {
  Client live(http.port(), "GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(Pump([&] { return live.Read() && Count(live.got, "event: status") == 1; }));
  EXPECT_NE(live.got.find("Content-Type: text/event-stream"), std::string::npos);
  EXPECT_NE(live.got.find("data: {\"text\":\"a\",\"flicker\":0}\n\n"), std::string::npos);
  EXPECT_EQ(http.livePages(), 1);

  content.flicker = 1;  // no news
  http.Changed();
  loop.RunFor(StatusHttp::kPushDelayMs + 1);
  Pump([] { return false; }, 200);  // a while, for a document that should not come
  live.Read();
  EXPECT_EQ(Count(live.got, "event: status"), 1);

  content.text = "b";
  content.flicker = 2;
  http.Changed();
  http.Changed();  // one spell, one document
  loop.RunFor(StatusHttp::kPushDelayMs + 1);
  ASSERT_TRUE(Pump([&] { return live.Read() && Count(live.got, "event: status") == 2; }));
  EXPECT_NE(live.got.find("data: {\"text\":\"b\",\"flicker\":2}\n\n"), std::string::npos);

  loop.RunFor(StatusHttp::kKeepAliveMs);
  ASSERT_TRUE(Pump([&] { return live.Read() && live.got.find(": still here\n\n") != std::string::npos; }));
  EXPECT_EQ(Count(live.got, "event: status"), 2);
}

// A page that never reads holds one document and the newest after it,
// never a backlog, and never the loop: the others are served meanwhile.
TEST_F(StatusHttpTest, AStalledPageCostsOneDocumentAndNoWait) {
  Client stalled(http.port(), "GET /events HTTP/1.1\r\nHost: x\r\n\r\n", 4096);
  ASSERT_TRUE(Pump([&] { return http.livePages() == 1; }));
  const int kPushes = 30;
  for (int i = 0; i < kPushes; ++i) {
    content.text = std::string(1024 * 1024, static_cast<char>('a' + i % 26)) + std::to_string(i);
    http.Changed();
    loop.RunFor(StatusHttp::kPushDelayMs + 1);
    const std::string answer = Get("GET /metrics HTTP/1.0\r\n\r\n");
    ASSERT_EQ(answer.substr(9, 3), "200") << "push " << i;
  }
  // Now read it all: what it gets is what the sockets' buffers took before
  // they filled, then the newest; the documents in between were never kept.
  ASSERT_TRUE(Pump([&] {
    stalled.Read();
    return stalled.got.find(std::to_string(kPushes - 1) + "\",\"flicker\"") != std::string::npos;
  }));
  EXPECT_LT(Count(stalled.got, "event: status"), kPushes / 2);
}

TEST(StatusHttpStart, SaysWhatFailed) {
  platform::SimEventLoop loop;
  FakeContent content;
  StatusHttp first(loop, content), second(loop, content);
  const char* step = "";
  ASSERT_EQ(first.Start("127.0.0.1", 0, &step), 0);
  EXPECT_EQ(second.Start("127.0.0.1", first.port(), &step), EADDRINUSE);
  EXPECT_STREQ(step, "bind");
  EXPECT_EQ(second.Start("not an address", 2080, &step), EINVAL);
  EXPECT_STREQ(step, "address");
  EXPECT_FALSE(second.running());
}

}  // namespace
}  // namespace vorn
