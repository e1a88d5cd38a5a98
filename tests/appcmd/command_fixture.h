#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "pbx/pbx_link.h"
#include "platform/sim_event_loop.h"
#include "shell/server_core.h"
#include "tests/applink/link_harness.h"
#include "tests/pbx/link_fixture.h"
#include "tests/support/fake_screen.h"
#include "tests/support/fake_serial_device.h"
#include "tests/support/temp_dir.h"

namespace vorn::test {

// The server's core as start-up builds it for one build, on the simulated
// loop: real sockets on 127.0.0.1 for the applications, a fake serial device
// with a PBX peer that acknowledges every frame and keeps the link alive,
// and the supervision running. Tests read the PBX frames the commands
// cause from the peer, and what each application receives from its client.
// Two worlds may not live at once (they share the settings folder's
// variable): a test that compares the builds makes one after the other.
class CommandWorld {
 public:
  static constexpr const char* kPassword = "segredo";
  static constexpr PartyCode kOwn = 17;

  explicit CommandWorld(const BuildProfile& profile = kVorn53);
  ~CommandWorld();
  CommandWorld(const CommandWorld&) = delete;
  CommandWorld& operator=(const CommandWorld&) = delete;

  // A new application connection, accepted by the server, from this local
  // address and port (0: any).
  TestClient& Connect(const std::string& localAddress = "127.0.0.1", std::uint16_t localPort = 0);
  // Sends one command frame (and nothing else happens until the next Pump).
  void Send(TestClient& client, std::uint8_t code, const Bytes& payload = {});
  // Runs the loop for `ms` of simulated time and reads every client.
  void Pump(std::uint32_t ms = 20);
  // The tables as if the PBX had delivered them.
  void TablesLoaded() { m().pbxTablesLoaded = true; }
  // Logs the client on with the right password and forgets its snapshot.
  void LogOn(TestClient& client);
  AppConnection& ConnOf(TestClient& client);

  // Data of the PBX frames written since the last ForgetPbx.
  std::vector<Bytes> PbxFrames() const;
  std::vector<platform::Tick> PbxFrameTimes() const;
  void ForgetPbx() { pbxSeen_ = peer.frames.size(); }
  // Frames a client got since the last Forget.
  std::vector<Frame> Got(TestClient& client);
  void Forget(TestClient& client) { client.frames.clear(); }

  Mirror& m() { return core->pbx().mirror; }
  InitMode& init() { return core->pbx().init; }
  std::uint8_t& Config(int byte) { return m().pbxConfig[byte]; }

  const BuildProfile& profile;
  TempDir dir;
  ScopedEnv windir{"VORN_WINDIR", dir.path()};
  platform::SimEventLoop loop;
  Settings settings{profile.settingsFile};
  FakeScreen screen;
  FixedClock clock;
  FakeSerialDevice* dev = nullptr;
  WirePeer peer;
  std::unique_ptr<ServerCore> core;
  std::deque<TestClient> clients;

 private:
  platform::Tick lastKeepAlive_ = 0;
  std::size_t pbxSeen_ = 0;
};

// The world of the newer build as a test fixture.
class CommandFixture : public ::testing::Test, public CommandWorld {};

// The same with the tables loaded, mode 1 and two applications logged on,
// a and b, that have heard nothing yet.
class TwoApplicationsFixture : public CommandFixture {
 protected:
  TwoApplicationsFixture();
  TestClient* a = nullptr;
  TestClient* b = nullptr;
};

// The status messages (type 11) among what an application got.
std::vector<Frame> StatusOf(const std::vector<Frame>& frames);

// Key frames as the PBX sees them.
inline Bytes Key(std::uint8_t k) { return {0x01, k}; }
inline Bytes Key2(std::uint8_t k) { return {0x02, k}; }
inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace vorn::test
