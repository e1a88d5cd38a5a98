/*
 * Builds a whole server core over a simulated loop and a fake serial line, then drives it as an
 * application would. Commands travel through real loopback sockets, and the server handles them
 * only while Pump runs the loop. What the server writes to the PBX piles up in the peer's list,
 * where pbxSeen_ marks the first frame a test still cares about; replies pile up in each client
 * until forgotten.
 */
#include "tests/appcmd/command_fixture.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "pbx/crc16.h"
#include "shell/startup_settings.h"

namespace vorn::test {

CommandWorld::CommandWorld(const BuildProfile& buildProfile) : profile(buildProfile) {
  settings.WriteText(key::kTcpIp, key::kPorta, "0");  // an ephemeral port
  const auto* pw = reinterpret_cast<const std::uint8_t*>(kPassword);
  // The setting holds the password's CRC as decimal text, while LogOn sends the password itself.
  settings.WriteText(key::kRamal, key::kChave, std::to_string(Crc16Kermit(pw, std::char_traits<char>::length(kPassword))));
  auto device = std::make_unique<FakeSerialDevice>();
  // Ownership moves into the core below, so this raw pointer is how tests keep reaching the
  // device.
  dev = device.get();
  peer.Attach(*dev, loop);
  peer.answer = [](const WirePeer::Frame&) { return Bytes{0xFF}; };
  // The PBX's idle frame every 400 ms, so the link never falls silent.
  dev->onRead = [this] {
    // Checked only when the device is read, so 400 ms is the least gap between idle frames, not an
    // exact period.
    if (platform::TicksSince(loop.TickCount(), lastKeepAlive_) < 400) return;
    lastKeepAlive_ = loop.TickCount();
    Bytes idle(18, 0);
    idle[0] = 27;
    dev->Feed(PbxFrame(kOwn, idle));
  };
  core = std::make_unique<ServerCore>(loop, settings, screen, clock, std::move(device), profile);
  core->SetGuardBytes();
  core->ResetMirror();
  core->ClearReentryFlags();
  core->InitializeTables();
  core->SetStartValues();
  core->OpenSerialPort();
  core->ApplySettings(ReadStartupSettings(settings));
  core->RebuildListener();
  core->ClearLinkDownPhase();
  core->StartSupervision();
  m().ownExtension = kOwn;
  // Lets the start-up traffic go out, so that ForgetPbx can hide it from the tests.
  Pump();
  ForgetPbx();
}

CommandWorld::~CommandWorld() {
  if (core) core->StopSupervision();
  clients.clear();
  core.reset();
}

TestClient& CommandWorld::Connect(const std::string& localAddress, std::uint16_t localPort) {
  // A deque keeps references to earlier clients valid when another is added; a vector could move
  // them.
  TestClient& c = clients.emplace_back();
  EXPECT_TRUE(c.Connect(core->app().listeningPort(), localAddress, localPort));
  // Commands are small frames, sent one by one: none may wait behind an
  // acknowledgement that loopback delays by real milliseconds while the
  // loop runs on simulated ones.
  const int one = 1;
  ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  Pump();
  return c;
}

void CommandWorld::Send(TestClient& client, std::uint8_t code, const Bytes& payload) {
  Bytes frame(app_frame::kHeaderSize + payload.size());
  BuildAppFrame(frame.data(), code, static_cast<std::uint16_t>(payload.size()), payload.data());
  client.Send(frame);
}

void CommandWorld::Pump(std::uint32_t ms) {
  loop.RunFor(ms);
  for (TestClient& c : clients) c.Poll();
}

void CommandWorld::LogOn(TestClient& client) {
  const std::size_t n = std::char_traits<char>::length(kPassword);
  // A length byte, then the characters: "segredo" makes 8 bytes, the first of them 7.
  Bytes p(1 + n);
  p[0] = static_cast<std::uint8_t>(n);
  std::copy(kPassword, kPassword + n, p.begin() + 1);
  Send(client, 0x71, p);
  Pump();
  // A failed ASSERT leaves only this helper, and the test carries on. The short Pump before it is
  // enough only while log-ons are decided at once, not when the guard slows them.
  ASSERT_FALSE(client.frames.empty());
  ASSERT_EQ(client.frames.back().type, 18) << "no snapshot";
  Forget(client);
}

AppConnection& CommandWorld::ConnOf(TestClient& client) {
  AppLink& app = core->app();
  const std::uint16_t port = client.localPort();
  const std::string address = client.localAddress();
  // The client's local end is the server's peer end, and entry and connection share the index.
  for (int i = 0; i < app.connectionCount(); ++i)
    if (app.entry(i).peerPort == port && app.entry(i).peerAddress == address) return app.connection(i);
  ADD_FAILURE() << "no connection for the client";
  return app.connection(0);
}

std::vector<Bytes> CommandWorld::PbxFrames() const {
  std::vector<Bytes> out;
  for (std::size_t i = pbxSeen_; i < peer.frames.size(); ++i) out.push_back(peer.frames[i].data);
  return out;
}

std::vector<platform::Tick> CommandWorld::PbxFrameTimes() const {
  std::vector<platform::Tick> out;
  for (std::size_t i = pbxSeen_; i < peer.frames.size(); ++i) out.push_back(peer.frames[i].at);
  return out;
}

std::vector<Frame> CommandWorld::Got(TestClient& client) {
  // Polling does not run the loop, and frames are kept, so a second call returns the same ones
  // again.
  client.Poll();
  return client.frames;
}

TwoApplicationsFixture::TwoApplicationsFixture() {
  // Must come before LogOn: without the tables a log-on gets a status instead of a snapshot.
  TablesLoaded();
  init().initMode = 1;
  a = &Connect();
  LogOn(*a);
  b = &Connect();
  LogOn(*b);
  ForgetPbx();
}

std::vector<Frame> StatusOf(const std::vector<Frame>& frames) {
  std::vector<Frame> out;
  for (const Frame& f : frames)
    if (f.type == msg::kStatus) out.push_back(f);
  return out;
}

}  // namespace vorn::test
