#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "applink/debug_frame.h"
#include "platform/async_socket.h"

namespace vorn {

class DebugListener;

// The one accepted debug client. Trace frames go out whole or not at all:
// what the socket does not take at once waits here, and a frame that does
// not fit behind what waits is dropped, so a slow client never blocks the
// GUI thread and never sees half a frame.
class DebugConnection final : public platform::AsyncSocket {
 public:
  static constexpr std::size_t kSendBufferSize = 16384;

  DebugConnection(platform::EventLoop& loop, DebugListener& listener);

  // False when the frame was dropped.
  bool SendWhole(const std::uint8_t* frame, std::size_t size);
  std::size_t sendBacklog() const { return sendEnd_ - sendStart_; }

 private:
  void OnReceive(int error) override;
  void OnSend(int error) override;
  void OnClose(int error) override;
  void Queue(const std::uint8_t* bytes, std::size_t size);

  DebugListener& listener_;
  std::array<std::uint8_t, kSendBufferSize> sendBuffer_;
  std::size_t sendStart_ = 0;
  std::size_t sendEnd_ = 0;
};

// The debug port: one diagnostic client at a time (a new one replaces the
// old) watches the traffic with the PBX and may inject the PBX command
// [0x06, a, b]. It lets whoever reaches it steer the PBX and read its code,
// so it listens on the loopback address unless told otherwise.
//
// GUI thread only.
class DebugListener final : public platform::AsyncSocket, private DebugFrameParser::Handler {
 public:
  static constexpr int kBacklog = 5;
  using InjectPair = std::function<void(std::uint16_t a, std::uint16_t b)>;

  DebugListener(platform::EventLoop& loop, InjectPair inject);
  ~DebugListener() override;

  static constexpr const char* kLoopbackAddress = "127.0.0.1";

  // Listens on `port`, on the loopback address or, with everyAddress, on
  // every local address. 0, or the Windows socket error number of the step
  // that failed.
  int Start(std::uint16_t port, bool everyAddress);
  std::uint16_t listeningPort() const;

  // A client is connected.
  bool connected() const { return connected_; }
  // Hears each client that comes (true) or goes (false).
  void SetClientWatcher(std::function<void(bool connected)> watcher) { watcher_ = std::move(watcher); }
  // One trace frame to the client, when one is connected; frames with more
  // than 2000 data bytes are not sent.
  void SendDebugFrame(std::uint8_t type, std::uint16_t size, const std::uint8_t* data);

  const DebugFrameParser& parser() const { return parser_; }

 private:
  friend class DebugConnection;

  void OnAccept(int error) override;
  void OnInjectPair(std::uint16_t a, std::uint16_t b) override { inject_(a, b); }
  void ClientData(const std::uint8_t* bytes, std::size_t n) { parser_.Feed(bytes, n, *this); }
  void ClientClosed() {
    connected_ = false;
    if (watcher_) watcher_(false);
  }

  InjectPair inject_;
  std::function<void(bool)> watcher_;
  std::unique_ptr<DebugConnection> connection_;
  bool connected_ = false;
  DebugFrameParser parser_;
  std::array<std::uint8_t, 4 + debug_frame::kMaxTraceData> outputFrame_;
};

}  // namespace vorn
