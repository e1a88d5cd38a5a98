#include "platform/async_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/socket_errors.h"

namespace vorn::platform {

namespace {
thread_local int tLastError = 0;
thread_local std::string tLastReason;

// An address as the settings or a caller give it: empty for every IPv4
// address, dotted IPv4, IPv6 (bare or in brackets; "::" takes IPv4 peers as
// well), or, where names are allowed, a host name, whose IPv4 address is
// preferred since the applications of this system speak IPv4. The error is
// an errno, or kHostNotFound with the resolver's text in `reason`.
constexpr int kHostNotFound = -1;

bool ResolveAddress(const std::string& text, std::uint16_t port, int socktype, bool allowNames, sockaddr_storage& out,
                    socklen_t& length, int& error, std::string& reason) {
  out = {};
  if (text.empty()) {
    auto& sa = reinterpret_cast<sockaddr_in&>(out);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    length = sizeof sa;
    return true;
  }
  std::string host = text;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = socktype;
  hints.ai_flags = AI_NUMERICSERV | (allowNames ? 0 : AI_NUMERICHOST);
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    error = rc == EAI_SYSTEM ? errno : allowNames ? kHostNotFound : EINVAL;
    reason = rc == EAI_SYSTEM ? std::strerror(errno) : allowNames ? ::gai_strerror(rc) : std::strerror(EINVAL);
    return false;
  }
  const addrinfo* pick = found;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      pick = a;
      break;
    }
  }
  std::memcpy(&out, pick->ai_addr, pick->ai_addrlen);
  length = pick->ai_addrlen;
  ::freeaddrinfo(found);
  return true;
}

// Dotted IPv4 for an IPv4 peer, also one that reached an IPv6 socket.
std::string AddressText(const sockaddr_storage& ss) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET6) {
    const auto& sa = reinterpret_cast<const sockaddr_in6&>(ss);
    if (IN6_IS_ADDR_V4MAPPED(&sa.sin6_addr)) {
      ::inet_ntop(AF_INET, &sa.sin6_addr.s6_addr[12], buf, sizeof buf);
    } else {
      ::inet_ntop(AF_INET6, &sa.sin6_addr, buf, sizeof buf);
    }
    return buf;
  }
  ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(ss).sin_addr, buf, sizeof buf);
  return buf;
}

std::uint16_t PortOf(const sockaddr_storage& ss) {
  return ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(ss).sin6_port
                                        : reinterpret_cast<const sockaddr_in&>(ss).sin_port);
}
}  // namespace

AsyncSocket::AsyncSocket(EventLoop& loop) : loop_(loop) {}

AsyncSocket::~AsyncSocket() {
  // Released by its own notification's handler: OnReady must not touch it.
  if (handling_ != nullptr) *handling_ = true;
  handling_ = nullptr;
  Close();
}

int AsyncSocket::GetLastError() { return tLastError; }

const std::string& AsyncSocket::LastErrorReason() { return tLastReason; }

int AsyncSocket::Fail(int err) {
  tLastError = WinsockErrorFromErrno(err);
  tLastReason = std::strerror(err);
  return kSocketError;
}

void AsyncSocket::Attach(int fd) {
  fd_ = fd;
  closeReported_ = false;
  readArmed_ = true;
  writeArmed_ = false;
  watchedEvents_ = kFdRead;
  watch_ = loop_.WatchFd(fd_, kFdRead, [this](unsigned ready) { OnReady(ready); });
}

void AsyncSocket::UpdateWatch() {
  // A notification is handled with its re-arm pending (OnReady): what the
  // handler asks for is applied once, when it returns, and a socket that was
  // read and stays armed costs the loop nothing.
  if (watch_ == 0 || handling_ != nullptr) return;
  const unsigned events = (readArmed_ ? kFdRead : 0u) | (writeArmed_ ? kFdWrite : 0u);
  if (events == watchedEvents_) return;
  watchedEvents_ = events;
  loop_.SetFdEvents(watch_, events);
}

bool AsyncSocket::Create(std::uint16_t port, Type type, const std::string& address) {
  if (fd_ >= 0) {
    Fail(EISCONN);
    return false;
  }
  type_ = type;
  const int socktype = type == kStream ? SOCK_STREAM : SOCK_DGRAM;
  sockaddr_storage sa{};
  socklen_t length = 0;
  int resolveError = 0;
  std::string reason;
  if (!ResolveAddress(address, port, socktype, true, sa, length, resolveError, reason)) {
    if (resolveError == kHostNotFound) {
      tLastError = kWsaHostNotFound;
      tLastReason = reason;
    } else {
      Fail(resolveError);
    }
    return false;
  }
  const int fd = ::socket(sa.ss_family, socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    Fail(errno);
    return false;
  }
  if (type == kStream) {
    // Windows lets a listener bind while old connections of its port linger
    // in TIME_WAIT; Linux needs this option for that (and still refuses a
    // second listener on the port).
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  if (sa.ss_family == AF_INET6) {
    // "::" is every address, IPv4 ones included; any other IPv6 address is
    // that address alone.
    const auto& sa6 = reinterpret_cast<const sockaddr_in6&>(sa);
    const int v6only = IN6_IS_ADDR_UNSPECIFIED(&sa6.sin6_addr) ? 0 : 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), length) != 0) {
    const int err = errno;
    ::close(fd);
    Fail(err);
    return false;
  }
  Attach(fd);
  return true;
}

bool AsyncSocket::Listen(int backlog) {
  if (fd_ < 0) {
    Fail(EBADF);
    return false;
  }
  if (::listen(fd_, backlog) != 0) {
    Fail(errno);
    return false;
  }
  listening_ = true;
  readArmed_ = true;
  UpdateWatch();
  return true;
}

bool AsyncSocket::Accept(AsyncSocket& peer) {
  if (fd_ < 0 || !listening_) {
    Fail(EINVAL);
    return false;
  }
  readArmed_ = true;  // the next pending connection is notified again
  UpdateWatch();
  if (peer.IsOpen()) {
    Fail(EISCONN);
    return false;
  }
  const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
      // The request stays in the backlog and the listener stays readable:
      // announcing it again at once would spin until descriptors free up.
      readArmed_ = false;
      UpdateWatch();
      if (!rearmTimer_) {
        rearmTimer_ = loop_.SetTimer(kAcceptRetryMs, [this] {
          loop_.KillTimer(rearmTimer_);
          rearmTimer_ = 0;
          readArmed_ = true;
          UpdateWatch();
        });
      }
    }
    Fail(err);
    return false;
  }
  // Events are small frames that applications wait for; do not let them sit
  // in the send buffer waiting for more.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  peer.type_ = kStream;
  peer.Attach(fd);
  return true;
}

bool AsyncSocket::Connect(const std::string& address, std::uint16_t port) {
  sockaddr_storage sa{};
  socklen_t length = 0;
  int error = 0;
  std::string reason;
  if (!ResolveAddress(address, port, SOCK_STREAM, false, sa, length, error, reason)) {
    Fail(error);
    return false;
  }
  if (fd_ < 0 && !Create(0, kStream, sa.ss_family == AF_INET6 ? "::" : "")) return false;
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), length) == 0) {
    connecting_ = true;  // reported through OnConnect like a pending one
    writeArmed_ = true;
    UpdateWatch();
    return true;
  }
  if (errno != EINPROGRESS) {
    Fail(errno);
    return false;
  }
  connecting_ = true;
  writeArmed_ = true;
  UpdateWatch();
  return true;
}

int AsyncSocket::Receive(void* buffer, int length) {
  if (fd_ < 0) return Fail(EBADF);
  const ssize_t n = ::recv(fd_, buffer, static_cast<std::size_t>(length), 0);
  const int err = errno;
  readArmed_ = true;
  UpdateWatch();
  if (n < 0) return Fail(err);
  return static_cast<int>(n);
}

int AsyncSocket::Send(const void* buffer, int length) {
  if (fd_ < 0) return Fail(EBADF);
  const ssize_t n = ::send(fd_, buffer, static_cast<std::size_t>(length), MSG_NOSIGNAL);
  if (n < 0) {
    const int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      writeArmed_ = true;
      UpdateWatch();
    }
    return Fail(err);
  }
  if (n < length) {
    writeArmed_ = true;  // tell the owner when the rest can go
    UpdateWatch();
  }
  return static_cast<int>(n);
}

int AsyncSocket::ReceiveFrom(void* buffer, int length, std::string& address, std::uint16_t& port) {
  if (fd_ < 0) return Fail(EBADF);
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  const ssize_t n = ::recvfrom(fd_, buffer, static_cast<std::size_t>(length), 0, reinterpret_cast<sockaddr*>(&sa), &len);
  const int err = errno;
  readArmed_ = true;
  UpdateWatch();
  if (n < 0) return Fail(err);
  address = AddressText(sa);
  port = PortOf(sa);
  return static_cast<int>(n);
}

int AsyncSocket::SendTo(const void* buffer, int length, std::uint16_t port, const std::string& address) {
  if (fd_ < 0) return Fail(EBADF);
  sockaddr_storage sa{};
  socklen_t len = 0;
  int error = 0;
  std::string reason;
  if (!ResolveAddress(address, port, SOCK_DGRAM, false, sa, len, error, reason)) return Fail(error);
  const ssize_t n =
      ::sendto(fd_, buffer, static_cast<std::size_t>(length), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), len);
  if (n < 0) return Fail(errno);
  return static_cast<int>(n);
}

bool AsyncSocket::GetPeerName(std::string& address, std::uint16_t& port) const {
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  if (fd_ < 0 || ::getpeername(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    Fail(fd_ < 0 ? EBADF : errno);
    return false;
  }
  address = AddressText(sa);
  port = PortOf(sa);
  return true;
}

bool AsyncSocket::GetSockName(std::string& address, std::uint16_t& port) const {
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    Fail(fd_ < 0 ? EBADF : errno);
    return false;
  }
  address = AddressText(sa);
  port = PortOf(sa);
  return true;
}

void AsyncSocket::Close() {
  if (rearmTimer_) {
    loop_.KillTimer(rearmTimer_);
    rearmTimer_ = 0;
  }
  if (watch_ != 0) {
    loop_.UnwatchFd(watch_);
    watch_ = 0;
  }
  watchedEvents_ = 0;
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  listening_ = connecting_ = readArmed_ = writeArmed_ = false;
}

void AsyncSocket::OnReady(unsigned ready) {
  if (fd_ < 0) return;
  // The notification disarms what it reports; the handler re-arms by reading
  // (or sending), and only the difference reaches the loop afterwards.
  bool destroyed = false;
  handling_ = &destroyed;
  Dispatch(ready);
  if (destroyed) return;  // released by the handler
  handling_ = nullptr;
  UpdateWatch();
}

void AsyncSocket::Dispatch(unsigned ready) {
  if ((ready & kFdWrite) && writeArmed_) {
    writeArmed_ = false;
    if (connecting_) {
      connecting_ = false;
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
      readArmed_ = err == 0;
      OnConnect(err ? WinsockErrorFromErrno(err) : 0);
    } else {
      OnSend(0);
    }
    return;  // the notification may have released this object
  }
  if (!(ready & kFdRead) || !readArmed_) return;
  readArmed_ = false;
  if (listening_ || type_ == kDatagram) {
    if (listening_)
      OnAccept(0);
    else
      OnReceive(0);
    return;
  }
  char probe;
  const ssize_t n = ::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) {
    OnReceive(0);
  } else if (n == 0) {
    if (!closeReported_) {
      closeReported_ = true;
      OnClose(0);
    }
  } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
    readArmed_ = true;
  } else if (!closeReported_) {
    closeReported_ = true;
    OnClose(WinsockErrorFromErrno(errno));
  }
}

}  // namespace vorn::platform
