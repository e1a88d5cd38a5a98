#include "fuzz/core_harness.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstdlib>
#include <string>

#include "appcmd/logon_guard.h"
#include "pbx/crc16.h"
#include "shell/startup_settings.h"

namespace vorn::fuzz {

namespace {

// The settings folder of every core in the process: the folder is looked up
// at each use, so the cores share it, each with its own file.
struct SettingsFolder {
  test::TempDir dir;
  test::ScopedEnv windir{"VORN_WINDIR", dir.path()};
};

}  // namespace

CoreHarness& CoreHarness::Get(const BuildProfile& profile) {
  // Never destroyed: the fuzzer may end the process from inside an input.
  static SettingsFolder* folder = new SettingsFolder();
  static CoreHarness* vorn53 = nullptr;
  static CoreHarness* vorn31 = nullptr;
  (void)folder;
  CoreHarness*& h = &profile == &kVorn31 ? vorn31 : vorn53;
  if (!h) h = new CoreHarness(profile);
  return *h;
}

CoreHarness::CoreHarness(const BuildProfile& profile) : settings_(profile.settingsFile) {
  settings_.WriteText(key::kTcpIp, key::kPorta, "0");  // an ephemeral port
  const auto* pw = reinterpret_cast<const std::uint8_t*>(kPassword);
  settings_.WriteText(key::kRamal, key::kChave,
                      std::to_string(Crc16Kermit(pw, std::char_traits<char>::length(kPassword))));
  auto device = std::make_unique<test::FakeSerialDevice>();
  dev_ = device.get();
  peer_.Attach(*dev_, loop_);
  peer_.answer = [](const test::WirePeer::Frame&) { return test::Bytes{0xFF}; };
  dev_->onRead = [this] {
    if (platform::TicksSince(loop_.TickCount(), lastKeepAlive_) < 400) return;
    lastKeepAlive_ = loop_.TickCount();
    test::Bytes idle(18, 0);
    idle[0] = 27;
    dev_->Feed(test::PbxFrame(kOwn, idle));
  };
  core_ = std::make_unique<ServerCore>(loop_, settings_, screen_, clock_, std::move(device), profile);
  core_->SetGuardBytes();
  core_->ResetMirror();
  core_->ClearReentryFlags();
  core_->InitializeTables();
  core_->SetStartValues();
  core_->OpenSerialPort();
  core_->ApplySettings(ReadStartupSettings(settings_));
  core_->RebuildListener();
  core_->ClearLinkDownPhase();
  core_->StartSupervision();
  if (!core_->app().listening()) std::abort();
}

void CoreHarness::Connect() {
  client_ = std::make_unique<test::TestClient>();
  if (!client_->Connect(core_->app().listeningPort())) std::abort();
  const int one = 1;
  ::setsockopt(client_->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const std::uint16_t port = client_->localPort();
  loop_.RunUntil(
      [&] {
        for (int i = 0; i < core_->app().connectionCount(); ++i)
          if (core_->app().entry(i).peerPort == port) return true;
        return false;
      },
      1000);
  AppLink& app = core_->app();
  for (int i = 0; i < app.connectionCount(); ++i)
    if (app.entry(i).peerPort == port) {
      ref_ = app.RefOf(app.connection(i));
      return;
    }
  std::abort();  // the listener took no connection from loopback
}

AppConnection* CoreHarness::connection() { return core_->app().Find(ref_); }

void CoreHarness::BeginInput(bool loggedOn, bool tablesLoaded) {
  if (!connection()) Connect();
  AppConnection& c = *connection();
  // The record as at accept; the peer's port stays what it is. The log-on
  // deadline and the guard start afresh too, so that no input inherits a
  // lock-out or a slowed server from the ones before it.
  c.DropPartialFrame();
  c.ResetRecord();
  core_->app().RestartLogonDeadline(c);
  core_->commands().logon().guard().Reset();
  if (loggedOn) {
    c.SetLoggedIn();
    for (int t = 0; t < AppConnection::kMessageTypes; ++t)
      c.Subscribe(static_cast<std::size_t>(t), AppConnection::kAllSubscribed);
  }
  core_->ResetMirror();
  core_->InitializeTables();
  core_->pbx().mirror.ownExtension = kOwn;
  core_->pbx().mirror.pbxTablesLoaded = tablesLoaded;
  screen_.Clear();
  dev_->log.clear();
  dev_->written.clear();
  peer_.frames.clear();
  peer_.items.clear();
  peer_.singles.clear();
  client_->frames.clear();
}

bool CoreHarness::ServerHasUnread() {
  AppConnection* c = connection();
  if (!c || c->commandWaiting()) return false;  // a held connection is read once its wait ends
  int unread = 0;
  if (::ioctl(c->Handle(), FIONREAD, &unread) != 0) return false;
  return unread > 0;
}

void CoreHarness::SendFromApp(const std::uint8_t* data, std::size_t size) {
  if (!connection()) return;
  client_->Send(test::Bytes(data, data + size));
  loop_.RunPending();
  loop_.RunUntil([&] { return !ServerHasUnread(); }, 200);
  Drain();
}

void CoreHarness::Run(std::uint32_t ms) {
  loop_.RunFor(ms);
  Drain();
}

void CoreHarness::Drain() {
  if (!client_) return;
  client_->Poll();
  client_->frames.clear();
  if (screen_.exitCode != -1) std::abort();  // the guard bytes were hit
}

void CoreHarness::EndInput() {
  // The longest wait a command starts is the answer to a log-on on a slowed
  // server; the held commands behind it may wait as long each.
  const std::size_t held = connection() ? connection()->heldBytes() : 0;
  const std::uint32_t longest = LogonGuard::kDecisionHoldMs + LogonGuard::kSlowestAnswerMs;
  const std::size_t turns = (held / 4 + 2) * (longest / 500 + 1);
  for (std::size_t i = 0; i < turns; ++i) {
    AppConnection* c = connection();
    if (!c || (!c->commandWaiting() && !ServerHasUnread())) break;
    Run(500);
  }
  if (AppConnection* c = connection(); c && c->commandWaiting()) std::abort();  // a wait that never ends
}

}  // namespace vorn::fuzz
