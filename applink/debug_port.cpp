#include "applink/debug_port.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

#include "platform/event_loop.h"
#include "platform/socket_errors.h"

namespace vorn {

DebugConnection::DebugConnection(platform::EventLoop& loop, DebugListener& listener)
    : platform::AsyncSocket(loop), listener_(listener) {}

bool DebugConnection::SendWhole(const std::uint8_t* frame, std::size_t size) {
  if (!IsOpen()) return false;
  // While older bytes wait, a new frame must queue behind them, or it would land in the middle of
  // a half-sent one.
  if (sendBacklog() > 0) {
    if (kSendBufferSize - sendBacklog() < size) return false;
    Queue(frame, size);
    return true;
  }
  const int taken = Send(frame, static_cast<int>(size));
  if (taken >= 0) {
    // The rest of a frame always fits the empty buffer.
    if (static_cast<std::size_t>(taken) < size) Queue(frame + taken, size - static_cast<std::size_t>(taken));
    return true;
  }
  if (GetLastError() == platform::kWsaEwouldblock) {
    Queue(frame, size);
    return true;
  }
  return false;  // a failed trace send is lost, nothing more
}

void DebugConnection::Queue(const std::uint8_t* bytes, std::size_t size) {
  // The free space may lie in front of the waiting bytes. With 6000 to 16000 in use, a 2004-byte
  // frame would end at 18004, so the 10000 waiting bytes move to the front first; the caller has
  // already checked that the total fits.
  if (sendEnd_ + size > kSendBufferSize) {
    std::memmove(sendBuffer_.data(), sendBuffer_.data() + sendStart_, sendBacklog());
    sendEnd_ -= sendStart_;
    sendStart_ = 0;
  }
  std::memcpy(sendBuffer_.data() + sendEnd_, bytes, size);
  sendEnd_ += size;
}

void DebugConnection::OnSend(int) {
  while (sendBacklog() > 0) {
    const int taken = Send(sendBuffer_.data() + sendStart_, static_cast<int>(sendBacklog()));
    if (taken > 0) {
      sendStart_ += static_cast<std::size_t>(taken);
      continue;
    }
    if (taken < 0 && GetLastError() != platform::kWsaEwouldblock) {
      sendStart_ = sendEnd_ = 0;  // the client is going; its close follows
    }
    // What the socket did not take stays queued from sendStart_ for the next call.
    return;
  }
  sendStart_ = sendEnd_ = 0;
}

void DebugConnection::OnReceive(int error) {
  if (error != 0) return;
  std::uint8_t bytes[debug_frame::kMaxBody];
  const int n = Receive(bytes, sizeof bytes);
  if (n <= 0) return;
  listener_.ClientData(bytes, static_cast<std::size_t>(n));
}

void DebugConnection::OnClose(int) {
  // This clears only the connected flag. The listener keeps owning this object until a later
  // client replaces it, so Close() still runs on a live one.
  listener_.ClientClosed();
  Close();
}

DebugListener::DebugListener(platform::EventLoop& loop, InjectPair inject)
    : platform::AsyncSocket(loop), inject_(std::move(inject)) {}

DebugListener::~DebugListener() = default;

int DebugListener::Start(std::uint16_t port, bool everyAddress) {
  VORN_ASSERT_ON_LOOP_THREAD(loop());
  if (!Create(port, kStream, everyAddress ? std::string() : std::string(kLoopbackAddress))) return GetLastError();
  if (!Listen(kBacklog)) {
    // The code is read before Close(), which could change the last error.
    const int code = GetLastError();
    Close();
    return code;
  }
  return 0;
}

std::uint16_t DebugListener::listeningPort() const {
  std::string address;
  std::uint16_t port = 0;
  return GetSockName(address, port) ? port : 0;
}

void DebugListener::OnAccept(int error) {
  VORN_ASSERT_ON_LOOP_THREAD(loop());
  auto fresh = std::make_unique<DebugConnection>(loop(), *this);
  if (!Accept(*fresh) || error != 0) return;
  // The trace is small frames that someone watches as they come.
  const int one = 1;
  ::setsockopt(fresh->Handle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A later client takes over; it starts with nothing of the earlier one's
  // half-read frame.
  if (connection_) connection_->Close();
  connection_ = std::move(fresh);
  parser_.Reset();
  connected_ = true;
  if (watcher_) watcher_(true);
}

void DebugListener::SendDebugFrame(std::uint8_t type, std::uint16_t size, const std::uint8_t* data) {
  // The size limit keeps the frame within outputFrame_, which holds the 4 header bytes and 2000 of
  // data.
  if (!connected_ || !connection_ || size > debug_frame::kMaxTraceData) return;
  const std::size_t n = BuildDebugFrame(outputFrame_.data(), type, size, data);
  connection_->SendWhole(outputFrame_.data(), n);
}

}  // namespace vorn
