// The floors scripts/bench.sh measures the server against, in the same run:
//   bench_floor relay DEVICE PORT
//                               the relay floor: a bare epoll loop that reads
//                               the PBX simulator's pseudo-terminal DEVICE,
//                               cuts it into frames, checks each FCS and
//                               answers 0xFF (0xFE for a bad one), and sends
//                               every PBX message 2 as message 19 to every
//                               connection accepted on 127.0.0.1:PORT: what
//                               the server must do for an event, and nothing
//                               else
//   bench_floor deadlines SECONDS MS[@FIRST]...
//                               a bare Qt program with one timer of each
//                               period given (its first run FIRST ms after
//                               the start, else one period): a loop that
//                               wakes only at its deadlines
#include <QCoreApplication>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct Deadline {
  int periodMs;
  int firstMs;
};

int Deadlines(int argc, char** argv, int seconds, const std::vector<Deadline>& deadlines) {
  QCoreApplication app(argc, argv);
  std::vector<std::unique_ptr<QTimer>> timers;
  for (const Deadline& d : deadlines) {
    auto t = std::make_unique<QTimer>();
    t->setTimerType(Qt::PreciseTimer);
    QObject::connect(t.get(), &QTimer::timeout, [] {});
    QTimer* timer = t.get();
    QTimer::singleShot(d.firstMs, Qt::PreciseTimer, &app, [timer, d] { timer->start(d.periodMs); });
    timers.push_back(std::move(t));
  }
  QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
  return app.exec();
}

// A listening socket on 127.0.0.1:port, or -1.
int Listen(int port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(listener, 128) != 0) {
    std::perror("bench_floor");
    return -1;
  }
  return listener;
}

void Watch(int ep, int fd) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
}

void AcceptAll(int listener, std::vector<int>& clients) {
  const int one = 1;
  for (int c; (c = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    clients.push_back(c);
  }
}

// CRC-16/X-25 without the final XOR, one byte: a good frame ends at 0xF0B8.
std::uint16_t CrcStep(std::uint16_t crc, std::uint8_t b) {
  crc ^= b;
  for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
  return crc;
}

int Relay(const char* device, int port) {
  const int pty = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  termios tio{};
  if (pty < 0 || ::tcgetattr(pty, &tio) != 0) {
    std::perror("bench_floor relay");
    return 1;
  }
  ::cfmakeraw(&tio);
  ::tcsetattr(pty, TCSANOW, &tio);
  const int listener = Listen(port);
  if (listener < 0) return 1;
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  Watch(ep, listener);
  Watch(ep, pty);
  std::puts("listening");
  std::fflush(stdout);
  std::vector<int> clients;
  // The frame being cut: 0x7E, header, length (2), payload, FCS (2).
  std::array<std::uint8_t, 4 + 1505 + 2> frame{};
  std::size_t have = 0, need = 0;
  std::uint16_t crc = 0xFFFF;
  std::array<std::uint8_t, 4 + 2000> out{};
  std::array<std::uint8_t, 1000> in{};
  std::array<epoll_event, 16> ready{};
  for (;;) {
    const int n = ::epoll_wait(ep, ready.data(), static_cast<int>(ready.size()), -1);
    for (int i = 0; i < n; ++i) {
      if (ready[static_cast<std::size_t>(i)].data.fd == listener) {
        AcceptAll(listener, clients);
        continue;
      }
      const ssize_t got = ::read(pty, in.data(), in.size());
      if (got == 0 || (got < 0 && errno != EAGAIN)) return 0;
      for (ssize_t k = 0; k < got; ++k) {
        const std::uint8_t b = in[static_cast<std::size_t>(k)];
        if (have == 0) {
          if (b != 0x7E) continue;  // acknowledgements and noise between frames
          frame[have++] = b;
          crc = 0xFFFF;
          continue;
        }
        frame[have++] = b;
        crc = CrcStep(crc, b);
        if (have == 4) {
          const std::size_t len = frame[2] | (frame[3] << 8);
          if (len == 0 || len > 1505) {
            have = 0;
            continue;
          }
          need = 4 + len + 2;
        }
        if (have < 4 || have < need) continue;
        const bool good = crc == 0xF0B8;
        const std::uint8_t answer = good ? 0xFF : 0xFE;
        [[maybe_unused]] const ssize_t wrote = ::write(pty, &answer, 1);
        const std::size_t len = need - 6;
        if (good && frame[4] == 2 && len <= 2001) {
          out[0] = 0x55;
          out[1] = static_cast<std::uint8_t>(len & 0xFF);  // 1 + (len - 1) data bytes
          out[2] = static_cast<std::uint8_t>(len >> 8);
          out[3] = 19;
          std::memcpy(out.data() + 4, frame.data() + 5, len - 1);
          // A connection gone is dropped, as the server drops it.
          for (std::size_t c = 0; c < clients.size();) {
            if (::send(clients[c], out.data(), 3 + len, MSG_NOSIGNAL) < 0 && errno != EAGAIN) {
              ::close(clients[c]);
              clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(c));
              continue;
            }
            ++c;
          }
        }
        have = 0;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "relay") == 0) return Relay(argv[2], std::atoi(argv[3]));
  if (argc >= 4 && std::strcmp(argv[1], "deadlines") == 0) {
    std::vector<Deadline> deadlines;
    for (int i = 3; i < argc; ++i) {
      const int period = std::atoi(argv[i]);
      const char* at = std::strchr(argv[i], '@');
      deadlines.push_back({period, at ? std::atoi(at + 1) : period});
    }
    int qtArgc = 1;
    return Deadlines(qtArgc, argv, std::atoi(argv[2]), deadlines);
  }
  std::fprintf(stderr,
               "usage: bench_floor relay DEVICE PORT | deadlines SECONDS MS[@FIRST]...\n");
  return 2;
}
