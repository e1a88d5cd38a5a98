#include "tools/gateway/gateway_client.h"

#include <algorithm>

#include "tools/json_commands.h"
#include "tools/json_writer.h"

namespace vorn::gateway {

using client::ClientSession;
using client::JsonObject;

GatewayClient::GatewayClient(Io io) : io_(std::move(io)) {}

void GatewayClient::Start(std::uint64_t now) {}

void GatewayClient::Send(const std::string& json) { io_.toBrowser(json); }

void GatewayClient::Error(const std::string& text, const std::optional<std::string>& id) {
  JsonObject j;
  j.Add("event", "error").Add("text", text);
  if (id) j.AddRaw("id", *id);
  Send(j.str());
}

void GatewayClient::Flush() {
  if (!session_) return;
  std::vector<std::uint8_t> out = session_->TakeOutgoing();
  if (!out.empty()) io_.toServer(out);
}

void GatewayClient::FromBrowser(const std::string& text, std::uint64_t now) {
  const client::JsonCommand c = client::ReadJsonCommand(text);
  if (!c.error.empty()) {
    Error(c.error, c.id);
    return;
  }
  if (c.password) {
    password_ = *c.password;
    logonId_ = c.id;
    if (session_) {
      session_->LogOn(*password_, now, c.id);
      Flush();
      return;
    }
    // The connection to the server is made for the log-on (the server
    // closes one that does not log on soon); without the server now, the
    // log-on goes out once it is back.
    if (!connecting_ && !retryAt_) {
      retryAt_ = now;
      Tick(now);
    }
    return;
  }
  if (!password_) {
    Error("log on first: {\"command\": \"logon\", \"password\": \"...\"}", c.id);
    return;
  }
  if (!session_) {
    Error("no connection to the server; it is being made again", c.id);
    return;
  }
  std::string line;
  for (const std::string& w : c.words) line += (line.empty() ? "" : " ") + w;
  session_->Submit(line, now, c.id);
  Flush();
}

void GatewayClient::Connected(std::uint64_t now) {
  connecting_ = false;
  retryMs_ = kFirstRetryMs;
  ClientSession::Options o;
  o.json = true;
  session_ = std::make_unique<ClientSession>(o, [this](const std::string& json) { Send(json); });
  Send(JsonObject().Add("event", "server").Add("stage", "connected").str());
  if (password_) session_->LogOn(*password_, now, logonId_);
  Flush();
}

void GatewayClient::AfterServerInput() {
  Flush();
  // A refused password is not tried again by itself.
  if (session_ && session_->Failed()) password_.reset();
  // The log-on's id goes with its first answers only.
  if (session_ && session_->state() == ClientSession::State::kReady) logonId_.reset();
}

void GatewayClient::FromServer(const std::uint8_t* data, std::size_t n, std::uint64_t now) {
  if (!session_) return;
  session_->Received(data, n, now);
  AfterServerInput();
}

void GatewayClient::Lost(const std::string& why, std::uint64_t now) {
  // A socket may tell one loss twice (its error, then its close).
  if (!connecting_ && !session_) return;
  connecting_ = false;
  if (session_) session_->Abandon("the connection to the server was lost before the command was done");
  session_.reset();
  JsonObject lost;
  lost.Add("event", "server").Add("stage", "lost").Add("text", why);
  // Made again for a browser that logs on; one that does not is left be.
  if (password_) {
    retryAt_ = now + retryMs_;
    lost.Add("retryMs", static_cast<long>(retryMs_));
    retryMs_ = std::min(retryMs_ * 2, kLongestRetryMs);
  }
  Send(lost.str());
}

void GatewayClient::Tick(std::uint64_t now) {
  if (retryAt_ && now >= *retryAt_ && !session_ && !connecting_) {
    retryAt_.reset();
    connecting_ = true;
    io_.connectServer();
    return;
  }
  if (session_) {
    session_->Tick(now);
    AfterServerInput();
  }
}

std::optional<std::uint64_t> GatewayClient::NextDeadline() const {
  if (retryAt_ && !session_) return retryAt_;
  return session_ ? session_->NextDeadline() : std::nullopt;
}

}  // namespace vorn::gateway
