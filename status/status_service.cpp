/*
 * Ties the HTTP service to the settings and to the server's figures. Start reads address and port,
 * closes the old listener and opens the new one, logging the result; requests then come back
 * through Metrics and Status, which build their text from the sources each time.
 */
#include "status/status_service.h"

#include <cstring>

#include "platform/log.h"
#include "status/metric_list.h"
#include "status/status_document.h"

namespace vorn {

// A missing or an empty address both give the default, so the two compare equal in PlaceChanged.
StatusService::Place StatusService::Read(const Settings& settings) {
  Place p;
  p.address = settings.ReadText(key::kEstado, key::kEndereco, kDefaultStatusAddress, 64);
  if (p.address.empty()) p.address = kDefaultStatusAddress;
  p.port = settings.ReadInt(key::kEstado, key::kPorta, kDefaultStatusPort);
  return p;
}

bool StatusService::PlaceChanged(const Settings& settings) const { return !(Read(settings) == place_); }

void StatusService::Start(const Settings& settings) {
  http_.Stop();
  // Kept even if listening fails below, so PlaceChanged compares with the last attempt and stays
  // false until the settings differ from it.
  place_ = Read(settings);
  const std::string where = "TCP port " + std::to_string(place_.port) + " on " + place_.address;
  if (place_.port == 0) {
    platform::LogInfo("the status page is off ([Estado] Porta=0)");
    return;
  }
  // Checked before the cast to 16 bits, which would turn 65616 into port 80.
  if (place_.port < 0 || place_.port > 0xFFFF) {
    platform::LogWarning("the status page is not available: [Estado] Porta=" + std::to_string(place_.port) +
                         " is no port (1 to 65535, or 0 for none)");
    return;
  }
  const char* step = "";
  const int error = http_.Start(place_.address, static_cast<std::uint16_t>(place_.port), &step);
  if (error != 0) {
    std::string advice;
    // The address step is told apart by its name; the other advice goes by the error number.
    if (std::strcmp(step, "address") == 0)
      advice = " ([Estado] Endereço is no IPv4 or IPv6 address)";
    else if (error == EADDRINUSE)
      advice = " (another program listens there ('ss -ltnp' shows which): stop it, or set [Estado] Porta to a free "
               "port, or to 0 for no status page)";
    else if (error == EADDRNOTAVAIL)
      advice = " (no interface of this machine has that address: correct [Estado] Endereço)";
    else if (error == EACCES)
      advice = " (a port below 1024 needs the CAP_NET_BIND_SERVICE capability: set [Estado] Porta above 1023)";
    platform::LogWarning("the status page is not available: cannot listen on " + where + ": " + step + ": " +
                         std::strerror(error) + advice);
    return;
  }
  const bool v6 = place_.address.find(':') != std::string::npos;
  platform::LogInfo("status page on http://" + (v6 ? "[" + place_.address + "]" : place_.address) + ":" +
                    std::to_string(http_.port()) + "/ (metrics on /metrics)");
}

std::string StatusService::Metrics() { return MetricsText(sources_); }

std::string StatusService::Status(std::string* changeKey) { return StatusDocument(sources_, changeKey); }

}  // namespace vorn
