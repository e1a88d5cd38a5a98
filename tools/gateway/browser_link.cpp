/*
 * Joins a browser's WebSocket to a TCP connection of its own by feeding the events of both sockets
 * to client_ and carrying out what it asks for. Handlers that pass something to client_ call Arm
 * afterwards, since its next deadline may have moved. Once closing_ is set, texts for the browser
 * and reports of a lost server connection are dropped, and End hands the link back to its owner
 * through ended_.
 */
#include "tools/gateway/browser_link.h"

#include <QWebSocket>

#include <chrono>

#include "platform/log.h"

namespace vorn::gateway {

// Deadlines are compared across calls, so a clock that can be set back or forward would fire them
// late or early.
std::uint64_t NowMs() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

namespace {

// Long enough for a close frame to get through to a browser that reads
// again; a browser that does not is cut off then.
constexpr int kCloseGraceMs = 2000;

}  // namespace

// The callbacks given to client_ use upstream_; client_ is declared last in the class, so
// upstream_ is built before it and destroyed after it.
BrowserLink::BrowserLink(QWebSocket* socket, std::string server, int serverPort, std::size_t queueLimit,
                         std::function<void(BrowserLink*)> ended)
    : socket_(socket),
      peer_(socket->peerAddress().toString().toStdString() + ":" + std::to_string(socket->peerPort())),
      server_(std::move(server)),
      serverPort_(serverPort),
      queueLimit_(queueLimit),
      ended_(std::move(ended)),
      client_({[this](const std::string& json) { ToBrowser(json); },
               [this](const std::vector<std::uint8_t>& bytes) {
                 upstream_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
               },
               [this] {
                 upstream_.abort();
                 upstream_.connectToHost(QString::fromStdString(server_), static_cast<quint16>(serverPort_));
               }}) {
  socket_->setParent(this);
  // Commands are a few hundred bytes; nothing a browser sends needs more.
  socket_->setMaxAllowedIncomingMessageSize(64 * 1024);
  upstream_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
  timer_.setSingleShot(true);
  closeGrace_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, [this] {
    client_.Tick(NowMs());
    Arm();
  });
  connect(&closeGrace_, &QTimer::timeout, this, [this] { socket_->abort(); });
  connect(socket_, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
    if (closing_) return;
    client_.FromBrowser(text.toStdString(), NowMs());
    Arm();
  });
  connect(socket_, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray&) {
    if (!closing_) ToBrowser(R"({"event":"error","text":"commands are JSON text messages"})");
  });
  connect(socket_, &QWebSocket::disconnected, this, [this] { End(); });
  connect(&upstream_, &QTcpSocket::connected, this, [this] {
    client_.Connected(NowMs());
    Arm();
  });
  connect(&upstream_, &QTcpSocket::readyRead, this, [this] {
    const QByteArray bytes = upstream_.readAll();
    client_.FromServer(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size()),
                       NowMs());
    Arm();
  });
  auto lost = [this] {
    // abort() on a connected socket emits disconnected at once; without this test client_ would be
    // told of a loss while the link is going down.
    if (closing_) return;
    const bool closed = upstream_.error() == QAbstractSocket::RemoteHostClosedError ||
                        upstream_.error() == QAbstractSocket::UnknownSocketError;
    const std::string why = closed ? "the server closed the connection" : upstream_.errorString().toStdString();
    // Asked before Lost, which drops the session; a failed attempt to reconnect is thus not logged
    // as a lost connection.
    if (client_.serverUp())
      platform::LogWarning("browser " + peer_ + ": the connection to the server " + server_ + ":" +
                           std::to_string(serverPort_) + " is lost: " + why);
    client_.Lost(why, NowMs());
    Arm();
  };
  connect(&upstream_, &QTcpSocket::disconnected, this, lost);
  // A failed connection attempt gives an error without disconnected, so both signals lead to lost;
  // GatewayClient::Lost drops a doubled report.
  connect(&upstream_, &QTcpSocket::errorOccurred, this, [this, lost](QAbstractSocket::SocketError) {
    if (upstream_.state() != QAbstractSocket::ConnectedState) lost();
  });
  client_.Start(NowMs());
  Arm();
}

BrowserLink::~BrowserLink() {
  closing_ = true;
  upstream_.disconnect(this);
  upstream_.abort();
}

void BrowserLink::ToBrowser(const std::string& json) {
  if (closing_) return;
  socket_->sendTextMessage(QString::fromStdString(json));
  // Measured after the send, so the new text counts: with a limit of 1000, 1000 bytes waiting pass
  // and 1001 close the browser.
  const qint64 waiting = socket_->bytesToWrite();
  if (waiting <= static_cast<qint64>(queueLimit_)) return;
  // Too slow for what the server sends: this browser goes, the server's
  // connection with it (its locks lapse as any application's do).
  const std::string why = "too slow: " + std::to_string(waiting) + " bytes waiting, more than the " +
                          std::to_string(queueLimit_) + " allowed";
  platform::LogWarning("browser " + peer_ + " closed: " + why);
  Close(QWebSocketProtocol::CloseCodePolicyViolated, QString::fromStdString(why));
}

void BrowserLink::Close(int code, const QString& reason) {
  if (closing_) return;
  // Close can run inside a call of client_, through ToBrowser; setting the flag before the abort
  // keeps lost from entering client_ again.
  closing_ = true;
  upstream_.abort();
  socket_->close(static_cast<QWebSocketProtocol::CloseCode>(code), reason);
  closeGrace_.start(kCloseGraceMs);
}

void BrowserLink::Arm() {
  const std::optional<std::uint64_t> due = client_.NextDeadline();
  if (!due) {
    timer_.stop();
    return;
  }
  const std::uint64_t now = NowMs();
  // A due time already past gives 0, the next turn of the loop. Longer ones are capped: for one 90
  // s away the timer fires after 60 s, Tick finds nothing due and Arm sets the remaining 30 s.
  timer_.start(static_cast<int>(*due > now ? std::min<std::uint64_t>(*due - now, 60000) : 0));
}

void BrowserLink::End() {
  closing_ = true;
  timer_.stop();
  closeGrace_.stop();
  upstream_.abort();
  // The owner deletes this link; not from inside the socket's own signal.
  // The call is taken off the link first: deleting the link would destroy
  // it while it runs.
  if (ended_)
    QTimer::singleShot(0, this, [this] {
      const std::function<void(BrowserLink*)> ended = std::move(ended_);
      // A moved-from std::function is in an unspecified state; cleared, it lets the queued call of
      // a second End find nothing to do.
      ended_ = nullptr;
      if (ended) ended(this);
    });
}

}  // namespace vorn::gateway
