#pragma once
#include <QObject>
#include <QTcpServer>
#include <QWebSocketServer>

#include <map>
#include <memory>
#include <string>

#include "tools/gateway/gateway_settings.h"

class QTcpSocket;

namespace vorn::gateway {

class BrowserLink;

// The gateway's listener on the Qt loop: it reads the head of each request
// and serves a page of the web folder, or hands the WebSocket handshake to
// Qt's WebSocket server, which asks the Origin first. Each WebSocket
// becomes a BrowserLink.
class GatewayServer : public QObject {
 public:
  GatewayServer(GatewaySettings settings, bool loopback);
  ~GatewayServer() override;

  // False, with `why`, when the certificate, the key or the address will not do.
  bool Listen(std::string& why);
  // Every browser hears that the gateway goes away.
  void Stop();
  int browsers() const { return static_cast<int>(links_.size()); }
  // The browsers changed (the service manager's status line follows).
  std::function<void()> changed;

 private:
  void Accepted(QTcpSocket* socket);
  void Inspect(QTcpSocket* socket);
  void NewWebSocket();

  GatewaySettings settings_;
  bool loopback_;
  std::unique_ptr<QTcpServer> listener_;
  QWebSocketServer webSockets_;
  std::map<BrowserLink*, std::unique_ptr<BrowserLink>> links_;
};

}  // namespace vorn::gateway
