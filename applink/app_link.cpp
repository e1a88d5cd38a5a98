#include "applink/app_link.h"

#include <algorithm>
#include <array>
#include <utility>

#include "applink/bind_failure.h"
#include "applink/socket_error_texts.h"
#include "pbx/mirror.h"
#include "platform/log.h"
#include "platform/socket_errors.h"

namespace vorn {

namespace {
constexpr int kSendAttempts = 3;  // for a blocking call in progress
constexpr int kReadChunk = 2000;  // bytes taken by one read
}  // namespace

void AppListener::OnAccept(int error) { link_.HandleAccept(*this, error); }

AppLink::AppLink(platform::EventLoop& loop, Screen& screen, const Settings& settings, PbxPort& pbx,
                 const BuildProfile& profile)
    : loop_(loop), screen_(screen), settings_(settings), pbx_(pbx), profile_(profile) {
  releasedConnections_.reserve(kMaxConnections);
  oldListeners_.reserve(2);
}

AppLink::~AppLink() {
  // The process is ending: sockets close, nobody hears of the removals.
  alive_.reset();
  if (listenRetryTimer_) loop_.KillTimer(listenRetryTimer_);
  if (deadlineTimer_ != 0) loop_.KillTimer(deadlineTimer_);
}

int AppLink::ConnectionLimitOf(int storedValue) { return std::clamp(storedValue, 0, kMaxConnections); }

void AppLink::SetConnectionLimit(int storedValue) {
  connectionLimit_ = ConnectionLimitOf(storedValue);
  if (acceptDeferred_) ScheduleAcceptRetry();
}

std::uint8_t AppLink::RefreshLimitOf(int storedValue) {
  const auto kept = static_cast<std::uint8_t>(storedValue);
  return kept < 4 ? 4 : kept;
}

void AppLink::SetRefreshLimit(int storedValue) {
  refreshLimit_ = RefreshLimitOf(storedValue);
  RefreshDeadlinesMoved();
}

void AppLink::NoteRefresh(AppConnection& c) {
  const bool first = !c.lastRefresh;
  c.lastRefresh = loop_.TickCount();
  if (first) RefreshDeadlinesMoved();
}

bool AppLink::listening() const { return listener_ && listener_->IsOpen(); }

std::uint16_t AppLink::listeningPort() const {
  std::string address;
  std::uint16_t port = 0;
  if (!listening() || !listener_->GetSockName(address, port)) return 0;
  return port;
}

int AppLink::connectionCount() const { return listener_ ? listener_->connectionCount : 0; }

AppConnection& AppLink::connection(int i) { return *listener_->entries[static_cast<std::size_t>(i)].conn; }

const ConnectionEntry& AppLink::entry(int i) const { return listener_->entries[static_cast<std::size_t>(i)]; }

namespace {
DeliveryWord DeliveryOf(const AppConnection& c, std::uint64_t serial) {
  DeliveryWord d;
  d.serial = serial;
  for (int t = 0; t < AppRecord::kMessageTypes; ++t)
    if (c.subscription(static_cast<std::size_t>(t)) != 0) d.subscribed |= 1u << t;
  d.loggedIn = c.loggedIn() != 0 ? 1 : 0;
  d.eventFilter = c.eventFilter();
  return d;
}
}  // namespace

void AppLink::DeliveryChanged(const AppConnection& connection) {
  AppListener* l = listener_.get();
  if (!l) return;
  for (int i = 0; i < l->connectionCount; ++i) {
    if (l->entries[static_cast<std::size_t>(i)].conn.get() != &connection) continue;
    l->delivery[static_cast<std::size_t>(i)] = DeliveryOf(connection, connection.serial_);
    return;
  }
}

const ConnectionEntry* AppLink::EntryOf(const AppConnection& connection) const {
  for (int i = 0; i < connectionCount(); ++i)
    if (entry(i).conn.get() == &connection) return &entry(i);
  return nullptr;
}

const std::string& AppLink::PeerAddressOf(const AppConnection& connection) const {
  static const std::string kNone;
  const ConnectionEntry* e = EntryOf(connection);
  return e ? e->peerAddress : kNone;
}

std::string AppLink::PeerTextOf(const AppConnection& connection) const {
  for (int i = 0; i < connectionCount(); ++i)
    if (entry(i).conn.get() == &connection) return entry(i).peerAddress + ":" + std::to_string(entry(i).peerPort);
  return "?";
}

std::uint32_t AppLink::NextConnectionId() {
  // The party locks use 0 for free, 1 for the server's own queue worker and
  // 0xBB for a party never locked: no connection may look like one of them.
  // After a wrap round, an id still on the table is not given twice.
  for (;;) {
    const std::uint32_t id = ++nextConnectionId_;
    if (id == 0 || id == Mirror::kServerOwner || id == Mirror::kNeverLocked) continue;
    bool inUse = false;
    for (int i = 0; i < connectionCount() && !inUse; ++i) inUse = entry(i).conn->connectionId == id;
    if (!inUse) return id;
  }
}

bool AppLink::IsFatalSocketError(int code) const {
  // The socket layer itself is gone; only a new listener can recover.
  return code == platform::kWsaEnotsock || code == platform::kWsaEnetdown || code == platform::kWsaNotinitialised;
}

void AppLink::Reap() {
  // Only here, with no call into the link on the stack, is it safe to free
  // records that handlers may still have held.
  releasedConnections_.clear();
  oldListeners_.clear();
}

// --- Listener -------------------------------------------------------------

void AppLink::ReportListenerFailure(const char* operation, int code) {
  if (!indicateErrors_) return;
  screen_.ShowErrorAlarm(operation, SocketErrorText(SocketOperation::kListener, code));
}

void AppLink::RebuildListener() {
  Scope scope(*this);
  if (AppListener* old = listener_.get()) {
    old->Close();
    while (listener_.get() == old && old->connectionCount > 0) ReleaseConnection(*old->entries[0].conn);
    // A removal above may have rebuilt the listener itself already (the
    // older build does so as the last connection goes): that one stands.
    if (listener_.get() != old) return;
    oldListeners_.push_back(std::move(listener_));
  }
  acceptDeferred_ = false;
  listener_ = std::make_unique<AppListener>(loop_, *this);
  ++listenerBuilds_;
  const int port = settings_.ReadInt(key::kTcpIp, key::kPorta, kDefaultTcpPort);
  // An administrator may keep the server on one interface.
  const std::string address = settings_.ReadText(key::kTcpIp, key::kEndereco, "", 64);
  builtPort_ = port;
  builtAddress_ = address;
  const auto boundPort = static_cast<std::uint16_t>(port);
  const char* failed = nullptr;
  if (!listener_->Create(boundPort, platform::AsyncSocket::kStream, address))
    failed = "Vorn Server Create";
  else if (!listener_->Listen(AppListener::kBacklog))
    failed = "Vorn Server Listen";
  if (failed) {
    ListenerFailed(failed, ListenPlace("TCP", boundPort, address));
    return;
  }
  if (listenRetryTimer_) loop_.KillTimer(listenRetryTimer_);
  listenRetryTimer_ = 0;
  listenerTrouble_.clear();
  loggedListenFailure_.clear();
  platform::LogNotice("listening for applications on TCP port " + std::to_string(boundPort) +
                      (address.empty() ? std::string() : " on " + address));
}

void AppLink::ListenerFailed(const char* operation, const std::string& where) {
  const int code = platform::AsyncSocket::GetLastError();
  const std::string reason = platform::AsyncSocket::LastErrorReason();
  listenerTrouble_ = "not listening on " + where + ": " + reason;
  // Tried again every few seconds until it works, as the listener is
  // rebuilt after a failed accept. The tries of their own say nothing more
  // unless the reason changes; a rebuild asked for (start-up, a new port)
  // is reported as before.
  const std::string line = DescribeBindFailure(where, code, reason, key::kPorta);
  if (!retryingListener_ || line != loggedListenFailure_) {
    loggedListenFailure_ = line;
    platform::LogError(line + "; trying again every " + std::to_string(kListenRetryMs / 1000) + " s");
  }
  if (!retryingListener_) ReportListenerFailure(operation, code);
  if (!listenRetryTimer_) {
    listenRetryTimer_ = loop_.SetTimer(kListenRetryMs, [this] {
      if (listening()) return;
      retryingListener_ = true;
      RebuildListener();
      retryingListener_ = false;
    });
  }
}

void AppLink::HandleAccept(AppListener& listener, int error) {
  Scope scope(*this);
  if (&listener != listener_.get()) return;
  if (error != 0) {
    ReportListenerFailure("Vorn Server Accept", error);
    RebuildListener();
    return;
  }
  // Every request that is waiting, not one per notification: a burst of
  // connections is taken in one pass instead of one loop turn each.
  while (AcceptOne(listener, false) && &listener == listener_.get()) {
  }
}

bool AppLink::AcceptOne(AppListener& listener, bool retry) {
  if (listener.connectionCount >= connectionLimit_) {
    // Left in the backlog; the platform notifies again only after an
    // accept call, so the next removal retries it.
    if (!acceptDeferred_) ++counters.waitedAtLimit;
    acceptDeferred_ = true;
    return false;
  }
  acceptDeferred_ = false;
  auto conn = std::make_unique<AppConnection>(
      loop_, *this, !profile_.hasCommand46 ? FrameReceiver::Accept::kCommandsOlderBuild : FrameReceiver::Accept::kCommands);
  if (!listener.Accept(*conn)) {
    // Nobody is added without a connected peer. Would-block means the
    // request went away (or, on a retry, there was none).
    const int code = platform::AsyncSocket::GetLastError();
    if (code != platform::kWsaEwouldblock) ReportListenerFailure("Vorn Server Accept", code);
    return false;
  }
  std::string address;
  std::uint16_t port = 0;
  if (!conn->GetPeerName(address, port)) return true;  // reset before we saw it: closed with the object
  conn->connectionId = NextConnectionId();
  conn->serial_ = nextSerial_++;
  conn->logonWaitSince_ = loop_.TickCount();
  const auto at = static_cast<std::size_t>(listener.connectionCount);
  ConnectionEntry& slot = listener.entries[at];
  listener.delivery[at] = DeliveryOf(*conn, conn->serial_);
  slot.conn = std::move(conn);
  slot.peerPort = port;
  slot.peerAddress = address.substr(0, kPeerAddressRoom);
  ++listener.connectionCount;
  ++counters.accepted;
  platform::LogInfo("application connected from " + slot.peerAddress + ":" + std::to_string(port));
  screen_.RefreshConnectionsDialog();
  WatchDeadlines();
  return true;
}

// --- Deadlines ---------------------------------------------------------------

void AppLink::RestartLogonDeadline(AppConnection& c) { c.logonWaitSince_ = loop_.TickCount(); }

void AppLink::WatchDeadlines() {
  if (deadlineTimer_ == 0) deadlineTimer_ = loop_.SetTimer(kDeadlineCheckMs, [this] { CheckDeadlines(); });
}

void AppLink::CheckDeadlines() {
  const platform::Tick now = loop_.TickCount();
  bool watching = false;
  ForEachConnection([&](AppConnection& c) {
    const ConnectionEntry* e = EntryOf(c);
    const std::string peer = e ? e->peerAddress + ":" + std::to_string(e->peerPort) : "?";
    if (!c.loggedIn() && platform::LimitPassed(now, c.logonWaitSince_, kLogonDeadlineMs)) {
      platform::LogNotice("application " + peer + " dropped: not logged on within " +
                          std::to_string(kLogonDeadlineMs / 1000) + " s");
      ++counters.droppedLogonDeadline;
      ReleaseConnection(c);
      return;
    }
    if (c.partialSince_ && platform::LimitPassed(now, *c.partialSince_, kLogonDeadlineMs)) {
      platform::LogNotice("half a frame from the application " + peer + " dropped after " +
                          std::to_string(kLogonDeadlineMs / 1000) + " s");
      c.DropPartialFrame();
    }
    if (!c.loggedIn() || c.partialSince_) watching = true;
  });
  if (!watching && deadlineTimer_ != 0) {
    loop_.KillTimer(deadlineTimer_);
    deadlineTimer_ = 0;
  }
}

void AppLink::ScheduleAcceptRetry() {
  if (acceptRetryPosted_) return;
  acceptRetryPosted_ = true;
  loop_.Post([this, alive = std::weak_ptr<int>(alive_)] {
    if (!alive.lock()) return;
    acceptRetryPosted_ = false;
    if (!acceptDeferred_ || !listening()) return;
    Scope scope(*this);
    while (AcceptOne(*listener_, true)) {
    }
  });
}

// --- Removal ---------------------------------------------------------------

void AppLink::ReleaseConnection(AppConnection& connection) {
  if (connection.released_) return;
  Scope scope(*this);
  RemoveConnection(connection.connectionId);
  if (!connection.released_) {
    // Not on the current table (cannot normally happen): still release it.
    connection.released_ = true;
    connection.Close();
  }
}

void AppLink::ReleaseSlot(int i) {
  if (i < 0 || i >= connectionCount()) return;
  ReleaseConnection(connection(i));
}

void AppLink::RemoveConnection(std::uint32_t connectionId) {
  Scope scope(*this);
  AppListener* l = listener_.get();
  if (!l) return;
  for (int i = 0; i < l->connectionCount; ++i) {
    ConnectionEntry& e = l->entries[static_cast<std::size_t>(i)];
    AppConnection& c = *e.conn;
    if (c.connectionId != connectionId) continue;
    // Table surgery first, calls out afterwards: the observer sends to the
    // PBX and may rebuild the listener, and the table must be whole then.
    platform::LogInfo("application " + e.peerAddress + ":" + std::to_string(e.peerPort) + " disconnected");
    --l->connectionCount;
    c.released_ = true;
    c.Close();
    releasedConnections_.push_back(std::move(e.conn));
    for (int k = i; k < l->connectionCount; ++k) {
      l->entries[static_cast<std::size_t>(k)] = std::move(l->entries[static_cast<std::size_t>(k + 1)]);
      l->delivery[static_cast<std::size_t>(k)] = l->delivery[static_cast<std::size_t>(k + 1)];
    }
    l->entries[static_cast<std::size_t>(l->connectionCount)] = ConnectionEntry{};
    l->delivery[static_cast<std::size_t>(l->connectionCount)] = DeliveryWord{};
    if (removalObserver_) removalObserver_->ConnectionRemoved(c);
    screen_.RefreshConnectionsDialog();
    if (acceptDeferred_) ScheduleAcceptRetry();
    return;
  }
}

// --- Receiving --------------------------------------------------------------

void AppLink::HandleReceive(AppConnection& c, int error) {
  VORN_ASSERT_ON_LOOP_THREAD(loop_);
  Scope scope(*this);
  if (c.released_) return;
  if (error != 0) {
    ReleaseConnection(c);
    return;
  }
  const std::size_t room = c.ReadRoom(kReadChunk);
  if (room == 0) {
    // The platform notifies again only after a read: CommandFinished reads.
    c.readPaused_ = true;
    return;
  }
  c.readPaused_ = false;
  std::array<std::uint8_t, kReadChunk> data;
  const int n = c.Receive(data.data(), static_cast<int>(room));
  if (n <= 0) {
    const int code = n < 0 ? platform::AsyncSocket::GetLastError() : 0;
    if (n == 0)
      ReleaseConnection(c);
    else if (code != platform::kWsaEwouldblock)  // nothing there after all; the read re-armed it
      HandleReadFailure(c, code);
    return;
  }
  std::size_t used = 0;
  while (used < static_cast<std::size_t>(n)) {
    used += c.receiver.Feed(data.data() + used, static_cast<std::size_t>(n) - used);
    if (!c.receiver.frameComplete()) continue;
    c.partialSince_.reset();  // whatever follows is a frame of its own
    Deliver(c, c.receiver.code(), c.receiver.payload(), c.receiver.payloadLength());
    // Handling the frame may have released the connection: the rest of
    // this read belonged to a stream that is gone.
    if (c.released_) return;
  }
  // The frame this read leaves half received began in it, unless it began
  // in an earlier one.
  if (c.receiver.rxState() == FrameReceiver::kHunting) {
    c.partialSince_.reset();
  } else if (!c.partialSince_) {
    c.partialSince_ = loop_.TickCount();
    WatchDeadlines();
  }
}

void AppLink::Deliver(AppConnection& c, std::uint8_t code, const std::uint8_t* payload, std::uint16_t length) {
  if (c.commandWaiting_ || c.heldBytes() > 0) {
    // ReadRoom made sure it fits.
    c.Hold(code, payload, length);
    if (sink_) sink_->Held(c, code);
    return;
  }
  if (sink_ && sink_->Dispatch(c, code, payload, length) == CommandResult::kWaiting && !c.released_)
    c.commandWaiting_ = true;
}

AppLink::ConnectionRef AppLink::RefOf(const AppConnection& c) const { return ConnectionRef(c.serial_); }

AppConnection* AppLink::Find(const ConnectionRef& ref) {
  for (int i = 0; i < connectionCount(); ++i) {
    AppConnection& c = connection(i);
    if (c.serial_ == ref.serial_ && !c.released_) return &c;
  }
  return nullptr;
}

void AppLink::CommandFinished(const ConnectionRef& ref) {
  VORN_ASSERT_ON_LOOP_THREAD(loop_);
  Scope scope(*this);
  AppConnection* c = Find(ref);
  if (!c) return;
  c->commandWaiting_ = false;
  std::uint16_t length = 0;
  while (!c->commandWaiting_ && !c->released_ && c->TakeHeld(heldFrame_.data(), length)) {
    if (sink_ && sink_->Dispatch(*c, heldFrame_[0], heldFrame_.data() + 1, length) == CommandResult::kWaiting &&
        !c->released_)
      c->commandWaiting_ = true;
  }
  if (!c->commandWaiting_ && !c->released_ && c->readPaused_) HandleReceive(*c, 0);
}

void AppLink::HandleReadFailure(AppConnection& c, int code) {
  Scope scope(*this);
  if (c.released_) return;
  if (indicateErrors_) {
    screen_.ShowErrorAlarm("Receive", SocketErrorText(SocketOperation::kReceive, code));
    if (IsFatalSocketError(code)) {
      RebuildListener();
      return;
    }
  }
  ReleaseConnection(c);
}

// --- Sending ----------------------------------------------------------------

int AppLink::SendAppFrame(AppConnection& c, std::uint8_t type, std::uint16_t size, const std::uint8_t* payload) {
  if (size > app_frame::kMaxSentPayload) return 0;
  std::array<std::uint8_t, app_frame::kMaxSentFrame> frame;
  const std::size_t n = BuildAppFrame(frame.data(), type, size, payload);
  return SendBuiltFrame(c, frame.data(), n);
}

int AppLink::SendBuiltFrame(AppConnection& c, const std::uint8_t* frame, std::size_t size) {
  Scope scope(*this);
  if (c.released_ || !c.IsOpen()) return 0;
  if (c.sendBacklog() > 0) {
    // Behind bytes still waiting: keep the order, and the frame whole.
    if (c.QueueForSend(frame, size)) return Counted(size);
    ++counters.droppedSlowReader;
    ReleaseConnection(c);
    return 0;
  }
  for (int attempt = 1;; ++attempt) {
    const int taken = c.Send(frame, static_cast<int>(size));
    if (taken >= 0) {
      // The rest of a partly taken frame always fits the empty buffer; the
      // socket tells when it can take it (OnSend).
      if (static_cast<std::size_t>(taken) < size) c.QueueForSend(frame + taken, size - static_cast<std::size_t>(taken));
      return Counted(size);
    }
    const int code = platform::AsyncSocket::GetLastError();
    if (code == platform::kWsaEwouldblock) {
      c.QueueForSend(frame, size);
      return Counted(size);
    }
    if (code == platform::kWsaEinprogress && indicateErrors_) {
      screen_.ShowErrorAlarm("Send", SocketErrorText(SocketOperation::kSend, code));
      if (attempt < kSendAttempts) continue;
      return platform::kSocketError;
    }
    return HandleSendFailure(c, code);
  }
}

int AppLink::Counted(std::size_t size) {
  ++counters.framesSent;
  counters.bytesSent += size;
  return static_cast<int>(size);
}

int AppLink::HandleSendFailure(AppConnection& c, int code) {
  Scope scope(*this);
  if (!indicateErrors_) return platform::kSocketError;  // frame lost, connection kept
  screen_.ShowErrorAlarm("Send", SocketErrorText(SocketOperation::kSend, code));
  if (code == platform::kWsaEinprogress) return platform::kSocketError;
  if (IsFatalSocketError(code)) {
    RebuildListener();
    return 0;
  }
  ReleaseConnection(c);
  return 0;
}

void AppLink::HandleSendReady(AppConnection& c, int error) {
  Scope scope(*this);
  if (c.released_) return;
  while (c.sendBacklog() > 0) {
    const int taken = c.Send(c.sendBuffer_.data() + c.sendStart_, static_cast<int>(c.sendBacklog()));
    if (taken > 0) {
      c.sendStart_ += static_cast<std::size_t>(taken);
      continue;
    }
    const int code = taken < 0 ? platform::AsyncSocket::GetLastError() : platform::kWsaEwouldblock;
    if (code == platform::kWsaEwouldblock) return;  // the socket tells again
    // The waiting bytes can no longer follow what went before: whatever the
    // switch says, the stream cannot go on whole.
    if (indicateErrors_) {
      screen_.ShowErrorAlarm("Send", SocketErrorText(SocketOperation::kSend, code));
      if (IsFatalSocketError(code)) {
        RebuildListener();
        return;
      }
    }
    ReleaseConnection(c);
    return;
  }
}

}  // namespace vorn
