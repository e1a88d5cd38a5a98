#pragma once
#include <string>

namespace vorn::client {

// `vornclient status`: the server's status document (/status.json of its
// status page) as a few lines for people, one fact a line:
//   Server       : vorn53 1.9 08/2004, up 2 h 3 min (since 2024-05-06T12:00:01.000Z)
//   PBX link     : up on COM1
//   ...
// An empty text when the document is not one (the reason in `why`).
std::string StatusSummary(const std::string& document, std::string& why);

// "3 d 4 h", "2 h 3 min", "5 min 2 s", "42 s".
std::string Uptime(long long seconds);

}  // namespace vorn::client
