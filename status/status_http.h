#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "platform/event_loop.h"

struct MHD_Connection;
struct MHD_Daemon;

namespace vorn {

// What the HTTP service serves; the server's core behind it.
class StatusContent {
 public:
  virtual ~StatusContent() = default;
  // /metrics, the Prometheus text format.
  virtual std::string Metrics() = 0;
  // /status.json; `changeKey` as StatusDocument gives it.
  virtual std::string Status(std::string* changeKey) = 0;
};

// The status service over HTTP, read-only: GET (and HEAD) of
//   /             the status page (status/page/, compiled in), with its
//   /status.js    script and
//   /status.css   style: nothing from outside the server;
//   /status.json  the status document;
//   /events       the same document as Server-Sent Events, whenever it
//                 changes (at most every kPushDelayMs), a comment every
//                 kKeepAliveMs in between;
//   /metrics      the metrics.
// Anything else is 404, any other method 405.
//
// The HTTP is libmicrohttpd's, run inside the server's loop: its epoll
// descriptor is one more descriptor watch, and its next time-out a timer
// armed for just that moment after every run, so an idle service costs no
// wake-up. The library never blocks, keeps at most kConnectionLimit
// connections and closes one that makes no progress for
// kConnectionTimeoutS (a client that stopped reading; that clock is the
// library's own). A live page that reads slowly is never queued more than
// the document it is reading and the newest one after it: a slow or
// stalled client costs one document of memory, never a wait. A new
// document goes to kWakeSlice pages per turn of the loop, so however many
// pages are open, the PBX link and the applications are served in between.
// GUI thread only.
class StatusHttp {
 public:
  static constexpr std::uint32_t kPushDelayMs = 100;
  static constexpr std::uint32_t kKeepAliveMs = 15000;
  static constexpr unsigned kConnectionTimeoutS = 10;
  static constexpr unsigned kConnectionLimit = 256;
  // Live pages given a new document in one turn of the loop: few, so that
  // an event from the PBX waits behind a few pages' writes at most (16 a
  // turn put about 1 ms on the broadcast's p99 with 200 pages open).
  static constexpr int kWakeSlice = 4;

  StatusHttp(platform::EventLoop& loop, StatusContent& content);
  ~StatusHttp();
  StatusHttp(const StatusHttp&) = delete;
  StatusHttp& operator=(const StatusHttp&) = delete;

  // Listens on `address` (IPv4 or IPv6 text) and `port` (0: any free one).
  // 0 when it does; else the errno of the step that failed, named in
  // `step` ("socket", "bind", "listen", "start").
  int Start(const std::string& address, std::uint16_t port, const char** step);
  // Closes every connection and the listener.
  void Stop();
  bool running() const { return daemon_ != nullptr; }
  std::uint16_t port() const { return port_; }

  // The status may have changed: the live pages get the new document
  // shortly, if it differs from the last one they got.
  void Changed();
  int livePages() const { return static_cast<int>(live_.size()); }

 private:
  struct Live;
  friend struct StatusHttpCallbacks;
  // A request's answer is queued; false to close the connection.
  bool Serve(MHD_Connection* connection, const std::string& url, const std::string& method);
  bool OpenLive(MHD_Connection* connection);
  void LiveEnded(Live* live);
  // A new document (or, `keepAlive`, a comment when nothing changed) for
  // every live page; a page still reading an older one gets the newest
  // when it is through.
  void Push(bool keepAlive);
  // Resumes the next slice of the pages with something new; the rest in
  // later turns of the loop.
  void WakeSome();
  void Run();
  void ArmTimeout();

  platform::EventLoop& loop_;
  StatusContent& content_;
  MHD_Daemon* daemon_ = nullptr;
  std::uint16_t port_ = 0;
  platform::FdWatch watch_ = 0;
  platform::TimerHandle timeoutTimer_ = 0;
  platform::TimerHandle pushTimer_ = 0;
  platform::TimerHandle keepAliveTimer_ = 0;
  bool runPosted_ = false;
  bool wakePosted_ = false;
  std::deque<Live*> waking_;
  std::map<Live*, std::unique_ptr<Live>> live_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace vorn
