/*
 * Reads the gateway's settings and holds the two rules that rest on them: whether it may listen at
 * an address, and which pages may open a WebSocket. Both rules are told by the caller whether the
 * address is loopback and do not work it out themselves.
 */
#include "tools/gateway/gateway_settings.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "platform/profile.h"

namespace vorn::gateway {

namespace {

constexpr const char kSection[] = "Gateway";

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// "HTTP://Host:80/" and "http://host:80" are one origin.
std::string NormalOrigin(const std::string& origin) {
  std::string o = Lower(origin);
  while (!o.empty() && o.back() == '/') o.pop_back();
  return o;
}

}  // namespace

std::vector<std::string> SplitOrigins(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  // The added blank ends the last word, which would otherwise never be stored. Separators in a row
  // give no empty entries.
  for (char c : text + " ") {
    if (c == ' ' || c == ',' || c == '\t') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

GatewaySettings ReadGatewaySettings(const std::string& file, std::vector<std::string>& problems) {
  GatewaySettings s;
  platform::ProfileReadError error;
  auto text = [&](const char* key, const std::string& value) {
    return platform::GetProfileString(file, kSection, key, value, 4096, &error);
  };
  auto number = [&](const char* key, long lo, long hi, long value) {
    const int v = platform::GetProfileInt(file, kSection, key, INT_MIN, &error);
    // INT_MIN stands for a key that is not set: the default stays and no problem is reported.
    // Port=70000, however, keeps 2081 and adds a line.
    if (v == INT_MIN) return value;
    if (v < lo || v > hi) {
      problems.push_back(std::string(key) + " must be from " + std::to_string(lo) + " to " + std::to_string(hi) +
                         "; " + std::to_string(value) + " is used");
      return value;
    }
    return static_cast<long>(v);
  };
  s.listen = text("Listen", s.listen);
  s.port = static_cast<int>(number("Port", 1, 65535, s.port));
  s.server = text("Server", s.server);
  s.serverPort = static_cast<int>(number("ServerPort", 1, 65535, s.serverPort));
  s.certificate = text("Certificate", "");
  s.key = text("Key", "");
  s.origins = SplitOrigins(text("Origins", ""));
  s.web = text("Web", s.web);
  s.queueLimit = static_cast<std::size_t>(number("QueueLimit", 4096, 1L << 30, static_cast<long>(s.queueLimit)));
  s.maxClients = static_cast<int>(number("Clients", 1, 96, s.maxClients));
  // The reads above share one error, so a failure gives a single line here and not one for each
  // key.
  if (!error.path.empty()) problems.push_back("cannot read " + error.path + ": " + error.reason);
  return s;
}

std::string ListeningProblem(const GatewaySettings& s, bool loopback) {
  // Comes before the loopback test and before tls(), which is true with only one of the two files
  // given.
  if (s.certificate.empty() != s.key.empty()) return "Certificate and Key go together: give both or neither";
  if (loopback) return "";
  if (!s.tls()) return "listening on " + s.listen + " reaches other machines: it needs TLS (Certificate and Key)";
  if (s.origins.empty())
    return "listening on " + s.listen + " reaches other machines: it needs the pages allowed to use it (Origins)";
  return "";
}

bool OriginAllowed(const std::string& origin, const GatewaySettings& s, bool loopback) {
  if (origin.empty()) return true;
  const std::string o = NormalOrigin(origin);
  for (const std::string& allowed : s.origins)
    if (NormalOrigin(allowed) == o) return true;
  if (!loopback) return false;
  const std::string scheme = s.tls() ? "https://" : "http://";
  const std::string port = ":" + std::to_string(s.port);
  for (const char* host : {"127.0.0.1", "localhost", "[::1]"})
    if (o == scheme + host + port) return true;
  return false;
}

}  // namespace vorn::gateway
