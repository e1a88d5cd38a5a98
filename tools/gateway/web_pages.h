#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace vorn::gateway {

// The head of an HTTP request (up to its blank line), read before the
// gateway knows whether a page or a WebSocket is asked for.
struct RequestHead {
  std::string method;
  std::string target;
  bool upgrade = false;  // Upgrade: websocket
};

inline constexpr std::size_t kMaxRequestHead = 8192;

// The head, once `bytes` hold all of it; nothing while more must come.
std::optional<RequestHead> ReadRequestHead(const std::string& bytes, std::size_t& headLength);

// The whole response to a request for a page: a file of the web folder,
// by its plain name ("/" is the switchboard). Nothing outside the folder,
// no hidden or nested file, is ever served.
std::string PageResponse(const RequestHead& head, const std::string& webFolder);

}  // namespace vorn::gateway
