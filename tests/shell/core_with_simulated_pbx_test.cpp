// The server's core wired together against the simulator's PBX model, all on
// simulated time: the real start-up, the PBX link over a serial device that
// carries the bytes to and from the simulated PBX, and an application on a
// loopback socket. After every step the server's mirror must show what the
// model says a receiver of its event records shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "applink/app_frame.h"
#include "pbx/crc16.h"
#include "platform/sim_event_loop.h"
#include "shell/server_core.h"
#include "shell/server_shell.h"
#include "sim/sim_config.h"
#include "sim/sim_control.h"
#include "sim/sim_link.h"
#include "sim/sim_model.h"
#include "sim/sim_pbx.h"
#include "tests/applink/link_harness.h"
#include "tests/pbx/link_fixture.h"
#include "tests/shell/fake_shell_window.h"
#include "tests/support/fake_screen.h"
#include "tests/support/fake_serial_device.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

using test::Bytes;

// Carries what the server writes to the simulated PBX and what the PBX sends
// back into the fake device's input. The PBX runs whenever the server reads.
class SimulatedPbx : public sim::ByteSink {
 public:
  SimulatedPbx(test::FakeSerialDevice& device, platform::EventLoop& loop)
      : device_(device),
        loop_(loop),
        link_(*this, loop.TickCount(), sim::SimLinkTiming{}),
        pbx_(link_),
        model_(pbx_, sim::DefaultSimConfig(), loop.TickCount()),
        control_(pbx_, &model_) {
    model_.SetHostTime(1100000000000LL, loop.TickCount());  // a fixed date: no machine clock here
    device.onWrite = [this](const std::uint8_t* b, int n) { link_.Feed(b, static_cast<std::size_t>(n), Now()); };
    device.onRead = [this] {
      model_.Poll(Now());
      control_.Poll(Now());
      link_.Poll(Now());
    };
  }

  void Write(const std::uint8_t* bytes, std::size_t n) override {
    device_.Feed(Bytes(bytes, bytes + n));
  }
  std::string Do(const std::string& command) { return control_.Execute(command, Now()); }
  sim::SimModel& model() { return model_; }

 private:
  sim::Tick Now() const { return loop_.TickCount(); }

  test::FakeSerialDevice& device_;
  platform::EventLoop& loop_;
  sim::SimLink link_;
  sim::SimPbx pbx_;
  sim::SimModel model_;
  sim::SimControl control_;
};

class CoreWithSimulatedPbx : public ::testing::Test {
 protected:
  CoreWithSimulatedPbx() {
    settings.WriteText(key::kTermos, key::kAceito, "OK");
    settings.WriteText(key::kTcpIp, key::kPorta, "0");
    settings.WriteText(key::kSerial, key::kPorta, "COM1");
    settings.WriteText(key::kPabx, key::kAtendedores, "11,12,");  // the PBX's attendant positions 10 and 11
    auto device = std::make_unique<test::FakeSerialDevice>();
    dev = device.get();
    pbx = std::make_unique<SimulatedPbx>(*dev, loop);
    core = std::make_unique<ServerCore>(loop, settings, screen, clock, std::move(device), kVorn53);
    shell = std::make_unique<ServerShell>(loop, settings, screen, window, *core, kVorn53);
  }
  ~CoreWithSimulatedPbx() override {
    if (shell->state() == ServerShell::State::kRunning) shell->Shutdown();
  }

  Mirror& mirror() { return core->pbx().mirror; }

  // Every extension and every line as the model says they must show.
  void ExpectMirrorFollowsTheModel(const std::string& step) {
    SCOPED_TRACE(step);
    for (int e = 0; e < 96; ++e) {
      const auto& want = pbx->model().Extension(e);
      EXPECT_EQ(mirror().GetExtensionState(static_cast<PartyCode>(e)), want.state) << "extension " << e;
      EXPECT_EQ(mirror().GetExtensionLine(static_cast<PartyCode>(e)), want.line) << "extension " << e;
    }
    for (int l = 1; l < sim::SimModel::kLines; ++l) {
      const auto& want = pbx->model().Line(l);
      const LineRecord& r = mirror().lineTable[l];
      EXPECT_EQ(r.lineState, want.state) << "line " << l;
      EXPECT_EQ(r.partyA, want.a) << "line " << l;
      EXPECT_EQ(r.partyB, want.b) << "line " << l;
      EXPECT_EQ(r.partyC, want.c) << "line " << l;
    }
  }

  void Step(const std::string& command, std::uint32_t settleMs = 1500) {
    ASSERT_EQ(pbx->Do(command).rfind("ok", 0), 0u) << command;
    loop.RunFor(settleMs);
    app.Poll();
    ExpectMirrorFollowsTheModel(command);
  }

  std::vector<std::uint8_t> Types() const {
    std::vector<std::uint8_t> t;
    for (const auto& f : app.frames) t.push_back(f.type);
    return t;
  }

  test::TempDir dir;
  test::ScopedEnv windir{"VORN_WINDIR", dir.path()};
  platform::SimEventLoop loop;
  Settings settings{kVorn53.settingsFile};
  test::FakeScreen screen;
  test::FakeShellWindow window;
  test::FixedClock clock;
  test::FakeSerialDevice* dev = nullptr;
  std::unique_ptr<SimulatedPbx> pbx;
  std::unique_ptr<ServerCore> core;
  std::unique_ptr<ServerShell> shell;
  test::TestClient app;
};

TEST_F(CoreWithSimulatedPbx, TablesLoadAndTheMirrorFollowsACallStepByStep) {
  ASSERT_TRUE(shell->InitialiseWindow());
  loop.RunFor(3000);

  // The PBX answered the mode with its tables: the server counts them as
  // loaded, lights Ok and hides its window, and (mode 2) takes over the
  // attendant positions and writes their class back.
  EXPECT_TRUE(mirror().pbxTablesLoaded);
  EXPECT_TRUE(screen.lamp(Lamp::kOk));
  EXPECT_FALSE(screen.windowVisible);
  EXPECT_EQ(mirror().ownExtension, pbx->model().Own());
  // 2020, as the model numbers it (the digit 0 coded as 10).
  EXPECT_EQ(mirror().extensionNumberTable[20][0], 0x2A);
  EXPECT_EQ(mirror().extensionNumberTable[20][1], 0x2A);
  EXPECT_TRUE(core->pbx().init.extensionInitSent[10]);
  EXPECT_TRUE(core->pbx().init.extensionInitSent[11]);
  EXPECT_EQ(pbx->model().Config().attendantClass[10], 95);
  EXPECT_EQ(pbx->model().Config().attendantClass[11], 95);
  EXPECT_EQ(pbx->model().Config().extensionFlags[10] & 0x20, 0x20);
  EXPECT_EQ(core->pbx().mirror.extensionFlags[10] & 0x20, 0x20);
  ExpectMirrorFollowsTheModel("start");

  // An application logs on with the PBX's default password: the last three
  // digits of its code 1234.
  ASSERT_TRUE(app.Connect(core->app().listeningPort()));
  const std::uint8_t password[] = {3, '2', '3', '4'};
  Bytes logon(4 + sizeof password);
  logon.resize(BuildAppFrame(logon.data(), 0x71, sizeof password, password));
  app.Send(logon);
  loop.RunFor(100);
  app.Poll();
  ASSERT_FALSE(app.frames.empty());
  EXPECT_EQ(app.frames.front().type, 10);
  EXPECT_EQ(app.frames.back().type, 18);
  app.frames.clear();

  Step("call-in 5 20 0800123");
  EXPECT_EQ(mirror().lineTable[5].lineState, 0x41);
  EXPECT_EQ(mirror().GetExtensionState(20), 0x41);
  EXPECT_EQ(mirror().lineTable[5].digitCount, 7);
  EXPECT_NE(std::find(Types().begin(), Types().end(), 12), Types().end());
  const auto ring = std::find_if(app.frames.begin(), app.frames.end(), [](const auto& f) { return f.type == 12; });
  ASSERT_NE(ring, app.frames.end());
  EXPECT_EQ(ring->payload[0], 5);
  EXPECT_EQ(std::string(ring->payload.begin() + 7, ring->payload.begin() + 14), "0800123");
  app.frames.clear();

  Step("answer 20");
  EXPECT_EQ(mirror().GetExtensionState(20), 0x81);
  app.frames.clear();

  Step("hold 20");
  EXPECT_EQ(mirror().lineTable[5].lineState, 0x87);
  EXPECT_NE(mirror().lineTable[5].holdSince, 0u);
  app.frames.clear();

  Step("retrieve 20");
  Step("drop 5");
  EXPECT_EQ(mirror().lineTable[5].lineState, 0);
  EXPECT_EQ(mirror().GetExtensionState(20), 0);
  // The clearing reached the application as a line change.
  EXPECT_NE(std::find(Types().begin(), Types().end(), 12), Types().end());
}

TEST_F(CoreWithSimulatedPbx, ABrokenEventSequenceIsRepairedByTheResync) {
  ASSERT_TRUE(shell->InitialiseWindow());
  loop.RunFor(3000);
  Step("call-in 7 30");
  ASSERT_EQ(pbx->Do("seq-skip 3").rfind("ok", 0), 0u);
  // The next event message breaks the sequence: the server asks for the
  // state and, after the resync answer, shows the PBX as it is.
  Step("answer 30", 3000);
  EXPECT_GT(core->pbx().stream.resyncHoldoff, 0u);  // a resync was asked for
  EXPECT_EQ(mirror().GetExtensionState(30), 0x81);
}

}  // namespace
}  // namespace vorn
