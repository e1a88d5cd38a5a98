// The PBX link shared by everyone who talks to the PBX: the server's own
// reads and writes, the attendant queue's worker and the applications, all
// at once, against the simulator's PBX model on simulated time.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "applink/app_frame.h"
#include "platform/sim_event_loop.h"
#include "shell/server_core.h"
#include "shell/server_shell.h"
#include "tests/applink/link_harness.h"
#include "tests/pbx/link_fixture.h"
#include "tests/shell/fake_shell_window.h"
#include "tests/shell/simulated_pbx.h"
#include "tests/support/fake_screen.h"
#include "tests/support/fake_serial_device.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

using test::Bytes;

constexpr std::uint8_t kQ = 95;

class SharedLinkWithSimulatedPbx : public ::testing::Test {
 protected:
  SharedLinkWithSimulatedPbx() {
    settings.WriteText(key::kTermos, key::kAceito, "OK");
    settings.WriteText(key::kTcpIp, key::kPorta, "0");
    settings.WriteText(key::kSerial, key::kPorta, "COM1");
    settings.WriteText(key::kRamal, key::kModoInicializacao, "2");
    // The PBX's attendant positions 10 and 11, and 12, which the server's
    // class write makes one.
    settings.WriteText(key::kPabx, key::kAtendedores, "11,12,13,");
    auto device = std::make_unique<test::FakeSerialDevice>();
    pbx = std::make_unique<test::SimulatedPbx>(*device, loop);
    core = std::make_unique<ServerCore>(loop, settings, screen, clock, std::move(device), kVorn53);
    shell = std::make_unique<ServerShell>(loop, settings, screen, window, *core, kVorn53);
  }
  ~SharedLinkWithSimulatedPbx() override {
    if (shell->state() == ServerShell::State::kRunning) shell->Shutdown();
  }

  void Do(const std::string& command) { ASSERT_EQ(pbx->Do(command).rfind("ok", 0), 0u) << command; }
  void Start() {
    ASSERT_TRUE(shell->InitialiseWindow());
    ASSERT_TRUE(loop.RunUntil([&] { return core->pbx().mirror.pbxTablesLoaded; }, 5000));
  }
  void LogOn(test::TestClient& app) {
    ASSERT_TRUE(test::LogOnWithTheDefaultPassword(app, core->app().listeningPort(), loop));
  }
  std::vector<test::WirePeer::Frame> ClassWrites() const { return pbx->FramesStarting({0x03, 0x09, 0x83}); }

  test::TempDir dir;
  test::ScopedEnv windir{"VORN_WINDIR", dir.path()};
  platform::SimEventLoop loop;
  Settings settings{kVorn53.settingsFile};
  test::FakeScreen screen;
  test::FakeShellWindow window;
  test::FixedClock clock;
  std::unique_ptr<test::SimulatedPbx> pbx;
  std::unique_ptr<ServerCore> core;
  std::unique_ptr<ServerShell> shell;
};

// An attendant call at start-up: the queue takes party 95 while the server
// still waits for the PBX's table 0x83, and the attendants' class write
// follows the answer all the same, the read asked once.
TEST_F(SharedLinkWithSimulatedPbx, TheClassWriteFollowsThoughTheQueueTakesParty95First) {
  Do("ack-delay 100");  // a slow link: the answer is still to come
  Start();
  Do("call-in 1 att 1133001100");
  ASSERT_TRUE(loop.RunUntil([&] { return !pbx->FramesStarting({0x03, 0x1E, 0x01, kQ}).empty(); }, 2000));
  ASSERT_TRUE(loop.RunUntil([&] { return !ClassWrites().empty(); }, 4000)) << "no class write";
  const Bytes write = ClassWrites()[0].data;
  ASSERT_EQ(write.size(), 3u + 96u);
  for (int attendant : {10, 11, 12}) EXPECT_EQ(write[3 + attendant], 95) << attendant;
  EXPECT_EQ(pbx->FramesStarting({0x03, 0x08, 0x83}).size(), 1u);
  EXPECT_LT(pbx->FramesStarting({0x03, 0x1E, 0x01, kQ})[0].at, ClassWrites()[0].at);
}

// One application floods (6000 keys in one write, more than the ring
// holds); another's command and the queue worker's keys reach the PBX
// within a few frames, and the flood is delivered whole, nothing refused.
TEST_F(SharedLinkWithSimulatedPbx, OneApplicationsFloodHoldsUpNeitherAnotherNorTheQueue) {
  Start();
  loop.RunFor(500);
  test::TestClient flooder;
  test::TestClient other;
  LogOn(flooder);
  LogOn(other);
  constexpr int kFlood = 6000;
  Bytes one(app_frame::kHeaderSize + 1);
  const std::uint8_t key = 1;
  BuildAppFrame(one.data(), 0x27, 1, &key);
  Bytes flood;
  for (int i = 0; i < kFlood; ++i) flood.insert(flood.end(), one.begin(), one.end());
  flooder.Send(flood);
  loop.RunFor(300);

  const auto keys = [&](std::uint8_t k) { return pbx->FramesStarting({0x01, k}); };
  // The flood's frames the PBX got after `since` and before `until`.
  const auto floodFramesBetween = [&](platform::Tick since, platform::Tick until) {
    const auto flood = keys(1);
    return std::count_if(flood.begin(), flood.end(),
                         [&](const test::WirePeer::Frame& f) { return f.at >= since && f.at < until; });
  };
  constexpr long kFewFrames = 20;
  const platform::Tick sent = loop.TickCount();
  test::SendAppCommand(other, 0x27, {2});
  Do("call-in 3 att 1133001100");
  const Bytes pickUp = {0x05, kQ, 4, 0xFE, 0xFC, 13};
  ASSERT_TRUE(loop.RunUntil([&] { return !keys(2).empty() && !pbx->FramesStarting(pickUp).empty(); }, 10000));
  EXPECT_LE(floodFramesBetween(sent, keys(2)[0].at), kFewFrames);
  EXPECT_LE(floodFramesBetween(sent, pbx->FramesStarting(pickUp)[0].at), kFewFrames);
  EXPECT_LT(keys(1).size(), kFlood / 2u);  // all that while the flood went on

  // Every frame of the PBX's acknowledged, the flood's included.
  ASSERT_TRUE(loop.RunUntil([&] { return pbx->stats().rxFrames >= kFlood && keys(1).size() == kFlood; }, 120000));
  loop.RunFor(100);
  EXPECT_EQ(keys(1).size(), kFlood);
  flooder.Poll();
  other.Poll();
  for (const test::TestClient* c : {&flooder, &other})
    for (const test::Frame& f : c->frames) EXPECT_NE(f.type, 11) << "status " << int(f.payload.at(0));
  EXPECT_EQ(core->pbx().tx.refusedFull(), 0u);
}

}  // namespace
}  // namespace vorn
