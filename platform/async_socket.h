#pragma once
#include <cstdint>
#include <string>

#include "platform/event_loop.h"

namespace vorn::platform {

constexpr int kSocketError = -1;

// A non-blocking socket whose notifications arrive on the loop thread, with
// the semantics the server relies on:
//  - a read (or accept) notification is armed again only by a Receive (or
//    Accept) call, so a handler that does not read leaves the data waiting
//    and a full connection table leaves requests in the listener's backlog;
//  - the peer closing the stream is reported once through OnClose, after the
//    data it sent has been read;
//  - a write notification follows a Send that would have blocked, once the
//    socket can take bytes again;
//  - failures carry Windows socket error numbers (socket_errors.h).
class AsyncSocket {
 public:
  enum Type { kStream, kDatagram };

  explicit AsyncSocket(EventLoop& loop);
  virtual ~AsyncSocket();
  AsyncSocket(const AsyncSocket&) = delete;
  AsyncSocket& operator=(const AsyncSocket&) = delete;

  // Creates the socket and binds it to `port` on every local IPv4 address,
  // or on `address`: dotted IPv4, IPv6 ("::1", "[::1]"; "::" is every
  // address, IPv4 ones included) or a host name such as "localhost" (looked
  // up now, its IPv4 address preferred; a name not found fails with
  // kWsaHostNotFound).
  bool Create(std::uint16_t port = 0, Type type = kStream, const std::string& address = {});
  bool Listen(int backlog);
  // Accepts one pending connection into `peer`, which must not be open.
  bool Accept(AsyncSocket& peer);
  // Starts connecting to a numeric IPv4 or IPv6 address; OnConnect reports
  // the end. Returns false only when the
  // attempt failed at once.
  bool Connect(const std::string& address, std::uint16_t port);

  int Receive(void* buffer, int length);
  int Send(const void* buffer, int length);
  int ReceiveFrom(void* buffer, int length, std::string& address, std::uint16_t& port);
  int SendTo(const void* buffer, int length, std::uint16_t port, const std::string& address);

  bool GetPeerName(std::string& address, std::uint16_t& port) const;
  bool GetSockName(std::string& address, std::uint16_t& port) const;
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  int Handle() const { return fd_; }

  // Windows socket error number of the last failed call on this thread.
  static int GetLastError();
  // The same failure as Linux words it ("Address already in use"), for the
  // log.
  static const std::string& LastErrorReason();

 protected:
  virtual void OnReceive(int error) {}
  virtual void OnSend(int error) {}
  virtual void OnAccept(int error) {}
  virtual void OnConnect(int error) {}
  virtual void OnClose(int error) {}

  EventLoop& loop() { return loop_; }

 private:
  void Attach(int fd);
  void UpdateWatch();
  void OnReady(unsigned ready);
  void Dispatch(unsigned ready);
  static int Fail(int err);

  EventLoop& loop_;
  int fd_ = -1;
  Type type_ = kStream;
  FdWatch watch_ = 0;
  bool listening_ = false;
  bool connecting_ = false;
  bool readArmed_ = false;
  bool writeArmed_ = false;
  bool closeReported_ = false;
  unsigned watchedEvents_ = 0;  // what the loop was last told to watch
  bool* handling_ = nullptr;     // set while a notification's handler runs
  TimerHandle rearmTimer_ = 0;
  static constexpr std::uint32_t kAcceptRetryMs = 100;
};

}  // namespace vorn::platform
