// vornlocate: finds the servers on the network segment through their UDP
// locator, or follows one server's debug trace.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "applink/app_frame.h"
#include "applink/debug_frame.h"
#include "applink/locator_frame.h"
#include "tools/trace_capture.h"

namespace {

const char* kUsage =
    "usage: vornlocate [--port N] [--address A] [--wait MS]\n"
    "       vornlocate --trace HOST [PORT] [--debug-port N] [--pcapng FILE|-]\n"
    "  Without --trace: sends the locator request to UDP port N (default 2001,\n"
    "  the application port + 1) at address A (default 255.255.255.255) and\n"
    "  lists every server that answers within MS milliseconds (default 1000).\n"
    "  With --trace: connects to HOST's debug port (default 13) and prints every\n"
    "  frame: '<-' what came from the PBX, '->' what the server sent to it.\n"
    "  With --pcapng it writes them instead as a pcapng capture of the link into\n"
    "  FILE, or to standard output with '-' (vornlocate --trace HOST --pcapng - |\n"
    "  wireshark -k -i - shows it live).\n";

// Returns the exit code: 0 when at least one server answered, 1 when none did or a socket call
// failed, 2 for a malformed address.
int Locate(const std::string& address, int port, int waitMs) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return std::perror("socket"), 1;
  // Without SO_BROADCAST the system refuses to send to the default address 255.255.255.255.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) {
    std::fprintf(stderr, "vornlocate: not an IPv4 address: %s\n", address.c_str());
    return 2;
  }
  // The request is the same byte sequence as the answer, which is why kAnswer is both sent here
  // and compared with below.
  if (::sendto(fd, vorn::locator_frame::kAnswer, sizeof vorn::locator_frame::kAnswer, 0,
               reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
    return std::perror("sendto"), 1;
  // The end is fixed once. The loop goes on after an answer, since further servers may follow, and
  // stray datagrams do not prolong it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  int found = 0;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    std::uint8_t buf[64];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    // The length is compared first, so memcmp looks only at bytes that were received. A failed
    // receive gives -1, which differs from the size too.
    if (n != sizeof vorn::locator_frame::kAnswer ||
        std::memcmp(buf, vorn::locator_frame::kAnswer, sizeof vorn::locator_frame::kAnswer) != 0)
      continue;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    // A server answers from its locator port, one above the application port: an answer from 2001
    // is listed as 2000.
    std::printf("%s application port %d\n", text, ntohs(from.sin_port) - 1);
    ++found;
  }
  ::close(fd);
  if (found == 0) std::fprintf(stderr, "vornlocate: no server answered\n");
  return found > 0 ? 0 : 1;
}

// The wall clock, because the packets of a capture carry the time of day. The result is in
// microseconds: 2 s and 5000 ns give 2000005.
std::int64_t WallMicros() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int Trace(const std::string& host, int port, const std::string& pcapng) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return std::perror("socket"), 1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1) {
    std::fprintf(stderr, "vornlocate: not an IPv4 address: %s\n", host.c_str());
    return 2;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return std::perror("connect"), 1;
  // Opened only after the connection stands, so a host that cannot be reached does not empty an
  // existing capture file.
  std::FILE* file = nullptr;
  if (pcapng == "-") {
    file = stdout;
  } else if (!pcapng.empty() && !(file = std::fopen(pcapng.c_str(), "wb"))) {
    std::perror(pcapng.c_str());
    return 1;
  }
  std::unique_ptr<vorn::StreamingCapture> capture;
  if (file) capture = std::make_unique<vorn::StreamingCapture>(file, "vornlocate, the debug trace of " + host);
  vorn::FrameReceiver rx(vorn::FrameReceiver::Accept::kMessages);
  std::uint8_t buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    const std::uint8_t* data = buf;
    std::size_t left = static_cast<std::size_t>(n);
    // TCP keeps no frame borders: one read may hold several frames or a part of one. Feed tells
    // how many bytes it used, the rest is fed again, and `rx` lives outside the loops so that a
    // frame may continue in the next read.
    while (left > 0) {
      const std::size_t used = rx.Feed(data, left);
      data += used;
      left -= used;
      if (!rx.frameComplete()) continue;
      if (capture) {
        vorn::capture::PacketView p;
        // A record that Convert refuses is left out without an error, as && then never reaches
        // Write; only a failed write ends the trace.
        if (vorn::TraceCapture::Convert(rx.code(), rx.payload(), rx.payloadLength(), WallMicros(), p) &&
            !capture->Write(p)) {
          std::fprintf(stderr, "vornlocate: writing the capture failed\n");
          ::close(fd);
          return 1;
        }
        continue;
      }
      const char* arrow = rx.code() == vorn::debug_frame::kFromPbx ? "<-" : rx.code() == vorn::debug_frame::kToPbx ? "->" : "??";
      std::printf("%s", arrow);
      for (std::size_t i = 0; i < rx.payloadLength(); ++i) std::printf(" %02X", rx.payload()[i]);
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  ::close(fd);
  // Standard output was not opened here, so it is not closed here.
  if (file && file != stdout) std::fclose(file);
  std::fprintf(stderr, "vornlocate: the server closed the debug port\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string address = "255.255.255.255";
  std::string traceHost;
  int port = 2001;
  int debugPort = 13;
  int waitMs = 1000;
  std::string pcapng;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that needs a value but stands last fails its test and falls through to the usage
    // branch, with code 2.
    const bool hasValue = i + 1 < argc;
    if (a == "--port" && hasValue) port = std::atoi(argv[++i]);
    else if (a == "--address" && hasValue) address = argv[++i];
    else if (a == "--wait" && hasValue) waitMs = std::atoi(argv[++i]);
    else if (a == "--trace" && hasValue) {
      // Only a word beginning with a digit is taken as the port, so an option after the host is
      // left for the next turn. Of this port and --debug-port, the one given last counts.
      traceHost = argv[++i];
      // The debug port may follow the host.
      if (i + 1 < argc && argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9') debugPort = std::atoi(argv[++i]);
    } else if (a == "--pcapng" && hasValue) pcapng = argv[++i];
    else if (a == "--debug-port" && hasValue) debugPort = std::atoi(argv[++i]);
    else {
      std::fputs(kUsage, a == "--help" || a == "-h" ? stdout : stderr);
      return a == "--help" || a == "-h" ? 0 : 2;
    }
  }
  // atoi gives 0 for text that is no number, so the lower bound also catches '--port abc'.
  if (port < 1 || port > 65535 || debugPort < 1 || debugPort > 65535) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // A capture is made of traced frames, so it needs a host to trace.
  if (!pcapng.empty() && traceHost.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  return traceHost.empty() ? Locate(address, port, waitMs) : Trace(traceHost, debugPort, pcapng);
}
