// The server's core wired together against the simulator's PBX model, all on
// simulated time: the real start-up, the PBX link over a serial device that
// carries the bytes to and from the simulated PBX, and an application on a
// loopback socket. After every step the server's mirror must show what the
// model says a receiver of its event records shows.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "applink/app_frame.h"
#include "pbx/crc16.h"
#include "platform/log.h"
#include "platform/sim_event_loop.h"
#include "shell/server_core.h"
#include "shell/server_shell.h"
#include "tests/applink/link_harness.h"
#include "tests/pbx/link_fixture.h"
#include "tests/shell/fake_shell_window.h"
#include "tests/shell/simulated_pbx.h"
#include "tests/support/fake_screen.h"
#include "tests/support/fake_serial_device.h"
#include "tests/support/log_capture.h"
#include "tests/support/port_holder.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

using test::Bytes;

using test::SimulatedPbx;

class CoreWithSimulatedPbx : public ::testing::Test {
 protected:
  // The older build runs against the older PBX family.
  explicit CoreWithSimulatedPbx(sim::SimLinkTiming timing = {}, const BuildProfile& build = kVorn53)
      : settings(build.settingsFile) {
    settings.WriteText(key::kTermos, key::kAceito, "OK");
    settings.WriteText(key::kTcpIp, key::kPorta, "0");
    settings.WriteText(key::kSerial, key::kPorta, "COM1");
    settings.WriteText(key::kPabx, key::kAtendedores, "11,12,");  // the PBX's attendant positions 10 and 11
    auto device = std::make_unique<test::FakeSerialDevice>();
    dev = device.get();
    const sim::PbxFamily family = &build == &kVorn31 ? sim::PbxFamily::kOlder : sim::PbxFamily::kNewer;
    pbx = std::make_unique<SimulatedPbx>(*dev, loop, sim::DefaultSimConfig(family), timing);
    core = std::make_unique<ServerCore>(loop, settings, screen, clock, std::move(device), build);
    shell = std::make_unique<ServerShell>(loop, settings, screen, window, *core, build);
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

  void LogOn() { ASSERT_TRUE(test::LogOnWithTheDefaultPassword(app, core->app().listeningPort(), loop)); }

  void SendCommand(std::uint8_t code, const Bytes& payload = {}) { test::SendAppCommand(app, code, payload); }

  std::vector<std::uint8_t> Types() const {
    std::vector<std::uint8_t> t;
    for (const auto& f : app.frames) t.push_back(f.type);
    return t;
  }

  test::TempDir dir;
  test::ScopedEnv windir{"VORN_WINDIR", dir.path()};
  platform::SimEventLoop loop;
  Settings settings;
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

  // An application logs on with the PBX's default password.
  LogOn();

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

// The own extension holds a call; the application asks for it back (0x2A).
// While holding, the extension is on no line: the retrieve must press the
// line of the held call, and the model must show the call taken back.
TEST_F(CoreWithSimulatedPbx, RetrieveTakesBackTheCallTheOwnExtensionHolds) {
  ASSERT_TRUE(shell->InitialiseWindow());
  loop.RunFor(3000);
  ASSERT_TRUE(mirror().pbxTablesLoaded);
  ASSERT_NE(core->pbx().init.initMode, 0);  // outside the console mode
  LogOn();
  const std::uint8_t own = pbx->model().Own();
  Step("call-in 5 " + std::to_string(own));
  Step("answer " + std::to_string(own));
  Step("hold " + std::to_string(own));
  ASSERT_EQ(mirror().lineTable[5].lineState, 0x87);
  ASSERT_EQ(mirror().lineTable[5].partyC, own);
  ASSERT_EQ(mirror().GetExtensionLine(own), 0xEE);

  const std::size_t wireFrom = pbx->wire.frames.size();
  SendCommand(0x2A);
  loop.RunFor(1500);
  app.Poll();
  ExpectMirrorFollowsTheModel("retrieve");
  std::vector<Bytes> keys;
  int lastSequence = -1;
  for (std::size_t i = wireFrom; i < pbx->wire.frames.size(); ++i) {
    const auto& f = pbx->wire.frames[i];
    if (f.sequence == lastSequence) continue;
    lastSequence = f.sequence;
    if (f.data.size() == 2 && f.data[0] == 0x01) keys.push_back(f.data);
  }
  EXPECT_EQ(keys, (std::vector<Bytes>{{0x01, 0xFC}, {0x01, 13}, {0x01, 0x85}, {0x01, 0xFD}}));
  EXPECT_NE(mirror().GetExtensionState(own) & 0x80, 0) << "in conversation again";
  EXPECT_EQ(mirror().GetExtensionLine(own), 5);
  EXPECT_NE(mirror().lineTable[5].lineState, 0x87);
}

// The start-up wires the debug port to the PBX link: its client follows the
// frames both ways and a pair it sends reaches the PBX as [0x06, a, b].
TEST_F(CoreWithSimulatedPbx, TheDebugPortFollowsTheLinkAndInjectsAPairIntoIt) {
  settings.WriteText(key::kTcpIp, key::kDebug, "0");  // any free port
  ASSERT_TRUE(shell->InitialiseWindow());
  ASSERT_NE(core->debugListener(), nullptr);
  test::TestClient debug;
  ASSERT_TRUE(debug.Connect(core->debugListener()->listeningPort()));
  loop.RunFor(3000);
  ASSERT_TRUE(core->debugListener()->connected());
  ASSERT_TRUE(mirror().pbxTablesLoaded);
  debug.Poll();
  int fromPbx = 0, toPbx = 0;
  for (const auto& f : debug.frames) {
    if (f.type == 0x72) ++fromPbx;
    if (f.type == 0x77) ++toPbx;
  }
  EXPECT_GT(fromPbx, 0) << "the tables the PBX sent";
  EXPECT_GT(toPbx, 0) << "the mode and the acknowledgements";

  const std::size_t wireFrom = pbx->wire.frames.size();
  const std::size_t traceFrom = debug.frames.size();
  debug.Send({0x55, 0x05, 0x00, 0x01, 0x34, 0x12, 0x78, 0x56});
  loop.RunFor(500);
  debug.Poll();
  const Bytes pair{0x06, 0x34, 0x12, 0x78, 0x56};
  std::vector<Bytes> sent;
  for (std::size_t i = wireFrom; i < pbx->wire.frames.size(); ++i) sent.push_back(pbx->wire.frames[i].data);
  EXPECT_NE(std::find(sent.begin(), sent.end(), pair), sent.end()) << "the PBX received the pair";
  bool traced = false;
  for (std::size_t i = traceFrom; i < debug.frames.size(); ++i) {
    const auto& p = debug.frames[i].payload;
    if (debug.frames[i].type == 0x77 && std::search(p.begin(), p.end(), pair.begin(), pair.end()) != p.end())
      traced = true;
  }
  EXPECT_TRUE(traced) << "the client sees its own pair go out";

  // The loop could not run for 700 ms (a handler that took that long): the
  // client hears of it. The tick that finds it out runs only for a client.
  EXPECT_TRUE(core->pbx().rx.watchingLoopGaps());
  loop.RunFor(100);
  const std::size_t beforeGap = debug.frames.size();
  loop.AdvanceClock(700);
  loop.RunFor(20);
  debug.Poll();
  bool gapTold = false;
  for (std::size_t i = beforeGap; i < debug.frames.size(); ++i) {
    const auto& p = debug.frames[i].payload;
    if (debug.frames[i].type == 0x72 && p.size() == 5 && p[0] == 0x8A)
      gapTold = (p[1] | p[2] << 8) >= 700 && (p[1] | p[2] << 8) < 720;
  }
  EXPECT_TRUE(gapTold);
  debug.Close();
  ASSERT_TRUE(loop.RunUntil([&] { return !core->debugListener()->connected(); }, 1000));
  EXPECT_FALSE(core->pbx().rx.watchingLoopGaps());
}

// Ports below 1024 need a privilege. A child process in a user namespace of
// its own has none in the machine's network namespace (even when the tests
// run as root), so the default port 13 cannot be bound there and the
// start-up must say why in the log and run on without the debug port.
TEST_F(CoreWithSimulatedPbx, AnUnprivilegedStartLogsWhyTheDebugPortIsMissing) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a forked child under the thread sanitizer proves nothing here";
#endif
  settings.WriteText(key::kTcpIp, key::kDebug, "13");
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(out[0]);
    // Only the child's descriptor and _exit from here: nothing of the
    // parent's test state is torn down twice.
    std::string report;
    if (::unshare(CLONE_NEWUSER) != 0) {
      report = "skip: no user namespace";
    } else {
      std::string lines;
      platform::SetLogSink([&lines](platform::LogPriority p, const std::string& text) {
        lines += std::to_string(static_cast<int>(p)) + " " + text + "\n";
      });
      const bool started = shell->InitialiseWindow();
      loop.RunFor(100);
      report = std::string(started ? "started\n" : "not started\n") +
               (core->debugListener() ? "debug port open\n" : "debug port absent\n") + lines;
    }
    const ssize_t written = ::write(out[1], report.data(), report.size());
    ::_exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
  }
  ::close(out[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
  if (report.rfind("skip:", 0) == 0) GTEST_SKIP() << report;
  if (report.find("debug port open") != std::string::npos)
    GTEST_SKIP() << "this machine lets anyone bind port 13";
  EXPECT_EQ(report.rfind("started\n", 0), 0u) << report;
  EXPECT_NE(report.find("debug port absent\n"), std::string::npos) << report;
  EXPECT_NE(report.find("4 the debug port is not available: cannot listen on TCP port 13 on 127.0.0.1: "
                        "Permission denied (a port below 1024 needs the CAP_NET_BIND_SERVICE capability: grant it "
                        "(setcap, or AmbientCapabilities= in the service unit), or set [TCP/IP] Debug above "
                        "1023)\n"),
            std::string::npos)
      << report;
}

// A debug port held by another program: the start-up names the port and
// the reason, once, and runs on without it.
TEST_F(CoreWithSimulatedPbx, ADebugPortHeldByAnotherProgramIsLogged) {
  test::PortHolder holder("127.0.0.1");
  const std::uint16_t busy = holder.port();
  ASSERT_NE(busy, 0);
  settings.WriteText(key::kTcpIp, key::kDebug, std::to_string(busy));
  test::LogCapture log;
  ASSERT_TRUE(shell->InitialiseWindow());
  loop.RunFor(100);
  EXPECT_EQ(core->debugListener(), nullptr);
  EXPECT_EQ(log.With("debug port"),
            (std::vector<std::string>{"the debug port is not available: cannot listen on TCP port " +
                                      std::to_string(busy) +
                                      " on 127.0.0.1: Address already in use (another program listens there "
                                      "('ss -ltunp' shows which): stop it, or set [TCP/IP] Debug to a free port)"}));
}

// A PBX that is slow to acknowledge, busy with its own frames, while an
// application's answer wait runs: the waits are states of their own, so
// neither holds the other up.
class CoreWithASlowPbx : public CoreWithSimulatedPbx {
 protected:
  // The PBX sends a frame every 50 ms and sends it again when the server has
  // not acknowledged it within 30 ms: every resend is an acknowledgement late.
  static sim::SimLinkTiming Timing() {
    sim::SimLinkTiming t;
    t.ackTimeoutMs = 30;
    t.keepaliveMs = 50;
    return t;
  }
  CoreWithASlowPbx() : CoreWithSimulatedPbx(Timing()) {}
};

TEST_F(CoreWithASlowPbx, AnAnswerWaitDuringAnAcknowledgementWaitHoldsUpNeither) {
  ASSERT_TRUE(shell->InitialiseWindow());
  loop.RunFor(3000);
  ASSERT_TRUE(mirror().pbxTablesLoaded);
  LogOn();
  const std::uint8_t own = pbx->model().Own();
  Step("call-in 5 " + std::to_string(own));
  ASSERT_EQ(mirror().GetExtensionState(own) & 0x80, 0) << "ringing";
  const std::uint32_t retriesBefore = pbx->stats().txRetries;

  // The PBX stops acknowledging: digit keys (nothing to a ringing
  // terminal), as many as the application's share of the ring holds, queue
  // up behind the first, which waits for its answer, and the answer command
  // arrives meanwhile.
  ASSERT_EQ(pbx->Do("noack on").rfind("ok", 0), 0u);
  const std::size_t wireFrom = pbx->wire.frames.size();
  constexpr int kKeys = TransmitShares::kShareFrames;
  for (int i = 0; i < kKeys; ++i) SendCommand(0x27, {5});
  loop.RunFor(10);
  SendCommand(0x29);
  loop.RunFor(300);
  EXPECT_TRUE(core->pbx().tx.FrameInFlight());
  EXPECT_EQ(core->commands().calls().answerWaits(), 1u);
  ASSERT_EQ(pbx->Do("noack off").rfind("ok", 0), 0u);
  loop.RunFor(3000);

  // Every frame of the PBX was acknowledged before it came again, all along.
  EXPECT_EQ(pbx->stats().txRetries, retriesBefore);
  EXPECT_EQ(pbx->stats().txGivenUp, 0u);
  // The call was answered and the answer digit pressed once the terminal
  // talked; no answer key reached a terminal already in conversation.
  EXPECT_EQ(core->commands().calls().answerWaits(), 0u);
  EXPECT_NE(pbx->model().Extension(own).state & 0x80, 0);
  std::vector<Bytes> sent;  // each frame once, resends left out
  int lastSequence = -1;
  for (std::size_t i = wireFrom; i < pbx->wire.frames.size(); ++i) {
    const auto& f = pbx->wire.frames[i];
    if (f.sequence == lastSequence) continue;
    lastSequence = f.sequence;
    if (f.data.size() == 2 && f.data[0] == 0x01) sent.push_back(f.data);
  }
  std::vector<Bytes> want(kKeys, Bytes{0x01, 5});
  want.push_back({0x01, 0xFC});
  want.push_back({0x01, mirror().pbxConfig[35]});
  EXPECT_EQ(sent, want);
}

// The older build against the older family: its own line record and park
// forms go through the server's real reading, step by step, and a resync
// rebuilds the same picture from nothing.
struct OlderScenario {
  const char* name;
  std::vector<std::string> steps;
};

class OlderCoreWithSimulatedPbx : public CoreWithSimulatedPbx, public ::testing::WithParamInterface<OlderScenario> {
 protected:
  OlderCoreWithSimulatedPbx() : CoreWithSimulatedPbx({}, kVorn31) {
    settings.WriteText(key::kRamal, key::kModoInicializacao, "0");
  }
};

TEST_P(OlderCoreWithSimulatedPbx, TheMirrorFollowsTheModelStepByStepAndAfterAResync) {
  ASSERT_TRUE(shell->InitialiseWindow());
  loop.RunFor(3000);
  ASSERT_TRUE(mirror().pbxTablesLoaded);
  ExpectMirrorFollowsTheModel("start");
  for (const std::string& step : GetParam().steps) Step(step);
  Step("resync", 3000);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, OlderCoreWithSimulatedPbx,
    ::testing::Values(
        OlderScenario{"OutsideParkedAndTakenBack",
                      {"call-in 5 20 0800123", "answer 20", "park 20", "retrieve 21 5", "park 21"}},
        OlderScenario{"OutgoingParked", {"call-out 20 0800123", "park 20", "retrieve 21 1", "park 21"}},
        OlderScenario{"InternalParkedByEitherSide", {"call 30 31", "answer 31", "park 30", "retrieve 30", "park 31"}},
        OlderScenario{"OutgoingTransferredThenParked", {"call-out 20 0800123", "transfer 20 30", "answer 30", "park 30"}},
        OlderScenario{"OutsideTransferredThenParked",
                      {"call-in 5 20 0800123", "answer 20", "transfer 20 30", "answer 30", "park 30"}},
        OlderScenario{"InternalTransferredThenParked", {"call 21 31", "answer 31", "transfer 31 32", "answer 32", "park 32"}},
        OlderScenario{"OutgoingHeldThenParked", {"call-out 20 0800123", "hold 20", "retrieve 20", "park 20"}},
        OlderScenario{"ToTheAnnouncementAndHungUp", {"call-in 9 20 0800123", "answer 20", "keys 20 fc09", "hangup 20"}},
        OlderScenario{"ParkedWhileAnotherRingsTheHolder",
                      {"call 30 31", "answer 31", "park 30", "call-in 6 30", "answer 30", "park 30"}},
        OlderScenario{"PickedUpThenParked", {"call-in 5 20 0800123", "pickup 21 20", "park 21"}},
        OlderScenario{"ABusySwitchboard",
                      {"call-in 12 11", "answer 11", "park 11", "lockout 11", "call-out 40 0123", "park 40",
                       "call 30 31", "answer 31", "park 30", "call 30 32", "answer 32", "park 32", "call 33 34",
                       "answer 34", "hold 34", "call-in 7 g1 55", "call-in 9 10", "answer 10", "keys 10 fc09",
                       "call 17 41", "call-in 13 41"}}),
    [](const ::testing::TestParamInfo<OlderScenario>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn
