#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace vorn::gateway {

// What the gateway is told: section [Gateway] of its settings file
// (vorngate.ini in the settings folder, or the file --settings names), then
// the command line over it.
struct GatewaySettings {
  std::string listen = "127.0.0.1";  // Listen: an address of this machine
  int port = 2081;                   // Port
  std::string server = "127.0.0.1";  // Server: where vorn53 listens
  int serverPort = 2000;             // ServerPort
  std::string certificate;           // Certificate: PEM file; with Key, the gateway speaks TLS
  std::string key;                   // Key: PEM file of the certificate's private key
  // Origins: the pages (scheme://host[:port]) that may use the gateway,
  // separated by blanks or commas.
  std::vector<std::string> origins;
  std::string web;  // Web: the folder whose pages the gateway serves
  // QueueLimit: bytes waiting for one browser before it is closed as too slow.
  std::size_t queueLimit = 1u << 20;
  int maxClients = 32;  // Clients: browsers at once (each is one application of the server)

  bool tls() const { return !certificate.empty() || !key.empty(); }
};

// Reads the file's [Gateway] section over the defaults; a value that is no
// good leaves the default and adds a line to `problems`.
GatewaySettings ReadGatewaySettings(const std::string& file, std::vector<std::string>& problems);

// Why the gateway must not listen as set ("" when it may): an address
// other than this machine's loopback reaches other machines, so it needs
// TLS and a list of the pages allowed to use it.
std::string ListeningProblem(const GatewaySettings& s, bool loopback);

// Whether a WebSocket request from a page of `origin` is served. A request
// without an Origin is no browser's; a browser's is served from a page of
// the list, or, on the loopback address, from the gateway's own pages.
bool OriginAllowed(const std::string& origin, const GatewaySettings& s, bool loopback);

// The origins as the settings give them: blanks and commas between.
std::vector<std::string> SplitOrigins(const std::string& text);

}  // namespace vorn::gateway
