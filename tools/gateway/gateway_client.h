#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/client_session.h"

namespace vorn::gateway {

// One browser's application of the server, without any I/O: the JSON
// texts that come over its WebSocket and the bytes of its own connection
// to the server go in, JSON texts for the browser and bytes for the server
// come out. Time is passed in (ms).
//
// Everything the protocol means lives in the tools' shared layer
// (ClientSession, the table of commands, the decoder), so the browser sees
// exactly what `vornclient --json` shows, and a command reads as the same
// command typed. This class adds what a WebSocket client needs: the log-on
// is the browser's to ask for, and the connection to the server is made
// for it (its password is kept, for the log-on after a lost server
// connection, and never shown); a lost server connection is told and, for a
// browser that logged on, made again after 0.5 s, then twice as long each
// time up to 30 s.
class GatewayClient {
 public:
  struct Io {
    std::function<void(const std::string& json)> toBrowser;
    std::function<void(const std::vector<std::uint8_t>& bytes)> toServer;
    // Open the connection to the server; Connected or Lost follows.
    std::function<void()> connectServer;
  };
  static constexpr std::uint32_t kFirstRetryMs = 500;
  static constexpr std::uint32_t kLongestRetryMs = 30000;

  explicit GatewayClient(Io io);

  // The browser is there; nothing goes to the server before its log-on.
  void Start(std::uint64_t now);
  // A text message from the browser: one command.
  void FromBrowser(const std::string& text, std::uint64_t now);
  void Connected(std::uint64_t now);
  void FromServer(const std::uint8_t* data, std::size_t n, std::uint64_t now);
  // The connection to the server failed or closed, `why` says how.
  void Lost(const std::string& why, std::uint64_t now);
  // Runs what is due: log-on retries, a new connection to the server.
  void Tick(std::uint64_t now);
  std::optional<std::uint64_t> NextDeadline() const;

  bool serverUp() const { return session_ != nullptr; }

 private:
  void Send(const std::string& json);
  void Error(const std::string& text, const std::optional<std::string>& id);
  void Flush();
  void AfterServerInput();

  Io io_;
  std::unique_ptr<client::ClientSession> session_;  // while the server connection is up
  bool connecting_ = false;
  std::optional<std::uint64_t> retryAt_;
  std::uint32_t retryMs_ = kFirstRetryMs;
  // The browser's log-on, once it asked for one and until it is refused.
  std::optional<std::string> password_;
  std::optional<std::string> logonId_;  // until its snapshot is through
};

}  // namespace vorn::gateway
