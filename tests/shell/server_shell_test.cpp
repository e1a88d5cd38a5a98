#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "platform/sim_event_loop.h"
#include <cerrno>
#include "shell/server_core.h"
#include "shell/server_shell.h"
#include "tests/pbx/link_fixture.h"
#include "tests/shell/fake_shell_window.h"
#include "tests/support/fake_screen.h"
#include "tests/support/fake_serial_device.h"
#include "tests/support/log_capture.h"
#include "tests/support/port_holder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_port.h"

namespace vorn {
namespace {

using test::Bytes;

class ServerShellTest : public ::testing::Test {
 protected:
  ServerShellTest() {
    // An ephemeral port, so tests can run side by side.
    settings.WriteText(key::kTcpIp, key::kPorta, "0");
    UseBuild(kVorn53);
  }

  // A fresh core and shell of this build on a fresh port.
  void UseBuild(const BuildProfile& profile) {
    shell.reset();
    core.reset();
    auto device = std::make_unique<test::FakeSerialDevice>();
    dev = device.get();
    peer = test::WirePeer();
    peer.Attach(*dev, loop);
    core = std::make_unique<ServerCore>(loop, settings, screen, clock, std::move(device), profile);
    shell = std::make_unique<ServerShell>(loop, settings, screen, window, *core, profile,
                                          [this](std::string_view m) { notified.emplace_back(m); });
  }

  // Starts with the terms accepted and a PBX that acknowledges every frame.
  void StartAnswered() {
    settings.WriteText(key::kTermos, key::kAceito, "OK");
    peer.answer = [](const test::WirePeer::Frame&) { return Bytes{0xFF}; };
    ASSERT_TRUE(shell->InitialiseWindow());
    loop.RunFor(200);
  }
  int ModeFrames() const {
    int n = 0;
    for (const Bytes& f : peer.FrameData()) n += f.size() == 3 && f[0] == 0x03 && f[1] == 0x12;
    return n;
  }

  std::string Stored(const char* section, const char* key) { return settings.ReadText(section, key, "<none>", 300); }
  // Counts frames equal to data in full length and content; a longer frame that merely starts with
  // these bytes does not count.
  int FramesWith(const Bytes& data) const {
    const auto all = peer.FrameData();
    return static_cast<int>(std::count(all.begin(), all.end(), data));
  }

  test::TempDir dir;
  test::ScopedEnv windir{"VORN_WINDIR", dir.path()};
  platform::SimEventLoop loop;
  Settings settings{kVorn53.settingsFile};
  test::FakeScreen screen;
  test::FakeShellWindow window;
  test::FixedClock clock;
  test::FakeSerialDevice* dev = nullptr;
  test::WirePeer peer;
  std::unique_ptr<ServerCore> core;
  std::unique_ptr<ServerShell> shell;
  std::vector<std::string> notified;  // what the service manager heard
};

TEST_F(ServerShellTest, TermsComeBeforeAnyTimerAndDecliningStartsNothing) {
  // Starts at a count that cannot pass for the expected 0, so the check below also proves that the
  // terms callback ran.
  std::size_t timersWhenAsked = 99;
  window.onTerms = [&] { timersWhenAsked = loop.TimerCount(); };
  window.acceptTerms = false;
  EXPECT_FALSE(shell->InitialiseWindow());
  EXPECT_EQ(window.termsShown, 1);
  EXPECT_EQ(timersWhenAsked, 0u);
  EXPECT_EQ(loop.TimerCount(), 0u);
  EXPECT_FALSE(window.tray);
  EXPECT_EQ(window.quits, 1);
  // Declining leaves no trace in the settings, so the next start finds no acceptance.
  EXPECT_EQ(Stored(key::kTermos, key::kAceito), "<none>");
  EXPECT_TRUE(dev->log.empty());  // the serial port was never touched
  EXPECT_FALSE(core->app().listening());
}

TEST_F(ServerShellTest, AcceptedTermsAreStoredAndOnlyExactOkSkipsThem) {
  // The comparison is case-sensitive: "ok" still brings up the terms, and accepting them replaces
  // it with "OK".
  settings.WriteText(key::kTermos, key::kAceito, "ok");
  EXPECT_TRUE(shell->InitialiseWindow());
  EXPECT_EQ(window.termsShown, 1);
  EXPECT_EQ(Stored(key::kTermos, key::kAceito), "OK");
  shell->Shutdown();

  // A second shell on the same settings plays the next start; the count of terms shown stays at 1
  // because "OK" is now stored.
  ServerShell again(loop, settings, screen, window, *core, kVorn53);
  EXPECT_TRUE(again.InitialiseWindow());
  EXPECT_EQ(window.termsShown, 1);
  again.Shutdown();
}

TEST_F(ServerShellTest, StartupInOrderWithTheSettingsAndTheirBounds) {
  settings.WriteText(key::kTermos, key::kAceito, "OK");
  settings.WriteText(key::kTcpIp, key::kLimiteConexoes, "200");
  settings.WriteText(key::kTcpIp, key::kLimiteRefresh, "2");
  settings.WriteText(key::kRamal, key::kChave, "1234");
  settings.WriteText(key::kPabx, key::kAtendedores, "11,12,");
  peer.answer = [](const test::WirePeer::Frame&) { return Bytes{0xFF}; };
  ASSERT_TRUE(shell->InitialiseWindow());
  EXPECT_EQ(shell->state(), ServerShell::State::kRunning);

  // In this order: hold and park supervision, the link's supervision, mode
  // re-apply; no timer wakes every 10 ms.
  const platform::TimerHandle modeTimer = core->pbx().init.modeTimer;
  EXPECT_TRUE(core->pbx().rx.supervising());
  EXPECT_LT(shell->holdParkTimer(), modeTimer);
  EXPECT_EQ(loop.TimerPeriod(shell->holdParkTimer()), 10000u);
  EXPECT_EQ(loop.TimerPeriod(modeTimer), 5000u);

  // The port tried shows in the window before the lamps go dark at the end.
  const auto& ev = screen.events();
  ASSERT_GE(ev.size(), 5u);
  EXPECT_EQ(ev.front(), "field COM1");
  EXPECT_EQ(std::vector<std::string>(ev.end() - 4, ev.end()),
            (std::vector<std::string>{"lamp Ok 0", "lamp Rx 0", "lamp Tx 0", "lamp Erro 0"}));
  EXPECT_TRUE(window.tray);
  EXPECT_EQ(window.version, "1.9 08/2004");
  EXPECT_EQ(window.aboutItem, "&About vorn...");

  EXPECT_EQ(core->app().connectionLimit(), 96);
  EXPECT_EQ(core->app().refreshLimit(), 4);
  EXPECT_EQ(core->pbx().interpreter.accessDigest, 1234);
  EXPECT_EQ(core->pbx().mirror.attendantCount, 2);
  EXPECT_TRUE(core->app().listening());
  EXPECT_EQ(core->pbx().init.initMode, 2);  // the default
  EXPECT_EQ(Stored(key::kRamal, key::kModoInicializacao), "2");
  EXPECT_EQ(Stored(key::kSerial, key::kVelocidade), "19200");

  // The mode goes to the PBX at once, and again every 5 s until its tables come.
  loop.RunFor(100);
  EXPECT_EQ(FramesWith({0x03, 0x12, 0x02}), 1);
  loop.RunFor(10000);
  EXPECT_EQ(FramesWith({0x03, 0x12, 0x02}), 3);
  shell->Shutdown();
}

TEST_F(ServerShellTest, StoredModeFourGoesToThePbxAsTwoAndStaysFour) {
  settings.WriteText(key::kTermos, key::kAceito, "OK");
  settings.WriteText(key::kRamal, key::kModoInicializacao, "4");
  peer.answer = [](const test::WirePeer::Frame&) { return Bytes{0xFF}; };
  ASSERT_TRUE(shell->InitialiseWindow());
  loop.RunFor(100);
  EXPECT_EQ(FramesWith({0x03, 0x12, 0x02}), 1);
  EXPECT_EQ(core->pbx().init.initMode, 4);
  // The wire carries mode 2, so this flag and initMode are what still tell mode 4 from a plain
  // mode 2.
  EXPECT_TRUE(core->pbx().init.mode4Requested);
  EXPECT_EQ(Stored(key::kRamal, key::kModoInicializacao), "4");
  // Exit in mode 4 sends no mode change.
  shell->Shutdown();
  EXPECT_EQ(FramesWith({0x03, 0x12, 0x03}), 0);
}

TEST_F(ServerShellTest, ShutdownInModeTwoTellsThePbxModeThreeAndKeepsTheStoredMode) {
  settings.WriteText(key::kTermos, key::kAceito, "OK");
  settings.WriteText(key::kRamal, key::kModoInicializacao, "2");
  peer.answer = [](const test::WirePeer::Frame&) { return Bytes{0xFF}; };
  ASSERT_TRUE(shell->InitialiseWindow());
  loop.RunFor(200);
  shell->Shutdown();
  // The mode frame goes out as the loop goes on; a second close meanwhile
  // changes nothing.
  EXPECT_EQ(shell->state(), ServerShell::State::kShuttingDown);
  shell->Shutdown();
  ASSERT_TRUE(loop.RunUntil([&] { return shell->state() == ServerShell::State::kEnded; }, 3000));
  EXPECT_EQ(FramesWith({0x03, 0x12, 0x03}), 1);
  // Mode 3 is only told to the PBX; the stored 2 is what the next start will use.
  EXPECT_EQ(Stored(key::kRamal, key::kModoInicializacao), "2");
  EXPECT_EQ(loop.TimerCount(), 0u);
  EXPECT_FALSE(window.tray);
  EXPECT_FALSE(dev->IsOpen());
  EXPECT_EQ(window.quits, 1);
  // Once ended, a further call does nothing: the window is not asked to quit a second time.
  shell->Shutdown();
  EXPECT_EQ(window.quits, 1);
}

// At exit with the link up the PBX hears mode 3 when the PC answered its
// queue: from mode 2, and in the older build from mode 4 as well. The
// stored mode stays in both.
TEST_F(ServerShellTest, ExitModeOfEachBuild) {
  // Each row gives the mode and the extra mode 3 frames expected per build; the builds differ only
  // in mode 4, with 0 for kVorn53 and 1 for kVorn31.
  const struct {
    const char* mode;
    int vorn53;  // frames [0x03, 0x12, 0x03] at exit
    int vorn31;
  } rows[] = {{"0", 0, 0}, {"2", 1, 1}, {"3", 0, 0}, {"4", 0, 1}};
  for (const auto& row : rows) {
    for (const BuildProfile* build : {&kVorn53, &kVorn31}) {
      SCOPED_TRACE(std::string(build->executable) + " in mode " + row.mode);
      UseBuild(*build);
      settings.WriteText(key::kTermos, key::kAceito, "OK");
      settings.WriteText(key::kRamal, key::kModoInicializacao, row.mode);
      // Set in every round, since UseBuild has just replaced the peer.
      peer.answer = [](const test::WirePeer::Frame&) { return Bytes{0xFF}; };
      ASSERT_TRUE(shell->InitialiseWindow());
      loop.RunFor(200);
      ASSERT_TRUE(core->LinkUp());
      // Only the difference counts: in mode 3 the frame from the start is already in this number,
      // so an exit that adds none gives 0.
      const int before = FramesWith({0x03, 0x12, 0x03});  // mode 3 itself is sent at the start
      shell->Shutdown();
      ASSERT_TRUE(loop.RunUntil([&] { return shell->state() == ServerShell::State::kEnded; }, 3000));
      EXPECT_EQ(FramesWith({0x03, 0x12, 0x03}) - before, build == &kVorn53 ? row.vorn53 : row.vorn31);
      EXPECT_EQ(Stored(key::kRamal, key::kModoInicializacao), row.mode);
    }
  }
}

// At rest the whole server wakes for what the PBX sends and for its own
// deadlines (the 10 s hold and park supervision, the 5 s mode re-apply until
// the tables load, and the frame each re-apply sends), never for a poll.
TEST_F(ServerShellTest, AtRestTheServerWakesOnlyForThePbxAndItsDeadlines) {
  settings.WriteText(key::kTermos, key::kAceito, "OK");
  shell.reset();
  core.reset();
  auto device = std::make_unique<test::FakeSerialDevice>();
  dev = device.get();
  dev->MakeWatchable();  // a port with a descriptor, as a real one
  peer = test::WirePeer();
  peer.Attach(*dev, loop);
  peer.answer = [](const test::WirePeer::Frame&) { return Bytes{0xFF}; };
  core = std::make_unique<ServerCore>(loop, settings, screen, clock, std::move(device), kVorn53);
  // No service manager listens, and nobody sees the lamps.
  shell = std::make_unique<ServerShell>(loop, settings, screen, window, *core, kVorn53, nullptr);
  screen.showsLamps = false;
  ASSERT_TRUE(shell->InitialiseWindow());
  int fed = 0;
  const platform::TimerHandle keepAlive = loop.SetTimer(400, [&] {
    ++fed;
    Bytes idle(18, 0);
    idle[0] = 27;
    dev->Feed(test::PbxFrame(5, idle));
  });
  loop.RunFor(1000);
  const std::uint64_t before = loop.dispatched();
  const int fedBefore = fed;
  loop.RunFor(10000);
  const std::uint64_t woke = loop.dispatched() - before - static_cast<std::uint64_t>(fed - fedBefore);
  // A read for each of the PBX's 25 frames; two re-applies of the mode,
  // each with its frame's start, the read of its acknowledgement and the
  // step that takes it; one hold and park run. (With the lamps shown, the
  // Rx lamp's one-shot after each read besides.)
  EXPECT_GE(woke, 25u);
  EXPECT_LE(woke, 25u + 2 * 4 + 1);
  EXPECT_EQ(peer.SinglesOf(0xFF), fed);  // every frame acknowledged
  EXPECT_EQ(core->pbx().rx.silenceCount(), 0);
  loop.KillTimer(keepAlive);
}

TEST_F(ServerShellTest, ShutdownGivesAQueueThatDoesNotDrainThreeSeconds) {
  settings.WriteText(key::kTermos, key::kAceito, "OK");
  settings.WriteText(key::kRamal, key::kModoInicializacao, "2");
  ASSERT_TRUE(shell->InitialiseWindow());  // the PBX never acknowledges anything
  const platform::Tick before = loop.TickCount();
  shell->Shutdown();
  // The supervision goes on meanwhile.
  loop.RunFor(1000);
  EXPECT_EQ(shell->state(), ServerShell::State::kShuttingDown);
  EXPECT_TRUE(core->pbx().rx.supervising());
  ASSERT_TRUE(loop.RunUntil([&] { return shell->state() == ServerShell::State::kEnded; }, 5000));
  const std::uint32_t took = platform::TicksSince(loop.TickCount(), before);
  EXPECT_GE(took, 3000u);
  EXPECT_LE(took, 3010u);
  EXPECT_EQ(loop.TimerCount(), 0u);
  EXPECT_EQ(Stored(key::kRamal, key::kModoInicializacao), "2");
}

TEST_F(ServerShellTest, FirstStartRemembersItsFolder) {
  shell->ProcessStart("/opt/vorn");
  EXPECT_EQ(Stored(key::kPastas, key::kVorn), "/opt/vorn");
  // A folder already stored is kept, even when the server starts from another one.
  shell->ProcessStart("/somewhere/else");
  EXPECT_EQ(Stored(key::kPastas, key::kVorn), "/opt/vorn");
}

TEST_F(ServerShellTest, AnUnreadableSettingsFileIsReportedAndNeverWritten) {
  std::filesystem::remove(settings.path());
  // A directory in the file's place makes reading fail for every user, root included, which taking
  // away permissions would not.
  std::filesystem::create_directory(settings.path());
  testing::internal::CaptureStderr();
  shell->ProcessStart("/opt/vorn");
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "vorn53: cannot read the settings file " + settings.path() +
                      ": Is a directory; running on the defaults, the file is not written\n");
  EXPECT_EQ(screen.Events("alarm"), (std::vector<std::string>{
                                        "alarm Arquivo de configuração|Não foi possível ler " + settings.path() +
                                        " (Is a directory). O Vorn usa os valores padrão e não grava o arquivo até "
                                        "ser iniciado de novo."}));
  // The terms as stored are unknown: they come again.
  window.acceptTerms = false;
  EXPECT_FALSE(shell->InitialiseWindow());
  EXPECT_EQ(window.termsShown, 1);
  // Still one alarm after ProcessStart and InitialiseWindow together: the failure is not reported
  // again.
  EXPECT_EQ(screen.Count("alarm"), 1);
  // The directory is still there and empty, so nothing was written over it or into it.
  EXPECT_EQ(test::DescribePath(settings.path()), "folder of 0 entries");
}

TEST_F(ServerShellTest, ASettingsFileThatBecomesUnreadableLaterIsReportedThenAndLeftAlone) {
  settings.WriteText(key::kTermos, key::kAceito, "OK");
  // Mode 3 differs from the default 2, so the change to 2 further down can only come from falling
  // back to the defaults.
  settings.WriteText(key::kRamal, key::kModoInicializacao, "3");
  peer.answer = [](const test::WirePeer::Frame&) { return Bytes{0xFF}; };
  ASSERT_TRUE(shell->InitialiseWindow());
  EXPECT_EQ(core->pbx().init.initMode, 3);
  EXPECT_EQ(screen.Count("alarm Arquivo"), 0);

  // Replaced by a FIFO under the running server: the next re-apply of the
  // stored mode finds it so, and goes on with the default mode.
  std::filesystem::remove(settings.path());
  // A plain open of a FIFO for reading blocks until a writer appears, and none does here; that the
  // run below returns shows the loop does not hang on it.
  ASSERT_EQ(::mkfifo(settings.path().c_str(), 0600), 0);
  testing::internal::CaptureStderr();
  // Just past one 5000 ms period of the mode timer, so the stored mode is read again once.
  loop.RunFor(5100);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("not a regular file but a FIFO"), std::string::npos);
  EXPECT_EQ(screen.Count("alarm Arquivo de configuração|"), 1);
  EXPECT_EQ(core->pbx().init.initMode, 2);
  shell->Shutdown();
  // Checked after Shutdown, so the exit path has not replaced the FIFO with a regular file either.
  EXPECT_EQ(test::DescribePath(settings.path()), "FIFO");
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// A reload applies what was changed in the file, each change logged once,
// and leaves the PBX in its mode.
TEST_F(ServerShellTest, ReloadAppliesWhatChangedAndThePbxKeepsItsMode) {
  test::LogCapture log;
  settings.WriteText(key::kPabx, key::kAtendedores, "12,13,");
  StartAnswered();
  ASSERT_TRUE(core->LinkUp());
  const int modeFrames = ModeFrames();
  const std::uint16_t newPort = test::FreePort();

  settings.WriteText(key::kPabx, key::kAtendedores, "12,13,14,");
  settings.WriteText(key::kTcpIp, key::kLimiteConexoes, "10");
  settings.WriteText(key::kTcpIp, key::kLimiteRefresh, "20");
  settings.WriteText(key::kTcpIp, key::kIndicarFalhaRefresh, "1");
  settings.WriteText(key::kTempos, key::kLimiteRetencao, "30");
  settings.WriteText(key::kRamal, key::kChave, "4321");
  settings.WriteText(key::kRamal, key::kModoInicializacao, "3");  // not the PBX's to follow
  settings.WriteText(key::kTcpIp, key::kPorta, std::to_string(newPort));
  settings.WriteText(key::kSerial, key::kPorta, "COM2");
  log.lines.clear();
  shell->Reload();

  const Mirror& m = core->pbx().mirror;
  EXPECT_EQ(FormatAttendantList(m.attendantList, m.attendantCount), "12,13,14,");
  EXPECT_EQ(core->app().connectionLimit(), 10);
  EXPECT_EQ(core->app().refreshLimit(), 20);
  EXPECT_TRUE(core->app().indicateRefreshFailure());
  EXPECT_EQ(core->holdLimitMs(), 30000u);
  EXPECT_EQ(core->pbx().interpreter.accessDigest, 4321);
  EXPECT_EQ(core->app().listeningPort(), newPort);
  EXPECT_EQ(core->pbx().serial.portName(), "COM2");
  EXPECT_TRUE(dev->IsOpen());
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                          "reloading the settings from " + settings.path(),
                          "settings reloaded: access password changed",
                          "settings reloaded: connection limit 96 \u2192 10",
                          "settings reloaded: refresh failure alarm off \u2192 on",
                          "settings reloaded: attendants [12,13,] \u2192 [12,13,14,]",
                          "settings reloaded: refresh limit 10 s \u2192 20 s",
                          "settings reloaded: hold limit 15 s \u2192 30 s",
                          "settings reloaded: application port 0 \u2192 " + std::to_string(newPort) +
                              " (listener rebuilt, applications disconnected)",
                          "listening for applications on TCP port " + std::to_string(newPort),
                          "settings reloaded: serial port COM1 \u2192 COM2 (port reopened)",
                          "serial port COM2 opened, 19200 baud",
                      }));
  loop.RunFor(200);
  EXPECT_EQ(core->pbx().init.initMode, 2);
  EXPECT_EQ(ModeFrames(), modeFrames);

  // The same file again changes nothing, and says so.
  log.lines.clear();
  shell->Reload();
  EXPECT_EQ(log.With("settings reloaded"), (std::vector<std::string>{"settings reloaded: nothing changed"}));
  // A file with no digest keeps the one in use (it may come from the PBX).
  settings.WriteText(key::kRamal, key::kChave, "");
  shell->Reload();
  EXPECT_EQ(core->pbx().interpreter.accessDigest, 4321);
  // Reload messages around it for the service manager.
  EXPECT_NE(std::find(notified.begin(), notified.end(), "RELOADING=1\nSTATUS=reloading the settings"),
            notified.end());
  shell->Shutdown();
}

// The service manager hears READY=1 only once applications can connect,
// and meanwhile why they cannot; then the figures as they change.
TEST_F(ServerShellTest, ReadyWaitsForTheListenerAndTheStatusFollowsTheServer) {
  test::PortHolder holder;
  const std::uint16_t busy = holder.port();
  ASSERT_NE(busy, 0);
  settings.WriteText(key::kTcpIp, key::kPorta, std::to_string(busy));
  StartAnswered();
  loop.RunFor(3000);
  const std::string deaf = "not listening on TCP port " + std::to_string(busy) +
                           " on every address: Address already in use; ";
  EXPECT_EQ(notified, (std::vector<std::string>{"STATUS=" + deaf + "PBX link up, mode 2, 0 applications logged "
                                                "on, 0 calls queued"}));
  holder.Close();
  loop.RunFor(AppLink::kListenRetryMs + ServiceStatus::kPeriodMs);
  ASSERT_EQ(notified.size(), 2u);
  EXPECT_EQ(notified[1], "READY=1\nSTATUS=PBX link up, mode 2, 0 applications logged on, 0 calls queued");

  // The PBX goes silent: the link is lost after four silent seconds.
  peer.answer = nullptr;
  loop.RunFor(6000);
  EXPECT_EQ(notified.back(), "STATUS=PBX link lost, mode 2, 0 applications logged on, 0 calls queued");
  shell->Shutdown();
  EXPECT_EQ(notified.back(), "STOPPING=1");
}

// With no serial port open nothing reaches the PBX at shutdown, and the log
// does not say it does.
TEST_F(ServerShellTest, ShutdownWithoutAPortTellsThePbxNothing) {
  test::LogCapture log;
  dev->openErrors["COM1"] = ENOENT;
  settings.WriteText(key::kTermos, key::kAceito, "OK");
  settings.WriteText(key::kSerial, key::kPorta, "COM1");
  ASSERT_TRUE(shell->InitialiseWindow());
  loop.RunFor(200);
  log.lines.clear();
  shell->Shutdown();
  ASSERT_TRUE(loop.RunUntil([&] { return shell->state() == ServerShell::State::kEnded; }, 100));
  EXPECT_EQ(log.lines, (std::vector<std::string>{"shutting down", "stopped"}));
}

}  // namespace
}  // namespace vorn
