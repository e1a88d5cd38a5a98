#pragma once
#include <cstdint>
#include <string>

#include "pbx/settings.h"
#include "platform/event_loop.h"
#include "status/status_http.h"
#include "status/status_sources.h"

namespace vorn {

// What the server is doing, at a glance, over HTTP: the metrics, the live
// status page and its document (StatusHttp), read from the core's own
// counters and figures as each request comes. [Estado] "Endereço" (default
// 127.0.0.1) and "Porta" (default 2080; 0 turns it off) say where. GUI
// thread only.
class StatusService final : private StatusContent {
 public:
  StatusService(platform::EventLoop& loop, const StatusSources& sources) : sources_(sources), http_(loop, *this) {}

  // Reads the two keys and listens there; a port that cannot be had is
  // logged (the server runs on without the page), as is where it listens.
  void Start(const Settings& settings);
  void Stop() { http_.Stop(); }
  // The key pair differs from what the service was started with.
  bool PlaceChanged(const Settings& settings) const;

  // Something the page shows may have changed.
  void Changed() { http_.Changed(); }

  StatusHttp& http() { return http_; }
  const StatusSources& sources() const { return sources_; }

 private:
  struct Place {
    std::string address;
    int port = 0;
    bool operator==(const Place&) const = default;
  };
  static Place Read(const Settings& settings);
  std::string Metrics() override;
  std::string Status(std::string* changeKey) override;

  StatusSources sources_;
  StatusHttp http_;
  Place place_;
};

}  // namespace vorn
