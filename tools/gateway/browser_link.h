#pragma once
#include <QObject>
#include <QTcpSocket>
#include <QTimer>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "tools/gateway/gateway_client.h"

class QWebSocket;

namespace vorn::gateway {

// One browser on the Qt loop: its WebSocket, its own connection to the
// server, and the GatewayClient between them. The server's connection is
// read whenever it has bytes, whatever the browser does; what waits for a
// slow browser is counted, and past `queueLimit` bytes the browser is
// closed, never the server kept waiting.
class BrowserLink : public QObject {
 public:
  BrowserLink(QWebSocket* socket, std::string server, int serverPort, std::size_t queueLimit,
              std::function<void(BrowserLink*)> ended);
  ~BrowserLink() override;

  QWebSocket* socket() const { return socket_; }
  // The gateway stops: the browser hears why.
  void Close(int code, const QString& reason);
  std::string peer() const { return peer_; }

 private:
  void ToBrowser(const std::string& json);
  void Arm();
  void End();

  QWebSocket* socket_;
  std::string peer_;
  std::string server_;
  int serverPort_;
  std::size_t queueLimit_;
  std::function<void(BrowserLink*)> ended_;
  QTcpSocket upstream_;
  QTimer timer_;
  QTimer closeGrace_;
  bool closing_ = false;
  GatewayClient client_;
};

// Milliseconds on the steady clock, for the GatewayClient's deadlines.
std::uint64_t NowMs();

}  // namespace vorn::gateway
