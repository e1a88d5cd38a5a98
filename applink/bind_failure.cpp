#include "applink/bind_failure.h"

#include "pbx/settings.h"
#include "platform/socket_errors.h"

namespace vorn {

namespace {

std::string Advice(int code, const char* portKey) {
  const std::string port = std::string("[") + key::kTcpIp + "] " + portKey;
  const std::string address = std::string("[") + key::kTcpIp + "] " + key::kEndereco;
  switch (code) {
    case platform::kWsaEaddrinuse:
      return "another program listens there ('ss -ltunp' shows which): stop it, or set " + port +
             " to a free port";
    case platform::kWsaEaddrnotavail:
      return "no interface of this machine has that address: correct " + address +
             ", or leave it empty for every address";
    case platform::kWsaHostNotFound:
      return "the name is not known to this machine: set " + address +
             " to one of its addresses or names (/etc/hosts), or leave it empty for every address";
    case platform::kWsaEacces:
      return "a port below 1024 needs the CAP_NET_BIND_SERVICE capability: grant it (setcap, or "
             "AmbientCapabilities= in the service unit), or set " +
             port + " above 1023";
    case 10047:  // EAFNOSUPPORT: IPv6 switched off
      return "this machine has no IPv6: use an IPv4 address in " + address;
    default:
      return "";
  }
}

}  // namespace

std::string ListenPlace(const char* protocol, int port, const std::string& address) {
  return std::string(protocol) + " port " + std::to_string(port) +
         (address.empty() ? std::string(" on every address") : " on " + address);
}

std::string DescribeBindFailure(const std::string& where, int code, const std::string& reason,
                                const char* portKey) {
  const std::string advice = Advice(code, portKey);
  return "cannot listen on " + where + ": " + reason + (advice.empty() ? std::string() : " (" + advice + ")");
}

}  // namespace vorn
