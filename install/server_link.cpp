#include "install/server_link.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <vector>

#include "appcmd/command_codes.h"
#include "install/extension_names.h"
#include "pbx/app_messages.h"

namespace vorn::install {

ServerLink::ServerLink(platform::EventLoop& loop, Events events) : AsyncSocket(loop), events_(std::move(events)) {}

ServerLink::~ServerLink() { Close(); }

bool ServerLink::Open(std::uint16_t port) {
  if (!Create(0, kStream, "127.0.0.1")) return false;
  // The frames are small; with Nagle's algorithm on, one could wait for the acknowledgement of the
  // frame before it.
  const int one = 1;
  ::setsockopt(Handle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return Connect("127.0.0.1", port);
}

void ServerLink::OnConnect(int error) {
  if (events_.connected) events_.connected(error == 0);
}

void ServerLink::OnReceive(int error) {
  std::array<std::uint8_t, 2000> buffer;
  const int n = Receive(buffer.data(), static_cast<int>(buffer.size()));
  if (n <= 0) return;  // a failed read delivers nothing
  const std::uint8_t* data = buffer.data();
  std::size_t left = static_cast<std::size_t>(n);
  // One read may hold several frames or a part of one; rx_ is a member, so a partial frame carries
  // over to the next read. A handler must not destroy this object, because the loop goes on using
  // rx_ after it returns.
  while (left > 0) {
    const std::size_t used = rx_.Feed(data, left);
    data += used;
    left -= used;
    if (rx_.frameComplete()) HandleMessage(rx_.code(), rx_.payload(), rx_.payloadLength());
  }
}

void ServerLink::HandleMessage(std::uint8_t type, const std::uint8_t* payload, std::size_t n) {
  // A message shorter than its type needs is dropped, never read past.
  switch (type) {
    case msg::kQueryReply:
      if (n >= 2 && payload[0] == cmd::kQueryPartyState && events_.queryAnswer)
        events_.queryAnswer(lastQuery_, payload[1]);
      break;
    case msg::kNumbering:
      if (n < 2 * kExtensionCount) break;
      listReceived_ = true;
      if (events_.extensionList) events_.extensionList(payload);
      break;
    case msg::kConfig:
      if (n >= kConfigRecordSize && events_.configRecord) events_.configRecord(payload);
      break;
    case msg::kPartyState:
      if (n >= 2 && events_.stateEvent) events_.stateEvent(payload[0], payload[1]);
      break;
    default:
      break;
  }
}

void ServerLink::SendLogon(const std::string& passwordBytes) {
  const std::size_t len = std::min(passwordBytes.size(), kMaxPasswordBytes);
  std::vector<std::uint8_t> payload;
  payload.push_back(static_cast<std::uint8_t>(len));
  payload.insert(payload.end(), passwordBytes.begin(), passwordBytes.begin() + static_cast<std::ptrdiff_t>(len));
  payload.push_back(0);  // the password's terminator
  SendFrame(cmd::kLogOn, payload.data(), static_cast<std::uint16_t>(payload.size()));
}

void ServerLink::SendCommand(std::uint8_t type, std::initializer_list<std::uint8_t> payload) {
  if (type == cmd::kQueryPartyState && payload.size() > 0) lastQuery_ = *payload.begin();
  SendFrame(type, payload.begin(), static_cast<std::uint16_t>(payload.size()));
}

void ServerLink::SendFrame(std::uint8_t type, const std::uint8_t* payload, std::uint16_t n) {
  // A closed socket or a payload over 128 bytes drops the frame without notice to the caller.
  if (!IsOpen()) return;
  std::array<std::uint8_t, app_frame::kHeaderSize + 128> frame;
  if (n > frame.size() - app_frame::kHeaderSize) return;
  const std::size_t size = BuildAppFrame(frame.data(), type, n, payload);
  Send(frame.data(), static_cast<int>(size));
}

}  // namespace vorn::install
