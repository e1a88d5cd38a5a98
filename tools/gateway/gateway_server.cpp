/*
 * Sorts the connections of one port by their request head. Listen opens the port, Accepted puts
 * each new socket under a deadline, and Inspect waits until the head is whole. Then it either
 * answers with a page and closes, or passes the socket to webSockets_, from which NewWebSocket
 * takes it as an entry of links_. The size of links_ is the count behind the client limit and the
 * status. The steps after Listen run from signals, so they need the Qt loop running.
 */
#include "tools/gateway/gateway_server.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>

#include "platform/log.h"
#include "tools/gateway/browser_link.h"
#include "tools/gateway/web_pages.h"

namespace vorn::gateway {

namespace {

// A request head that has not come whole by then is dropped.
constexpr int kHeadTimeoutMs = 10000;

}  // namespace

// webSockets_ never listens itself: it is handed sockets that listener_ has accepted.
// NonSecureMode serves TLS too, because by then the QSslSocket underneath does the encryption.
GatewayServer::GatewayServer(GatewaySettings settings, bool loopback)
    : settings_(std::move(settings)), loopback_(loopback), webSockets_("vorngate", QWebSocketServer::NonSecureMode) {
  webSockets_.setMaxPendingConnections(settings_.maxClients);
  connect(&webSockets_, &QWebSocketServer::originAuthenticationRequired, this,
          [this](QWebSocketCorsAuthenticator* a) {
            const bool allowed = OriginAllowed(a->origin().toStdString(), settings_, loopback_);
            if (!allowed) platform::LogNotice("a page of " + a->origin().toStdString() + " was refused: not an allowed origin");
            a->setAllowed(allowed);
          });
  connect(&webSockets_, &QWebSocketServer::newConnection, this, [this] { NewWebSocket(); });
}

GatewayServer::~GatewayServer() = default;

bool GatewayServer::Listen(std::string& why) {
  // QHostAddress parses and looks nothing up, so a host name such as "localhost" comes out null
  // and is refused.
  const QHostAddress address(QString::fromStdString(settings_.listen));
  if (address.isNull()) {
    why = "Listen: '" + settings_.listen + "' is not an address of this machine (an IP address is needed)";
    return false;
  }
  if (settings_.tls()) {
    auto read = [&why](const std::string& path, QByteArray& out) {
      QFile f(QString::fromStdString(path));
      if (!f.open(QIODevice::ReadOnly)) {
        why = "cannot read " + path + ": " + f.errorString().toStdString();
        return false;
      }
      out = f.readAll();
      return true;
    };
    QByteArray certificate, key;
    if (!read(settings_.certificate, certificate) || !read(settings_.key, key)) return false;
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certificate, QSsl::Pem);
    // QSslKey has to be told the algorithm, so the key is tried as RSA and, if that gives a null
    // key, as EC.
    QSslKey privateKey(key, QSsl::Rsa, QSsl::Pem);
    if (privateKey.isNull()) privateKey = QSslKey(key, QSsl::Ec, QSsl::Pem);
    if (chain.isEmpty()) {
      why = settings_.certificate + " holds no PEM certificate";
      return false;
    }
    if (privateKey.isNull()) {
      why = settings_.key + " holds no PEM private key (RSA or EC, without a pass phrase)";
      return false;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(privateKey);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(tls);
    server->setHandshakeTimeout(kHeadTimeoutMs);
    connect(server.get(), &QSslServer::errorOccurred, this, [](QSslSocket* s, QAbstractSocket::SocketError) {
      platform::LogNotice("a TLS connection from " + s->peerAddress().toString().toStdString() +
                          " failed: " + s->errorString().toStdString());
    });
    listener_ = std::move(server);
  } else {
    listener_ = std::make_unique<QTcpServer>();
  }
  // With TLS this signal comes once the handshake is done, while newConnection would come before
  // it. One signal may stand for several sockets, hence the loop until none is left.
  connect(listener_.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
    while (QTcpSocket* s = listener_->nextPendingConnection()) Accepted(s);
  });
  if (!listener_->listen(address, static_cast<quint16>(settings_.port))) {
    why = "cannot listen on " + settings_.listen + ":" + std::to_string(settings_.port) + ": " +
          listener_->errorString().toStdString();
    return false;
  }
  return true;
}

void GatewayServer::Accepted(QTcpSocket* socket) {
  socket->setParent(this);
  auto* deadline = new QTimer(socket);
  deadline->setObjectName("head-deadline");
  deadline->setSingleShot(true);
  connect(deadline, &QTimer::timeout, socket, [socket] {
    socket->abort();
    socket->deleteLater();
  });
  deadline->start(kHeadTimeoutMs);
  connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Inspect(socket); });
  connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  // Bytes that came before readyRead was connected may bring no further signal, and a short
  // request can already be whole.
  if (socket->bytesAvailable() > 0) Inspect(socket);
}

void GatewayServer::Inspect(QTcpSocket* socket) {
  // Peeked, not read: the WebSocket server must still find the whole handshake in the socket. Each
  // call therefore starts again at the first byte.
  const QByteArray peeked = socket->peek(static_cast<qint64>(kMaxRequestHead));
  std::size_t headLength = 0;
  const std::optional<RequestHead> head = ReadRequestHead(peeked.toStdString(), headLength);
  if (!head) {
    if (static_cast<std::size_t>(peeked.size()) >= kMaxRequestHead) socket->abort();
    return;
  }
  // Ours no more: the WebSocket server or the page's answer takes it.
  disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
  // Left running, the timer would abort an accepted WebSocket ten seconds after it connected.
  delete socket->findChild<QTimer*>("head-deadline");
  if (head->upgrade) {
    // Checked before the handshake, so with maxClients 32 and 32 links the next browser gets a
    // plain HTTP answer. The disconnected handler set in Accepted still frees its socket.
    if (browsers() >= settings_.maxClients) {
      platform::LogNotice("a browser was turned away: " + std::to_string(settings_.maxClients) + " are served already");
      socket->write("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      socket->disconnectFromHost();
      return;
    }
    // The WebSocket server owns the socket from here on, so the deleteLater set in Accepted must
    // not fire as well.
    disconnect(socket, &QTcpSocket::disconnected, socket, nullptr);
    webSockets_.handleConnection(socket);
    return;
  }
  socket->read(static_cast<qint64>(headLength));
  socket->write(QByteArray::fromStdString(PageResponse(*head, settings_.web)));
  socket->disconnectFromHost();
}

void GatewayServer::NewWebSocket() {
  while (QWebSocket* ws = webSockets_.nextPendingConnection()) {
    auto link = std::make_unique<BrowserLink>(ws, settings_.server, settings_.serverPort, settings_.queueLimit,
                                              [this](BrowserLink* l) {
                                                // The erase destroys the link, so its peer is read
                                                // first and l is not used afterwards. The callback
                                                // comes last and sees the lower count.
                                                platform::LogInfo("browser " + l->peer() + " left");
                                                links_.erase(l);
                                                if (changed) changed();
                                              });
    platform::LogInfo("browser " + link->peer() + " connected");
    BrowserLink* key = link.get();
    links_[key] = std::move(link);
    if (changed) changed();
  }
}

void GatewayServer::Stop() {
  if (listener_) listener_->close();
  for (auto& [key, link] : links_) link->Close(QWebSocketProtocol::CloseCodeGoingAway, "the gateway is stopping");
}

}  // namespace vorn::gateway
