#pragma once
#include <cstddef>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "applink/app_connection.h"
#include "applink/app_counters.h"
#include "applink/app_listener.h"
#include "applink/command_sink.h"
#include "applink/pbx_port.h"
#include "applink/refresh_observer.h"
#include "applink/removal_observer.h"
#include "pbx/build_profile.h"
#include "pbx/screen.h"
#include "pbx/settings.h"
#include "platform/event_loop.h"

namespace vorn {

// The application link's TCP side: the current listener and its connection
// table, the send path with its failure handling, and the receive path that
// feeds each connection's frame receiver and hands complete commands to the
// CommandSink. It is the transport and the table only: what a removed
// connection leaves behind at the PBX is undone by the RemovalObserver.
// Start-up creates one; everything runs on the loop thread.
//
// Start-up (shell), in this order:
//   AppLink link(loop, screen, settings, pbxPort, kVorn53);
//   link.SetCommandSink(&dispatcher);                    // when it exists
//   link.SetRemovalObserver(&sessionCleanup);            // likewise
//   link.SetConnectionLimit(settings.ReadInt(kTcpIp, kLimiteConexoes, 96));
//   link.SetIndicateErrors(settings.ReadInt(kTcpIp, kIndicarErros, 0) != 0);
//   link.SetIndicateRefreshFailure(settings.ReadInt(kTcpIp, kIndicarFalhaRefresh, 0) != 0);
//   link.SetRefreshLimit(settings.ReadInt(kTcpIp, kLimiteRefresh, 10));
//   link.RebuildListener();                              // after the settings
// and an AppWatchdog, told of its deadlines through SetRefreshObserver.
//
// Connections may be released inside any call that sends, removes or reads.
// A released record leaves the table at once, but its memory lives until the
// outermost call into the link has returned (or the outermost Scope has
// ended), so code running inside a notification, a walk or a command handler
// can still ask released() of a record it holds; a send on a released record
// does nothing and returns 0. Code outside the link that keeps a reference
// across calls holds a Scope for as long as it does.
class AppLink {
 public:
  static constexpr int kMaxConnections = AppListener::kSlots;

  AppLink(platform::EventLoop& loop, Screen& screen, const Settings& settings, PbxPort& pbx,
          const BuildProfile& profile);
  ~AppLink();
  AppLink(const AppLink&) = delete;
  AppLink& operator=(const AppLink&) = delete;

  // --- Values the shell reads at start-up and the dialogs change ---------
  void SetCommandSink(CommandSink* sink) { sink_ = sink; }
  void SetRemovalObserver(RemovalObserver* observer) { removalObserver_ = observer; }
  void SetRefreshObserver(RefreshObserver* observer) { refreshObserver_ = observer; }
  // The stored "Limite Conexões": above 96 counts as 96, below 0 as 0.
  static int ConnectionLimitOf(int storedValue);
  void SetConnectionLimit(int storedValue);
  int connectionLimit() const { return connectionLimit_; }
  // "Indicar Erros": socket failures open the error alarm.
  void SetIndicateErrors(bool on) { indicateErrors_ = on; }
  bool indicateErrors() const { return indicateErrors_; }
  // "Indicar falha refresh": the watchdog's deactivation opens the alarm.
  void SetIndicateRefreshFailure(bool on) { indicateRefreshFailure_ = on; }
  bool indicateRefreshFailure() const { return indicateRefreshFailure_; }
  // The stored "Limite Refresh" in seconds, kept in one byte, at least 4.
  static std::uint8_t RefreshLimitOf(int storedValue);
  void SetRefreshLimit(int storedValue);
  std::uint8_t refreshLimit() const { return refreshLimit_; }
  // A refresh (command 0x72) counts for this connection now; its first puts
  // it under the watchdog.
  void NoteRefresh(AppConnection& connection);
  // Something a refresh deadline depends on changed (a mode was applied):
  // the watchdog looks at its deadlines again.
  void RefreshDeadlinesMoved() {
    if (refreshObserver_) refreshObserver_->RefreshDeadlinesMoved();
  }
  const BuildProfile& profile() const { return profile_; }

  // --- Listener -----------------------------------------------------------
  // Releases every connection of the current listener (each release running
  // the removal steps), then listens anew on [TCP/IP] "Porta", read now, on
  // [TCP/IP] "Endereço" (empty: every local address). Failures open the
  // alarms "Vorn Server Create" / "Vorn Server Listen" when "Indicar Erros"
  // is set, and are logged with the Linux reason and what to do; a listener
  // whose socket could not be made is rebuilt every kListenRetryMs until it
  // listens (those tries alarm nobody and log only a change of reason).
  void RebuildListener();
  bool listening() const;
  // Why applications cannot connect now ("not listening on TCP port 2000 on
  // every address: Address already in use"); empty while listening.
  const std::string& listenerTrouble() const { return listenerTrouble_; }
  static constexpr std::uint32_t kListenRetryMs = 5000;
  // [TCP/IP] "Porta" and "Endereço" as the last rebuild read them.
  int builtPort() const { return builtPort_; }
  const std::string& builtAddress() const { return builtAddress_; }
  // The port the listener is bound to (0 when it has no socket).
  std::uint16_t listeningPort() const;
  // Counts the rebuilds, so callers can tell a new listener from the old.
  std::uint64_t listenerBuilds() const { return listenerBuilds_; }

  // --- Table ------------------------------------------------------------
  int connectionCount() const;
  // Slot i, for i below connectionCount().
  AppConnection& connection(int i);
  const ConnectionEntry& entry(int i) const;
  // The peer address of a connection on the table ("" when it is not on it).
  const std::string& PeerAddressOf(const AppConnection& connection) const;
  // "address:port" of a connection on the table, for the log.
  std::string PeerTextOf(const AppConnection& connection) const;
  // Calls f(AppConnection&) for each connection on the table when the walk
  // starts, in table order, once each, even when f's sends release
  // connections and the slots move. Connections accepted during the walk are
  // not visited.
  template <typename F>
  void ForEachConnection(F&& f);
  // The same for the connections whose DeliveryWord `wanted` accepts; the
  // others' records are not touched.
  template <typename Pred, typename F>
  void ForEachConnectionWhere(Pred&& wanted, F&& f);
  // The connection's broadcast fields changed: its DeliveryWord follows.
  void DeliveryChanged(const AppConnection& connection);

  // --- Removal -----------------------------------------------------------
  // Closes and releases the connection whose connectionId this is, and
  // tells the removal observer. Another connection is never touched.
  void RemoveConnection(std::uint32_t connectionId);
  // Releases one record (once; later calls do nothing) through RemoveConnection.
  void ReleaseConnection(AppConnection& connection);
  // The connections dialog's "Desligar" on list position i.
  void ReleaseSlot(int i);

  // --- Deadlines ----------------------------------------------------------
  // A connection that has not logged on within this long is dropped, so that
  // silent or stalled peers cannot hold every slot; a connection that keeps
  // retrying a log-on the server cannot take yet (the PBX's tables not in)
  // is waiting in earnest, and each such try starts its time afresh. Half a
  // frame is kept no longer either: then the receiver hunts for the next.
  static constexpr std::uint32_t kLogonDeadlineMs = 30000;
  static constexpr std::uint32_t kDeadlineCheckMs = 1000;
  void RestartLogonDeadline(AppConnection& connection);

  // --- Sending ------------------------------------------------------------
  // Sends one frame (payload 0..2000 bytes) whole: what the socket does not
  // take now waits in the connection's send buffer and goes out, in order,
  // when the socket is writable; a connection whose buffer would overflow is
  // released. Returns the frame's size when it was sent or buffered, 0 when
  // the frame was refused or the connection was released or the listener
  // rebuilt, and kSocketError when a failure left the connection open and
  // the frame lost ("Indicar Erros" clear, or a blocking call in progress).
  int SendAppFrame(AppConnection& connection, std::uint8_t type, std::uint16_t size, const std::uint8_t* payload);
  // The same for a frame already built (BuildAppFrame), so a broadcast
  // builds its frame once.
  int SendBuiltFrame(AppConnection& connection, const std::uint8_t* frame, std::size_t size);

  // What the link has done since the start (the status service reads it).
  AppCounters counters;

  // --- Receiving ----------------------------------------------------------
  // A way back to a connection after a wait, which never dangles: it finds
  // the record only while that record is on the table.
  class ConnectionRef {
   public:
    ConnectionRef() = default;

   private:
    friend class AppLink;
    explicit ConnectionRef(std::uint64_t serial) : serial_(serial) {}
    std::uint64_t serial_ = 0;
  };
  ConnectionRef RefOf(const AppConnection& connection) const;
  // The connection, or null once it has been released.
  AppConnection* Find(const ConnectionRef& ref);
  // The waiting command of that connection has ended: its held commands are
  // handled in order (until one waits again), then reading goes on. Nothing
  // happens for a connection released meanwhile.
  void CommandFinished(const ConnectionRef& ref);

  // --- Failure tables (the socket paths use these) ------------------------
  // A read that failed with this Windows socket error number.
  void HandleReadFailure(AppConnection& connection, int code);
  // A send that failed with this code (other than would-block); returns the
  // value SendAppFrame returns for it. 10036 is retried by the send path.
  int HandleSendFailure(AppConnection& connection, int code);

  // Keeps released records alive while any call into the link is running;
  // they are freed when the outermost one returns.
  class Scope {
   public:
    explicit Scope(AppLink& link) : link_(link) { ++link_.depth_; }
    ~Scope() {
      if (--link_.depth_ == 0) link_.Reap();
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    AppLink& link_;
  };

 private:
  friend class AppConnection;
  friend class AppListener;

  const ConnectionEntry* EntryOf(const AppConnection& connection) const;
  void HandleAccept(AppListener& listener, int error);
  // Accepts one waiting request; false when none was taken (none waiting,
  // the table at its limit, or a failure).
  bool AcceptOne(AppListener& listener, bool retry);
  void HandleReceive(AppConnection& connection, int error);
  // A complete command: handed to the sink, or held behind a waiting one.
  void Deliver(AppConnection& connection, std::uint8_t code, const std::uint8_t* payload, std::uint16_t length);
  void HandleSendReady(AppConnection& connection, int error);
  std::uint32_t NextConnectionId();
  void ReportListenerFailure(const char* operation, int code);
  // The listener could not be made: logged, reported, tried again later.
  void ListenerFailed(const char* operation, const std::string& where);
  void ScheduleAcceptRetry();
  // Keeps the 1 s deadline check running while any connection is not
  // logged on or holds half a frame.
  void WatchDeadlines();
  void CheckDeadlines();
  void Reap();
  bool IsFatalSocketError(int code) const;
  // A frame of `size` bytes went out or waits whole: counted, and returned.
  int Counted(std::size_t size);

  platform::EventLoop& loop_;
  Screen& screen_;
  const Settings& settings_;
  PbxPort& pbx_;
  const BuildProfile& profile_;
  CommandSink* sink_ = nullptr;
  RemovalObserver* removalObserver_ = nullptr;
  RefreshObserver* refreshObserver_ = nullptr;

  int connectionLimit_ = kMaxConnections;
  bool indicateErrors_ = false;
  bool indicateRefreshFailure_ = false;
  std::uint8_t refreshLimit_ = 10;

  std::unique_ptr<AppListener> listener_;
  std::uint64_t listenerBuilds_ = 0;
  std::uint64_t nextSerial_ = 1;
  std::uint32_t nextConnectionId_ = 0;
  bool acceptDeferred_ = false;  // a request was left in the backlog
  bool acceptRetryPosted_ = false;
  platform::TimerHandle listenRetryTimer_ = 0;
  std::string listenerTrouble_;
  std::string loggedListenFailure_;
  bool retryingListener_ = false;
  int builtPort_ = kDefaultTcpPort;
  std::string builtAddress_;
  platform::TimerHandle deadlineTimer_ = 0;

  // One held command on its way to the sink ([0] code, then the payload).
  std::array<std::uint8_t, app_frame::kMaxSentPayload + 1> heldFrame_;

  int depth_ = 0;
  std::vector<std::unique_ptr<AppConnection>> releasedConnections_;
  std::vector<std::unique_ptr<AppListener>> oldListeners_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // for posted calls
};

template <typename F>
void AppLink::ForEachConnection(F&& f) {
  ForEachConnectionWhere([](const DeliveryWord&) { return true; }, f);
}

template <typename Pred, typename F>
void AppLink::ForEachConnectionWhere(Pred&& wanted, F&& f) {
  Scope scope(*this);
  const std::uint64_t newest = nextSerial_;  // serials at or above it came during the walk
  std::uint64_t visited = 0;                 // serial of the last connection visited
  int i = 0;
  for (;;) {
    AppListener* l = listener_.get();
    if (!l || i >= l->connectionCount) break;
    const DeliveryWord& d = l->delivery[static_cast<std::size_t>(i)];
    // Slots are in order of acceptance, so serials grow along the table.
    if (d.serial <= visited) {
      ++i;
      continue;
    }
    if (d.serial >= newest) break;
    visited = d.serial;
    if (!wanted(d)) {
      ++i;
      continue;
    }
    AppConnection* c = l->entries[i].conn.get();
    f(*c);
    l = listener_.get();
    if (l && i < l->connectionCount && l->entries[i].conn.get() == c)
      ++i;
    else
      i = 0;  // the table changed: find the next one from the front
  }
}

}  // namespace vorn
