// The floors scripts/bench.sh measures the server against, in the same run:
//   bench_floor timer SECONDS   a bare Qt program with one 10 ms timer
//   bench_floor wake SECONDS    a bare loop waking every 10 ms, without Qt:
//                               what the kernel alone charges for a 10 ms poll
//   bench_floor broadcast PORT  a bare epoll loop on 127.0.0.1:PORT that
//                               sends every chunk read from standard input,
//                               framed as the server frames message 19, to
//                               every connection it has accepted
#include <QCoreApplication>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int Timer(int argc, char** argv, int seconds) {
  QCoreApplication app(argc, argv);
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  QObject::connect(&tick, &QTimer::timeout, [] {});
  tick.start(10);
  QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
  return app.exec();
}

int Wake(int seconds) {
  for (int i = 0; i < seconds * 100; ++i) ::poll(nullptr, 0, 10);
  return 0;
}

int Broadcast(int port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(listener, 128) != 0) {
    std::perror("bench_floor");
    return 1;
  }
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = listener;
  ::epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev);
  ev.data.fd = 0;
  ::epoll_ctl(ep, EPOLL_CTL_ADD, 0, &ev);
  std::vector<int> clients;
  std::array<std::uint8_t, 2004> frame{};
  std::array<epoll_event, 16> ready{};
  for (;;) {
    const int n = ::epoll_wait(ep, ready.data(), static_cast<int>(ready.size()), -1);
    for (int i = 0; i < n; ++i) {
      const int fd = ready[static_cast<std::size_t>(i)].data.fd;
      if (fd == listener) {
        for (int c; (c = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
          ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          clients.push_back(c);
        }
        continue;
      }
      const ssize_t got = ::read(0, frame.data() + 4, 1000);
      if (got <= 0) return 0;
      frame[0] = 0x55;
      frame[1] = static_cast<std::uint8_t>((got + 1) & 0xFF);
      frame[2] = static_cast<std::uint8_t>((got + 1) >> 8);
      frame[3] = 19;
      for (int c : clients) (void)::send(c, frame.data(), static_cast<std::size_t>(got) + 4, MSG_NOSIGNAL);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "timer") == 0) return Timer(argc, argv, std::atoi(argv[2]));
  if (argc == 3 && std::strcmp(argv[1], "wake") == 0) return Wake(std::atoi(argv[2]));
  if (argc == 3 && std::strcmp(argv[1], "broadcast") == 0) return Broadcast(std::atoi(argv[2]));
  std::fprintf(stderr, "usage: bench_floor timer SECONDS | wake SECONDS | broadcast PORT\n");
  return 2;
}
