// The attendant queue and the hold and park supervision of the wired core
// against the simulator's PBX model, on simulated time: the worker thread
// sleeps on the loop's clock, so every step below happens at the virtual
// time it asks for, however loaded the machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "applink/app_frame.h"
#include "platform/sim_event_loop.h"
#include "shell/server_core.h"
#include "shell/server_shell.h"
#include "sim/sim_config.h"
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
constexpr std::uint8_t kHolder = 20;  // an extension the PBX has under the server besides the attendants

using test::SimulatedPbx;

class QueueWithSimulatedPbx : public ::testing::Test {
 protected:
  QueueWithSimulatedPbx() {
    settings.WriteText(key::kTermos, key::kAceito, "OK");
    settings.WriteText(key::kTcpIp, key::kPorta, "0");
    settings.WriteText(key::kSerial, key::kPorta, "COM1");
    // Three attendants: the PBX's positions 10 and 11, and 12, which the
    // server's class write makes one.
    settings.WriteText(key::kPabx, key::kAtendedores, "11,12,13,");
  }
  ~QueueWithSimulatedPbx() override {
    if (shell && shell->state() == ServerShell::State::kRunning) shell->Shutdown();
  }

  // The older build runs against the older PBX family.
  void Start(const std::string& mode = "2", const BuildProfile& build = kVorn53) {
    settings.WriteText(key::kRamal, key::kModoInicializacao, mode);
    sim::SimConfig config =
        sim::DefaultSimConfig(&build == &kVorn31 ? sim::PbxFamily::kOlder : sim::PbxFamily::kNewer);
    config.extensionFlags[kHolder] = 0x20;
    auto device = std::make_unique<test::FakeSerialDevice>();
    pbx = std::make_unique<SimulatedPbx>(*device, loop, std::move(config));
    core = std::make_unique<ServerCore>(loop, settings, screen, clock, std::move(device), build);
    shell = std::make_unique<ServerShell>(loop, settings, screen, window, *core, build);
    ASSERT_TRUE(shell->InitialiseWindow());
    loop.RunFor(3000);
    ASSERT_TRUE(mirror().pbxTablesLoaded);
  }

  Mirror& mirror() { return core->pbx().mirror; }
  AttendanceQueue& queue() { return core->queue(); }
  void Do(const std::string& command) { ASSERT_EQ(pbx->Do(command).rfind("ok", 0), 0u) << command; }

  // The pick-ups of party 95: the party named after key 13, in order.
  std::vector<int> PickedUp() const {
    std::vector<int> out;
    for (const auto& f : pbx->FramesStarting({0x05, kQ, 4, 0xFE, 0xFC, 13})) out.push_back(f.data[6]);
    return out;
  }
  std::size_t Deliveries() const { return pbx->FramesStarting({0x05, kQ, 2, 0xFC}).size(); }
  std::vector<test::WirePeer::Frame> Returns(std::uint8_t x, std::uint8_t line) const {
    return pbx->FramesStarting({0x05, x, 4, 0xFE, 0xFC, 13, static_cast<std::uint8_t>(0x80 + line)});
  }

  void LogOn() { ASSERT_TRUE(test::LogOnWithTheDefaultPassword(app, core->app().listeningPort(), loop)); }
  void SendCommand(std::uint8_t code, const Bytes& payload) { test::SendAppCommand(app, code, payload); }

  // A call from outside on `line`, talked on by the holder and put away.
  void CallPutAwayBy(int line, const char* how) {
    Do("call-in " + std::to_string(line) + " " + std::to_string(kHolder));
    loop.RunFor(500);
    Do("answer " + std::to_string(kHolder));
    loop.RunFor(500);
    Do(std::string(how) + " " + std::to_string(kHolder));
    loop.RunFor(200);
  }

  test::TempDir dir;
  test::ScopedEnv windir{"VORN_WINDIR", dir.path()};
  platform::SimEventLoop loop;
  Settings settings{kVorn53.settingsFile};
  test::FakeScreen screen;
  test::FakeShellWindow window;
  test::FixedClock clock;
  std::unique_ptr<SimulatedPbx> pbx;
  std::unique_ptr<ServerCore> core;
  std::unique_ptr<ServerShell> shell;
  test::TestClient app;
};

TEST_F(QueueWithSimulatedPbx, ThreeAttendantsRingingAreServedInArrivalOrderOneAtATime) {
  Start();
  // Three calls at once, each at the first free attendant.
  Do("call-in 3 att 1133001100");
  Do("call-in 1 att 1133001101");
  Do("call-in 2 att 1133001102");
  ASSERT_TRUE(loop.RunUntil([&] { return queue().count() == 3; }, 1000));
  EXPECT_EQ(queue().Entry(0), 3);
  EXPECT_EQ(queue().Entry(1), 1);
  EXPECT_EQ(queue().Entry(2), 2);
  ASSERT_TRUE(loop.RunUntil([&] { return PickedUp().size() == 3 && !queue().WorkerRunning(); }, 20000));

  // Line 3 rang at 10, line 1 at 11, line 2 at 12: picked up in that order.
  EXPECT_EQ(PickedUp(), (std::vector<int>{10, 11, 12}));
  EXPECT_EQ(Deliveries(), 3u);
  // One at a time: each call was handed on before the next was picked up.
  const auto picks = pbx->FramesStarting({0x05, kQ, 4, 0xFE, 0xFC, 13});
  const auto hands = pbx->FramesStarting({0x05, kQ, 2, 0xFC});
  ASSERT_EQ(hands.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_LT(picks[i].at, hands[i].at);
    if (i < 2) {
      EXPECT_LE(hands[i].at, picks[i + 1].at);
    }
  }
  // Every call went on to the announcement; party 95 is free again.
  for (int line : {1, 2, 3}) EXPECT_EQ(mirror().lineTable[line].partyB, 0xDD) << line;
  EXPECT_EQ(mirror().GetExtensionState(kQ), 0);
  EXPECT_EQ(queue().count(), 0);

  // The queue switched the supervision of party 95 on, and off once empty.
  loop.RunFor(100);
  EXPECT_EQ(pbx->FramesStarting({0x03, 0x1E, 0x01, kQ}).size(), 1u);
  EXPECT_EQ(pbx->FramesStarting({0x03, 0x1E, 0x00, kQ}).size(), 1u);
  EXPECT_FALSE(queue().queueInitSent());

  // The next call puts party 95 under the server again and is answered too.
  Do("call-in 4 att");
  ASSERT_TRUE(loop.RunUntil([&] { return Deliveries() == 4 && !queue().WorkerRunning(); }, 20000));
  EXPECT_EQ(pbx->FramesStarting({0x03, 0x1E, 0x01, kQ}).size(), 2u);
  EXPECT_EQ(mirror().lineTable[4].partyB, 0xDD);
}

TEST_F(QueueWithSimulatedPbx, TenCallsAtMostNoneTwiceAndNoLineBeyondTheTable) {
  Start();
  // Straight from the GUI thread, before the worker's first sleep can end.
  for (int line = 1; line <= 10; ++line) EXPECT_EQ(queue().AddQueuedCall(static_cast<std::uint8_t>(line)), 1) << line;
  EXPECT_EQ(queue().AddQueuedCall(11), 0) << "an eleventh";
  EXPECT_EQ(queue().count(), 10);
  EXPECT_EQ(queue().Entry(0), 1);
  EXPECT_EQ(queue().Entry(9), 10);

  loop.RunFor(20);  // the first one is gone (no call on line 1)
  EXPECT_EQ(queue().AddQueuedCall(5), 0) << "queued already";
  EXPECT_EQ(queue().AddQueuedCall(0xEE), 0) << "no line";
  EXPECT_EQ(queue().AddQueuedCall(64), 0) << "beyond the table";
  EXPECT_FALSE(queue().Contains(0xEE));

  // None of the lines carries a call: each is dropped at its first look.
  ASSERT_TRUE(loop.RunUntil([&] { return !queue().WorkerRunning(); }, 5000));
  EXPECT_EQ(queue().count(), 0);
  EXPECT_EQ(Deliveries(), 0u);
}

TEST_F(QueueWithSimulatedPbx, ALinePresentedTwiceIsQueuedOnce) {
  Start();
  // 10 is taken by an application: the worker waits for it, so the call stays queued.
  ASSERT_TRUE(mirror().TakeLockFor(kQ, 0x4242));
  Do("call-in 1 10");
  loop.RunFor(300);
  ASSERT_EQ(queue().count(), 1);
  // The PBX offers the same call again (a resync rebuilds it).
  Do("resync");
  loop.RunFor(300);
  EXPECT_EQ(queue().count(), 1);
  EXPECT_EQ(queue().Entry(0), 1);
}

TEST_F(QueueWithSimulatedPbx, PartyLockedByAnApplicationBeyondTheWaitDropsTheCall) {
  Start();
  ASSERT_TRUE(mirror().TakeLockFor(kQ, 0x4242));
  const platform::Tick at = loop.TickCount();
  Do("call-in 1 att");
  ASSERT_TRUE(loop.RunUntil([&] { return queue().count() == 1; }, 1000));
  ASSERT_TRUE(loop.RunUntil([&] { return queue().count() == 0; }, 5000));
  // Dropped after the 2000 ms lock wait, without a key for party 95.
  EXPECT_GE(loop.TickCount() - at, 2000u);
  EXPECT_TRUE(PickedUp().empty());
  EXPECT_EQ(mirror().LockOwner(kQ), 0x4242u);
  EXPECT_EQ(pbx->model().Line(1).state, 0x41) << "still ringing at the attendant";
}

TEST_F(QueueWithSimulatedPbx, ACallThatVanishesDuringThePickUpIsDropped) {
  Start();
  ASSERT_TRUE(mirror().TakeLockFor(kQ, 0x4242));
  Do("call-in 1 att");
  ASSERT_TRUE(loop.RunUntil([&] { return queue().count() == 1; }, 1000));
  Do("drop 1");
  loop.RunFor(300);
  mirror().ReleaseLock(kQ, 0x4242);
  ASSERT_TRUE(loop.RunUntil([&] { return !queue().WorkerRunning(); }, 5000));
  EXPECT_EQ(queue().count(), 0);
  EXPECT_EQ(Deliveries(), 0u);
  EXPECT_EQ(mirror().LockOwner(kQ), 0u) << "party 95 released";
}

// Whether an attendant call is answered by party 95: in modes 2 and 4
// only, whether the mode is stored or reached at run time.
enum class ModeReached { kStored, kLastApplicationLeft, kWatchdogDeactivated };
struct ModeCase {
  const char* name;
  const char* stored;
  const BuildProfile* build;
  ModeReached how;
  std::uint8_t mode;  // in force when the call comes
  bool answered;
};

class QueueModes : public QueueWithSimulatedPbx, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(QueueModes, TheQueueIsAnsweredInModes2And4Only) {
  const ModeCase& c = GetParam();
  if (c.how == ModeReached::kWatchdogDeactivated) settings.WriteText(key::kTcpIp, key::kLimiteRefresh, "4");
  Start(c.stored, *c.build);
  if (c.how == ModeReached::kLastApplicationLeft) {
    LogOn();
    app.Close();
    loop.RunFor(1500);
  }
  if (c.how == ModeReached::kWatchdogDeactivated) loop.RunFor(3000);
  ASSERT_EQ(core->pbx().init.initMode, c.mode);
  const std::size_t inits = pbx->FramesStarting({0x03, 0x1E, 0x01, kQ}).size();
  Do("call-in 1 att 1133001100");
  loop.RunFor(3000);
  if (c.answered) {
    EXPECT_EQ(PickedUp(), std::vector<int>{10});
    EXPECT_EQ(Deliveries(), 1u);
    EXPECT_EQ(mirror().lineTable[1].partyB, 0xDD);
    return;
  }
  EXPECT_TRUE(PickedUp().empty());
  EXPECT_EQ(queue().count(), 0);
  EXPECT_EQ(pbx->FramesStarting({0x03, 0x1E, 0x01, kQ}).size(), inits) << "party 95 left alone";
  EXPECT_EQ(pbx->model().Line(1).state, 0x41) << "ringing at the attendant";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QueueModes,
    ::testing::Values(ModeCase{"Mode2", "2", &kVorn53, ModeReached::kStored, 2, true},
                      ModeCase{"Mode4", "4", &kVorn53, ModeReached::kStored, 4, true},
                      ModeCase{"Mode3", "3", &kVorn53, ModeReached::kStored, 3, false},
                      ModeCase{"Mode0", "0", &kVorn53, ModeReached::kStored, 0, false},
                      ModeCase{"Mode3OnceTheLastApplicationLeft", "2", &kVorn53, ModeReached::kLastApplicationLeft, 3,
                               false},
                      ModeCase{"Mode3AfterTheWatchdogsDeactivation", "4", &kVorn53, ModeReached::kWatchdogDeactivated,
                               3, false},
                      ModeCase{"OlderBuildMode3", "3", &kVorn31, ModeReached::kStored, 3, false},
                      ModeCase{"OlderBuildMode0", "0", &kVorn31, ModeReached::kStored, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The mode leaves 2 while two calls are queued: the call in hand is handed
// on, the one still waiting is left to its attendant, and party 95 goes
// back. A call whose pick-up waits for party 95's lock is not in hand yet.
class ModeChangeMidQueue : public QueueWithSimulatedPbx, public ::testing::WithParamInterface<bool> {};

TEST_P(ModeChangeMidQueue, FinishesTheCallInHandAndLeavesTheRestToTheAttendants) {
  const bool inHand = GetParam();
  Start();
  if (!inHand) {
    // An application's lock that lapses a second after the calls come.
    ASSERT_TRUE(mirror().TakeLockFor(kQ, 0x4242));
    loop.RunFor(3000);
  }
  Do("call-in 1 att 1133001100");
  Do("call-in 2 att 1133001101");
  if (inHand) {
    ASSERT_TRUE(loop.RunUntil([&] { return mirror().GetExtensionState(kQ) == 0x81; }, 5000));
  } else {
    ASSERT_TRUE(loop.RunUntil([&] { return queue().count() == 2; }, 1000));
    loop.RunFor(500);
  }
  core->pbx().init.SetInitMode(3);
  ASSERT_TRUE(loop.RunUntil([&] { return !queue().WorkerRunning(); }, 10000));
  loop.RunFor(500);
  EXPECT_EQ(PickedUp(), inHand ? std::vector<int>{10} : std::vector<int>{});
  EXPECT_EQ(Deliveries(), inHand ? 1u : 0u);
  if (inHand) EXPECT_EQ(mirror().lineTable[1].partyB, 0xDD) << "handed on";
  if (!inHand) EXPECT_EQ(pbx->model().Line(1).state, 0x41) << "never taken";
  EXPECT_EQ(pbx->model().Line(2).state, 0x41) << "left ringing at its attendant";
  EXPECT_EQ(pbx->model().Extension(kQ).state, 0);
  EXPECT_EQ(queue().count(), 0);
  EXPECT_EQ(pbx->FramesStarting({0x03, 0x1E, 0x00, kQ}).size(), 1u) << "party 95 switched off";
}

INSTANTIATE_TEST_SUITE_P(Cases, ModeChangeMidQueue, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "InHand" : "WaitingForTheLock"); });

// Party 95 is the worker's from its pick-up to its release: an
// application's lock command is refused all that time, however slow the
// link, and granted once the worker is done.
TEST_F(QueueWithSimulatedPbx, Party95IsTheWorkersForTheWholeCall) {
  Start();
  LogOn();
  Do("ack-delay 150");
  const auto lockReply = [&] {
    app.frames.clear();
    SendCommand(0x43, {kQ, 1});
    loop.RunFor(20);
    app.Poll();
    for (const auto& f : app.frames)
      if (f.type == 20) return test::Hex(f.payload);
    return std::string("none");
  };
  Do("call-in 1 att 1133001100");
  ASSERT_TRUE(loop.RunUntil([&] { return mirror().GetExtensionState(kQ) == 0x81; }, 5000));
  EXPECT_EQ(lockReply(), "5F 00") << "picked up, not yet handed on";
  ASSERT_TRUE(loop.RunUntil([&] { return mirror().lineTable[1].partyB == 0xDD; }, 5000));
  ASSERT_TRUE(queue().WorkerRunning());
  EXPECT_EQ(lockReply(), "5F 00") << "handed on, 95 not yet back";
  EXPECT_EQ(mirror().LockOwner(kQ), Mirror::kServerOwner);
  ASSERT_TRUE(loop.RunUntil([&] { return !queue().WorkerRunning(); }, 5000));
  EXPECT_EQ(lockReply(), "5F 01");
}

// The link goes while a call is in hand and comes back 6 s later: the
// worker finishes the call from the state the PBX shows then, on either
// build (the older one asks for that state itself).
struct LossCase {
  const char* name;
  const BuildProfile* build;
  bool reached95;  // party 95 had the call when the link went; else its pick-up went into the silence
};

class CallInHandAcrossALinkLoss : public QueueWithSimulatedPbx, public ::testing::WithParamInterface<LossCase> {};

TEST_P(CallInHandAcrossALinkLoss, IsFinishedFromTheStateThePbxShowsOnceBack) {
  const LossCase& c = GetParam();
  Start("2", *c.build);
  if (!c.reached95) {
    // The worker takes party 95 only as this lapses, into the silence.
    ASSERT_TRUE(mirror().TakeLockFor(kQ, 0x4242));
    loop.RunFor(3500);
  }
  Do("call-in 1 att 1133001100");
  if (c.reached95) {
    ASSERT_TRUE(loop.RunUntil([&] { return mirror().GetExtensionState(kQ) == 0x81; }, 5000));
  } else {
    ASSERT_TRUE(loop.RunUntil([&] { return queue().count() == 1; }, 1000));
  }
  Do("silent on");
  loop.RunFor(6000);
  Do("silent off");
  ASSERT_TRUE(loop.RunUntil([&] { return !queue().WorkerRunning(); }, 30000));
  loop.RunFor(1000);
  EXPECT_EQ(pbx->model().Extension(kQ).state, 0) << "party 95 back on the hook";
  EXPECT_NE(pbx->model().Extension(kQ).line, 1);
  EXPECT_EQ(mirror().GetExtensionState(kQ), 0);
  const std::uint8_t b = pbx->model().Line(1).b;
  EXPECT_TRUE(b == 0xDD || pbx->model().Line(1).state == 0) << "handed on, got " << int(b);
  EXPECT_EQ(mirror().LockOwner(kQ), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, CallInHandAcrossALinkLoss,
                         ::testing::Values(LossCase{"Party95HadIt", &kVorn53, true},
                                           LossCase{"Party95HadItOlderBuild", &kVorn31, true},
                                           LossCase{"ThePickUpWentIntoTheSilence", &kVorn53, false},
                                           LossCase{"ThePickUpWentIntoTheSilenceOlderBuild", &kVorn31, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// An application that supervised attendant 10 leaves while another stays:
// the attendant stays the server's, and the call it holds still comes back.
TEST_F(QueueWithSimulatedPbx, AnAttendantStaysTheServersWhenAnApplicationThatSupervisedItLeaves) {
  Start();
  test::TestClient stays;
  ASSERT_TRUE(test::LogOnWithTheDefaultPassword(stays, core->app().listeningPort(), loop));
  LogOn();
  SendCommand(0x40, {10});
  loop.RunFor(100);
  app.Close();
  loop.RunFor(1500);
  EXPECT_TRUE(pbx->FramesStarting({0x03, 0x1E, 0x00, 10}).empty());
  EXPECT_TRUE(core->pbx().init.extensionInitSent[10]);
  // The flag table is read again before the call is put on hold.
  loop.RunFor(40000);
  Do("call-out 10 1132109876");
  loop.RunFor(1000);
  Do("hold 10");
  loop.RunFor(200);
  int line = 0;
  for (int l = 1; l < Mirror::kLineSlots; ++l)
    if (mirror().lineTable[l].partyC == 10 && mirror().lineTable[l].holdSince.held()) line = l;
  ASSERT_NE(line, 0) << "held by 10";
  loop.RunFor(30000);
  EXPECT_EQ(Returns(10, static_cast<std::uint8_t>(line)).size(), 1u);
  EXPECT_NE(pbx->model().Line(line).state, 0x87) << "taken off hold";
}

// The demo's default scenario with the demo's settings: the calls that
// ring at reception are answered by party 95, and every step of the
// morning still finds what it expects.
TEST_F(QueueWithSimulatedPbx, TheDemoMorningShowsTheQueueAnswered) {
  settings.WriteText(key::kPabx, key::kAtendedores, "11,12,");
  Start();
  ASSERT_EQ(pbx->Play(std::string(PBXSIM_SOURCE_DIR) + "/scenarios/morning.txt").rfind("ok play", 0), 0u);
  loop.RunFor(100000);
  EXPECT_EQ(PickedUp(), (std::vector<int>{10, 10})) << "each rang at the first free attendant";
  EXPECT_EQ(Deliveries(), 2u);
  const auto replies = pbx->ScenarioReplies();
  EXPECT_GT(replies.size(), 30u);
  for (const std::string& r : replies) EXPECT_NE(r.find(R"("reply":"ok)"), std::string::npos) << r;
}

// When a call put away on a line comes back to the one who put it there.
struct ReturnCase {
  const char* name;
  const char* mode;
  const char* how;       // hold or park
  const char* limitKey;  // the setting, or null for the default
  const char* limit;
  std::uint32_t notBeforeMs;  // after the hold
  std::uint32_t byMs;         // 0: never within the run
};

class ReturnOfPutAwayCalls : public QueueWithSimulatedPbx, public ::testing::WithParamInterface<ReturnCase> {};

TEST_P(ReturnOfPutAwayCalls, ComeBackAfterTheirLimitOnlyInTheQueueModes) {
  const ReturnCase& c = GetParam();
  if (c.limitKey) settings.WriteText(key::kTempos, c.limitKey, c.limit);
  Start(c.mode);
  CallPutAwayBy(5, c.how);
  ASSERT_TRUE(mirror().lineTable[5].holdSince.held());
  const platform::Tick heldAt = mirror().lineTable[5].holdSince.since();
  const std::uint32_t run = c.byMs ? c.byMs + 5000 : 600000;
  loop.RunFor(run - (loop.TickCount() - heldAt));
  const auto back = Returns(kHolder, 5);
  if (c.byMs == 0) {
    EXPECT_TRUE(back.empty());
    return;
  }
  ASSERT_EQ(back.size(), 1u);
  EXPECT_GT(back[0].at - heldAt, c.notBeforeMs);
  EXPECT_LE(back[0].at - heldAt, c.byMs);
  // The holder took the line, was rung again with it, and hung up.
  EXPECT_EQ(pbx->FramesStarting({0x05, kHolder, 2, 0xFC, 3}).size(), 1u);
  EXPECT_EQ(pbx->FramesStarting({0x03, 0x1F, kHolder, 0xFD}).size(), 1u);
  EXPECT_EQ(pbx->model().Extension(kHolder).line, 5);
  EXPECT_EQ(pbx->model().Extension(kHolder).state, 0x41) << "ringing with its call";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReturnOfPutAwayCalls,
    ::testing::Values(ReturnCase{"ParkedInMode3NeverReturns", "3", "park", nullptr, nullptr, 0, 0},
                      ReturnCase{"ParkedInMode2AtTheFirstTickAfter180s", "2", "park", nullptr, nullptr, 180000, 190000},
                      ReturnCase{"HeldByDefaultAfter15s", "2", "hold", nullptr, nullptr, 15000, 25000},
                      ReturnCase{"HeldWithA30sLimitBetween30And40s", "2", "hold", key::kLimiteRetencao, "30", 30000,
                                 40000},
                      ReturnCase{"ParkedWithA20sLimit", "2", "park", key::kLimiteEstacionamento, "20", 20000, 30000}),
    [](const auto& info) { return std::string(info.param.name); });

// The older build against the older PBX: the same queue, with party 95
// put under the server once at the start and never switched off by it.
TEST_F(QueueWithSimulatedPbx, TheOlderBuildServesTheQueueAndLeavesParty95UnderTheServer) {
  Start("2", kVorn31);
  const std::size_t taken = pbx->FramesStarting({0x03, 0x1E, 0x01, kQ}).size();
  EXPECT_EQ(taken, 1u) << "once, with the tables";
  Do("call-in 3 att 1133001100");
  Do("call-in 1 att 1133001101");
  ASSERT_TRUE(loop.RunUntil([&] { return queue().count() == 2; }, 1000));
  ASSERT_TRUE(loop.RunUntil([&] { return PickedUp().size() == 2 && !queue().WorkerRunning(); }, 20000));
  EXPECT_EQ(PickedUp(), (std::vector<int>{10, 11}));
  EXPECT_EQ(Deliveries(), 2u);
  for (int line : {1, 3}) EXPECT_EQ(mirror().lineTable[line].partyB, 0xDD) << line;
  loop.RunFor(100);
  EXPECT_EQ(queue().count(), 0);
  EXPECT_EQ(pbx->FramesStarting({0x03, 0x1E, 0x01, kQ}).size(), taken);
  EXPECT_TRUE(pbx->FramesStarting({0x03, 0x1E, 0x00, kQ}).empty());
}

// A held call comes back to its holder in the older form: the keys, two
// fixed pauses, 95 on the hook, and the line handed to the holder.
TEST_F(QueueWithSimulatedPbx, TheOlderBuildReturnsAHeldCallToItsHolder) {
  Start("2", kVorn31);
  CallPutAwayBy(5, "hold");
  ASSERT_TRUE(mirror().lineTable[5].holdSince.held());
  const platform::Tick heldAt = mirror().lineTable[5].holdSince.since();
  loop.RunFor(30000 - (loop.TickCount() - heldAt));
  const auto back = Returns(kHolder, 5);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_GT(back[0].at - heldAt, 15000u);
  EXPECT_LE(back[0].at - heldAt, 25000u);
  const auto deliver = pbx->FramesStarting({0x05, kHolder, 2, 0xFC});
  const auto onHook = pbx->FramesStarting({0x03, 0x1F, kQ, 0xFD});
  const auto handed = pbx->FramesStarting({0x03, 0x11, 5, kHolder});
  ASSERT_EQ(deliver.size(), 1u);
  ASSERT_FALSE(onHook.empty());
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_GE(deliver[0].at - back[0].at, 100u);
  EXPECT_GE(handed[0].at - deliver[0].at, 100u);
  EXPECT_LE(onHook.back().at, handed[0].at);
  EXPECT_EQ(pbx->model().Extension(kHolder).line, 5);
}

TEST_F(QueueWithSimulatedPbx, AHeldCallWaitsWhileItsHolderIsBusy) {
  Start();
  CallPutAwayBy(5, "hold");
  const platform::Tick heldAt = mirror().lineTable[5].holdSince.since();
  Do("call " + std::to_string(kHolder) + " 21");
  loop.RunFor(60000);
  EXPECT_TRUE(Returns(kHolder, 5).empty()) << "busy: nothing keyed";
  Do("hangup " + std::to_string(kHolder));
  const platform::Tick freeAt = loop.TickCount();
  loop.RunFor(11000);
  const auto back = Returns(kHolder, 5);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_GT(back[0].at, freeAt);
  EXPECT_LE(back[0].at - freeAt, 10000u);
  EXPECT_GT(back[0].at - heldAt, 60000u);
}

TEST_F(QueueWithSimulatedPbx, ALineExemptedByAnApplicationIsNeverReturned) {
  Start();
  LogOn();
  CallPutAwayBy(5, "park");
  CallPutAwayBy(6, "hold");
  SendCommand(0x73, {5});
  loop.RunFor(100);
  EXPECT_FALSE(mirror().lineTable[5].holdSince.held());
  loop.RunFor(400000);
  EXPECT_TRUE(Returns(kHolder, 5).empty());
  EXPECT_EQ(pbx->model().Line(5).state, 0x88) << "still parked";
  EXPECT_EQ(Returns(kHolder, 6).size(), 1u) << "the other line is supervised as before";
}

TEST_F(QueueWithSimulatedPbx, AHoldStampedAtTickZeroIsStillAHold) {
  Start();
  CallPutAwayBy(5, "hold");
  // The same hold, as if the tick count had wrapped to 0 at that moment.
  mirror().lineTable[5].holdSince.Start(0);
  loop.AdvanceClock(0u - loop.TickCount());  // to the tick count's wrap
  loop.RunFor(30000);
  EXPECT_EQ(Returns(kHolder, 5).size(), 1u);
}

TEST_F(QueueWithSimulatedPbx, PartiesLeftInState2AreReleased) {
  Start();
  Do("lockout " + std::to_string(kHolder));
  Do("lockout 30");  // not under the server: left alone
  loop.RunFor(200);
  ASSERT_EQ(mirror().GetExtensionState(kHolder), 2);
  loop.RunFor(10000);
  EXPECT_EQ(pbx->FramesStarting({0x03, 0x1F, kHolder, 0xFD}).size(), 1u);
  EXPECT_TRUE(pbx->FramesStarting({0x03, 0x1F, 30, 0xFD}).empty());
  EXPECT_EQ(mirror().GetExtensionState(kHolder), 0);
  EXPECT_EQ(mirror().GetExtensionState(30), 2);
}

struct FlagCase {
  const char* mode;
  bool reads;
};
class FlagTableRefresh : public QueueWithSimulatedPbx, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(FlagTableRefresh, IsReadAtMostEvery30sAndOnlyInTheQueueModes) {
  Start(GetParam().mode);
  // Mode 4 lasts while an application refreshes.
  const bool refresh = std::string(GetParam().mode) == "4";
  if (refresh) LogOn();
  for (int i = 0; i < 25; ++i) {
    if (refresh) SendCommand(0x72, {});
    loop.RunFor(5000);
    app.Poll();
  }
  ASSERT_EQ(core->pbx().init.initMode, std::atoi(GetParam().mode));
  const auto reads = pbx->FramesStarting({0x03, 0x08, 0x8A});
  if (!GetParam().reads) {
    EXPECT_TRUE(reads.empty());
    return;
  }
  // The read after the tables, then one every 40 s (the first 10 s tick
  // after 30 s have passed).
  ASSERT_GE(reads.size(), 4u);
  for (std::size_t i = 1; i < reads.size(); ++i) {
    EXPECT_GT(reads[i].at - reads[i - 1].at, 30000u) << i;
    EXPECT_LE(reads[i].at - reads[i - 1].at, 40000u) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, FlagTableRefresh,
                         ::testing::Values(FlagCase{"0", false}, FlagCase{"1", false}, FlagCase{"2", true},
                                           FlagCase{"3", false}, FlagCase{"4", true}),
                         [](const auto& info) { return std::string("Mode") + info.param.mode; });

// The loop thread joins the worker while the worker sleeps on the loop's
// own clock, which cannot move during the join: the stop path must let the
// worker return without another sleep.
TEST_F(QueueWithSimulatedPbx, DestroyingTheCoreJoinsAWorkerAsleepOnSimulatedTime) {
  Start();
  ASSERT_TRUE(mirror().TakeLockFor(kQ, 0x4242));  // the worker sleeps in its lock wait
  Do("call-in 1 att");
  ASSERT_TRUE(loop.RunUntil([&] { return queue().WorkerRunning(); }, 1000));
  loop.RunFor(15);
  ASSERT_EQ(loop.SleepingWorkers(), 1u);
  shell.reset();
  core.reset();
  EXPECT_EQ(loop.SleepingWorkers(), 0u);
}

TEST_F(QueueWithSimulatedPbx, ShutdownStopsTheWorkerInTheMiddleOfACall) {
  Start();
  Do("call-in 1 att");
  // Party 95 has taken the call and is about to hand it on.
  ASSERT_TRUE(loop.RunUntil([&] { return mirror().GetExtensionState(kQ) == 0x81; }, 5000));
  shell->Shutdown();
  loop.RunFor(4000);
  ASSERT_EQ(shell->state(), ServerShell::State::kEnded);
  EXPECT_FALSE(queue().WorkerRunning());
  EXPECT_EQ(queue().AddQueuedCall(2), 0) << "stopped for good";
  shell.reset();
  core.reset();
}

}  // namespace
}  // namespace vorn
