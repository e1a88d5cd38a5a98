#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "applink/app_connection.h"
#include "platform/sim_event_loop.h"
#include "shell/server_core.h"
#include "tests/applink/link_harness.h"
#include "tests/pbx/link_fixture.h"
#include "tests/support/fake_screen.h"
#include "tests/support/fake_serial_device.h"
#include "tests/support/temp_dir.h"

namespace vorn::fuzz {

// The server's core as start-up builds it, on the simulated loop, with a
// fake serial device whose PBX acknowledges every frame and keeps the line
// alive, and one application connected over loopback.
//
// It is built once per fuzzing process: an input does not pay for a
// listener, a connect and an accept. Instead each input starts from the
// state an application finds after accept (its record as at accept, the
// mirror in its start values, nothing half received), so an input means the
// same whatever ran before it. Only when an input made the server drop the
// connection does the next one connect again.
class CoreHarness {
 public:
  static constexpr PartyCode kOwn = 17;
  static constexpr const char* kPassword = "segredo";

  // One core per build profile, each built on first use.
  static CoreHarness& Get(const BuildProfile& profile = kVorn53);

  // Before each input. `loggedOn`: the connection as after a good log-on,
  // every message type subscribed. `tablesLoaded`: the PBX tables as if the
  // PBX had delivered them.
  void BeginInput(bool loggedOn, bool tablesLoaded);
  // Bytes from the application; the loop runs until the server has read them
  // (or stopped reading this connection).
  void SendFromApp(const std::uint8_t* data, std::size_t size);
  // Virtual time passes; what the application receives is read and dropped.
  void Run(std::uint32_t ms);
  // After each input: every wait a command started comes to its end.
  void EndInput();

  ServerCore& core() { return *core_; }
  platform::SimEventLoop& loop() { return loop_; }
  // The connection of the application, or null once the server released it.
  AppConnection* connection();

 private:
  explicit CoreHarness(const BuildProfile& profile);
  void Connect();
  void Drain();
  bool ServerHasUnread();

  platform::SimEventLoop loop_;
  Settings settings_;
  test::FakeScreen screen_;
  test::FixedClock clock_;
  test::FakeSerialDevice* dev_ = nullptr;
  test::WirePeer peer_;
  std::unique_ptr<ServerCore> core_;
  std::unique_ptr<test::TestClient> client_;
  AppLink::ConnectionRef ref_;
  platform::Tick lastKeepAlive_ = 0;
};

}  // namespace vorn::fuzz
