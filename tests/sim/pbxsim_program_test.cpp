// Runs the real pbxsim: its pseudo-terminal link, its control socket and
// its standard input, the way the server and the end-to-end tests meet it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/local_clock.h"
#include "tests/sim/wire.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace vorn::test {
namespace {

using Clock = std::chrono::steady_clock;

// Empty when the path is missing or is not a symbolic link, which the tests use to see that the
// link is gone. readlink does not terminate the text, so the string is built from the returned
// length.
std::string LinkTarget(const std::string& path) {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Asks every 10 ms and once more after the deadline, so a condition that came true during the last
// sleep still counts. The condition is not asked again after it has said yes, which Wait relies
// on, since a child can be collected only once.
bool WaitFor(const std::function<bool()>& ready, int ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < until) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ready();
}

// Reads from fd until `done` says so or `ms` pass; returns everything read.
Bytes ReadUntil(int fd, int ms, const std::function<bool(const Bytes&)>& done) {
  Bytes got;
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  // The condition sees everything read so far, not just the newest piece, and is asked before the
  // first wait too. A time-out returns what has arrived, so callers test the result again to tell
  // the two endings apart.
  while (!done(got)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    std::uint8_t buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) got.insert(got.end(), buf, buf + n);
  }
  return got;
}

// ReadUntil that, like the server, acknowledges every complete frame the
// PBX sends (after the report-in come the tables and the state).
Bytes ReadAcking(int fd, int ms, const std::function<bool(const Bytes&)>& done) {
  // Counts across calls, because the condition gets the whole input again each time. With two
  // complete frames in the first call two 0xFF go out; when a later call finds three, only one
  // more does. A failed write leaves the count alone, so the next call tries again.
  std::size_t acked = 0;
  return ReadUntil(fd, ms, [&](const Bytes& b) {
    std::size_t frames = 0;
    for (const Sent& s : SplitPbxOutput(b))
      if (s.isFrame && s.complete) ++frames;
    for (; acked < frames; ++acked) {
      const std::uint8_t ack = 0xFF;
      if (::write(fd, &ack, 1) != 1) break;
    }
    // Asked after the acknowledgements are written, so the frame that ends the wait is normally
    // acknowledged as well.
    return done(b);
  });
}

// One write must take the whole buffer. The assertion leaves only this function: a failure marks
// the test as failed, but the caller runs on.
void WriteAll(int fd, const Bytes& b) { ASSERT_EQ(::write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size())); }

// The first complete frame of this message type, if any.
std::optional<Sent> FindFrame(const std::vector<Sent>& items, std::uint8_t type) {
  // A frame whose end has not arrived yet is passed over, so a wait built on this goes on until
  // the last byte is in. The check sequence is not looked at; tests that care ask fcsOk
  // themselves.
  for (const Sent& s : items)
    if (s.isFrame && s.complete && !s.payload.empty() && s.payload[0] == type) return s;
  return std::nullopt;
}

// Owns the control connection and closes it at the end of the test. It handles one question at a
// time: each command is one line, and its reply is read up to the newline before the next is sent.
class LineClient {
 public:
  explicit LineClient(int fd) : fd_(fd) {}
  ~LineClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Returns the reply without its newline, or an empty string if nothing comes within three
  // seconds. The text for a failed write equals no expected reply, so it shows up in the failing
  // comparison.
  std::string Ask(const std::string& command) {
    const std::string line = command + "\n";
    if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "(write failed)";
    const Bytes got = ReadUntil(fd_, 3000, [&](const Bytes& b) { return std::find(b.begin(), b.end(), '\n') != b.end(); });
    std::string reply(got.begin(), got.end());
    if (!reply.empty() && reply.back() == '\n') reply.pop_back();
    return reply;
  }

 private:
  int fd_;
};

// Tries once and returns -1 on failure. No retry is needed because Start has already waited until
// the program listens.
int ConnectControl(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address is zeroed and one byte is held back, so the path stays terminated even when it
  // fills the field.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Raw mode matters because the frames are binary: a terminal in its usual mode would echo the
// PBX's bytes back to it, hold input until a newline and take a 0x03 as an interrupt. O_NOCTTY
// keeps the pseudo-terminal from becoming the test's controlling terminal.
int OpenLikeTheServer(const std::string& link) {
  const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  termios t{};
  ::tcgetattr(fd, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(fd, TCSANOW, &t);
  return fd;
}

// Runs at most one program per test through pid. Start launches it, Wait collects its exit status,
// and TearDown kills it if a failed assertion left the test before that. Tests that expect the
// program to end at once spawn their own child and leave pid at -1.
class PbxsimProgram : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> extra = {}) {
    link = dir.File("dev/COM1");
    control = dir.File("ctl");
    record = dir.File("traffic.jsonl");
    std::vector<std::string> args = {PBXSIM_PROGRAM, "--link", link, "--control", control, "--record", record};
    args.insert(args.end(), extra.begin(), extra.end());
    // These pointers lead into the strings of args, so args must not change from here until the
    // program is spawned.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Close-on-exec shuts the original pipe ends in the child; the copies made on its standard
    // input and output do not inherit that flag and stay open.
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // Passing on environ lets a variable set before Start, such as the one for the fake clock,
    // reach the program.
    ASSERT_EQ(posix_spawn(&pid, PBXSIM_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // Held open until TearDown, so the program sees no end of input on its standard input while a
    // test runs.
    stdinFd = in[1];
    stdoutFd = out[0];
    // The link is made last: once it points at a terminal, everything listens.
    ASSERT_TRUE(WaitFor([&] { return LinkTarget(link).rfind("/dev/pts/", 0) == 0; }, 5000)) << "no link at " << link;
  }

  // Returns the raw wait status. After a time-out that is still -1, for which WIFEXITED is false,
  // so the callers' exit check fails as it should. Clearing pid keeps TearDown from signalling a
  // process that has already been collected.
  int Wait(int ms) {
    int status = -1;
    WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, ms);
    pid = -1;
    return status;
  }

  void TearDown() override {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (stdinFd >= 0) ::close(stdinFd);
    if (stdoutFd >= 0) ::close(stdoutFd);
  }

  TempDir dir;
  std::string link, control, record;
  pid_t pid = -1;
  int stdinFd = -1;
  int stdoutFd = -1;
};

TEST_F(PbxsimProgram, ReportsInOverThePtyAndTakesControlCommands) {
  // A stale link from an earlier run is replaced.
  ASSERT_EQ(::mkdir(dir.File("dev").c_str(), 0700), 0);
  // This target does not begin with /dev/pts/, so the wait in Start ends only when the program has
  // put its own link in place.
  ASSERT_EQ(::symlink("/nonexistent/pts", dir.File("dev/COM1").c_str()), 0);
  Start();

  int port = OpenLikeTheServer(link);
  ASSERT_GE(port, 0);
  WriteAll(port, ServerFrame(0, {0x03, 0x12, 0x02}));
  // Waits for a message of type 3, which follows the report-in. Waiting for type 18 could stop at
  // the earlier report-in headed 0xFF, before the mode has been answered.
  Bytes got = ReadAcking(port, 3000, [](const Bytes& b) { return FindFrame(SplitPbxOutput(b), 3).has_value(); });
  auto items = SplitPbxOutput(got);
  // The report-in of its start comes before the mode, headed 0xFF by a PBX
  // no server has set up; the one answering the mode carries the own party.
  std::optional<Sent> report;
  for (const Sent& s : items) {
    if (s.isFrame && s.complete && !s.payload.empty() && s.payload[0] == 18 && s.header != 0xFF) report = s;
  }
  ASSERT_TRUE(report.has_value()) << "no report-in in " << got.size() << " bytes";
  // The own party when neither an option nor a configuration sets another.
  EXPECT_EQ(report->header, 17);
  EXPECT_TRUE(report->fcsOk);
  EXPECT_EQ(report->payload, Bytes{18});
  bool acked = false;
  // Only a 0xFF outside a frame is an acknowledgement; the same value as a header byte belongs to
  // its frame and does not count here.
  for (const Sent& s : items) acked = acked || (!s.isFrame && s.byte == 0xFF);
  EXPECT_TRUE(acked);

  const int ctl = ConnectControl(control);
  ASSERT_GE(ctl, 0);
  LineClient client(ctl);
  EXPECT_EQ(client.Ask("reject 1"), "ok reject 1");
  // A good frame, but the command before it makes the PBX refuse the next one, so 0xFE comes back.
  WriteAll(port, ServerFrame(1, {0x03, 0x12, 0x02}));
  got = ReadAcking(port, 2000, [](const Bytes& b) { return std::find(b.begin(), b.end(), 0xFE) != b.end(); });
  EXPECT_NE(std::find(got.begin(), got.end(), 0xFE), got.end());

  EXPECT_EQ(client.Ask("own 5"), "ok own 5");
  // The digits are hexadecimal: 12 is the single byte 0x12, which is message type 18. Its header
  // must now be 5, the own party just set.
  EXPECT_EQ(client.Ask("send 12"), "ok send 1");
  got = ReadAcking(port, 3000, [](const Bytes& b) {
    const auto f = FindFrame(SplitPbxOutput(b), 18);
    return f.has_value() && f->header == 5;
  });
  const auto sent = FindFrame(SplitPbxOutput(got), 18);
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->header, 5);

  const std::string status = client.Ask("status");
  // A search from position 0 backwards can match only at the start, so this asks whether the reply
  // begins with the text.
  EXPECT_EQ(status.rfind("ok {", 0), 0u) << status;
  // Two frames have been sent, but the refused one counts only as rejected, which leaves one
  // received.
  for (const char* field : {R"("rxFrames":1)", R"("rxRejected":1)", R"("own":5)", R"("peerOpen":true)", R"("mode":2)"})
    EXPECT_NE(status.find(field), std::string::npos) << field << " in " << status;

  // The server closes its port and opens it again: no hang-up, and what was
  // sent meanwhile went nowhere, as on a line with nothing plugged in.
  ::close(port);
  // The port is opened again only after the program has noticed the closing; otherwise the two
  // could pass for one unbroken connection.
  EXPECT_TRUE(WaitFor([&] { return client.Ask("status").find(R"("peerOpen":false)") != std::string::npos; }, 2000));
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  port = OpenLikeTheServer(link);
  ASSERT_GE(port, 0);
  EXPECT_NE(client.Ask("status").find(R"("peerOpen":true)"), std::string::npos);
  WriteAll(port, ServerFrame(2, {0x03, 0x12, 0x03}));
  got = ReadAcking(port, 3000, [](const Bytes& b) { return FindFrame(SplitPbxOutput(b), 18).has_value(); });
  EXPECT_TRUE(FindFrame(SplitPbxOutput(got), 18).has_value());
  for (const Sent& s : SplitPbxOutput(got))
    if (s.isFrame && s.complete) {
      // A leftover piece from the time the port was closed would show up here as a frame with a
      // wrong check sequence.
      EXPECT_TRUE(s.fcsOk);
    }

  // Standard input takes the same commands.
  const std::string line = "help\n";
  ASSERT_EQ(::write(stdinFd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  // The reply must be the first thing ever read from standard output, so the program may not have
  // printed anything there before it.
  const Bytes help = ReadUntil(stdoutFd, 3000, [](const Bytes& b) { return std::find(b.begin(), b.end(), '\n') != b.end(); });
  EXPECT_EQ(std::string(help.begin(), help.end()).rfind("ok commands:", 0), 0u);

  EXPECT_EQ(client.Ask("quit"), "ok quit");
  const int status2 = Wait(5000);
  EXPECT_TRUE(WIFEXITED(status2) && WEXITSTATUS(status2) == 0) << status2;
  EXPECT_EQ(LinkTarget(link), "");
  // lstat has to fail: the program removes its control socket as well as its link when it quits.
  struct stat st {};
  EXPECT_NE(::lstat(control.c_str(), &st), 0) << "control socket left behind";
  ::close(port);

  // Read after the program has ended, so its last entries are in the file too. Data is recorded as
  // hexadecimal text: the bytes 0x03, 0x12, 0x02 become 031202.
  const std::string rec = ReadFile(record);
  EXPECT_NE(rec.find(R"("dir":"rx","ev":"frame","seq":0,"data":"031202"})"), std::string::npos) << rec.substr(0, 2000);
  EXPECT_NE(rec.find(R"("dir":"rx","ev":"rejected","seq":1,"data":"031202"})"), std::string::npos);
  EXPECT_NE(rec.find(R"("dir":"ctl","ev":"reject","n":1})"), std::string::npos);
}

TEST_F(PbxsimProgram, SilentStillSwallowsTheServersBytesAndEndsOnSigterm) {
  Start({"--own", "33"});
  const int ctl = ConnectControl(control);
  ASSERT_GE(ctl, 0);
  LineClient client(ctl);
  EXPECT_EQ(client.Ask("silent on"), "ok silent on");
  const int port = OpenLikeTheServer(link);
  ASSERT_GE(port, 0);
  // Far more than a terminal buffers: a PBX that stopped reading would block the server.
  const Bytes burst(200000, 0xFE);
  std::size_t written = 0;
  const auto until = Clock::now() + std::chrono::seconds(5);
  // The port does not block, so a write may take only part of the burst or fail while the buffer
  // is full; a short sleep then lets the program read on. The deadline turns a program that
  // stopped reading into a wrong count instead of a hanging test.
  while (written < burst.size() && Clock::now() < until) {
    const ssize_t n = ::write(port, burst.data() + written, burst.size() - written);
    if (n > 0)
      written += static_cast<std::size_t>(n);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(written, burst.size());
  // Nothing comes back while silent.
  EXPECT_TRUE(ReadUntil(port, 700, [](const Bytes&) { return false; }).empty());
  EXPECT_EQ(client.Ask("silent off"), "ok silent off");
  // Its first words once it speaks again: the report-in of its start. No
  // server has set a mode yet, so the PBX is not initialized and heads its
  // frames with 0xFF.
  const Bytes got = ReadUntil(port, 2000, [](const Bytes& b) { return FindFrame(SplitPbxOutput(b), 18).has_value(); });
  const auto reportIn = FindFrame(SplitPbxOutput(got), 18);
  ASSERT_TRUE(reportIn.has_value());
  // Not 33, although the option named it: the own party heads frames only once a mode is set.
  EXPECT_EQ(reportIn->header, 0xFF);
  EXPECT_EQ(reportIn->payload.size(), 1u);
  ::close(port);

  ::kill(pid, SIGTERM);
  // The signal must lead to an orderly exit with status 0 and the link removed, the same as the
  // quit command. Death by the signal itself would make WIFEXITED false.
  const int status = Wait(5000);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(LinkTarget(link), "");
}

TEST_F(PbxsimProgram, PlaysItsConfigurationAndScenarioOnTheFakeClock) {
  WriteFile(dir.File("pbx.conf"), "# test\nown 33\nfeature 9 7\n");
  WriteFile(dir.File("busy.txt"), "wait server\ncall-in 5 20 0800123\n");
  // The fake clock says 1 March 2005; the PBX starts from it.
  ScopedEnv fake("VORN_FAKE_CLOCK", dir.File("clock"));
  platform::LocalTime t;
  t.year = 2005;
  t.month = 3;
  t.day = 1;
  t.hour = 10;
  // The order counts: the variable is set first, then the clock, and the program starts last so
  // that it finds both.
  ASSERT_TRUE(platform::MakeSystemLocalClock()->Set(t));
  Start({"--config", dir.File("pbx.conf"), "--scenario", dir.File("busy.txt")});
  const int ctl = ConnectControl(control);
  ASSERT_GE(ctl, 0);
  LineClient client(ctl);
  // The text stops after the first digit of the minutes, so a start that takes a while still
  // matches, up to 10:09.
  EXPECT_EQ(client.Ask("clock").rfind("ok clock 2005-03-01 10:0", 0), 0u);
  // The file has two steps, and the first waits for a server. None has opened the port yet, so the
  // scenario stands at 0 of 2.
  EXPECT_EQ(client.Ask("scenario").rfind("ok scenario " + dir.File("busy.txt") + " step 0/2", 0), 0u);

  const int port = OpenLikeTheServer(link);
  ASSERT_GE(port, 0);
  WriteAll(port, ServerFrame(0, {0x03, 0x12, 0x02}));
  // The scenario's call comes after the tables: a long line record of kind 0 for line 5.
  const auto ringing = [](const Bytes& b) {
    // The size is tested before indexes 3 and 8 are read. 0xC5 is 0xC0 plus the line number 5, and
    // the byte at index 8 is the kind.
    for (const Sent& s : SplitPbxOutput(b))
      if (s.isFrame && s.complete && s.payload.size() > 9 && s.payload[0] == 1 && s.payload[3] == 0xC5 && s.payload[8] == 0) return true;
    return false;
  };
  const Bytes got = ReadAcking(port, 3000, ringing);
  EXPECT_TRUE(ringing(got));
  // The tables come before the call, so this message is already among the bytes read while waiting
  // for the ringing.
  const auto config = FindFrame(SplitPbxOutput(got), 7);
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->header, 33);
  // The 7 set by the feature line in the configuration, found 35 bytes after the type byte.
  EXPECT_EQ(config->payload[1 + 35], 7);
  const std::string state = client.Ask("state");
  EXPECT_NE(state.find(R"("digits":"0800123","call":"in","phase":"ringing","target":20)"), std::string::npos) << state;
  EXPECT_EQ(client.Ask("quit"), "ok quit");
  const int status = Wait(5000);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::close(port);
  const std::string rec = ReadFile(record);
  EXPECT_NE(rec.find(R"("dir":"ctl","ev":"scenario","line":2,"cmd":"call-in 5 20 0800123","reply":"ok call-in 5 20 0800123"})"),
            std::string::npos);
}

TEST_F(PbxsimProgram, TheOlderFamilyRepeatsNothingButAnswersAServerThatOpensItsPortAgain) {
  Start({"--family", "older"});
  const int ctl = ConnectControl(control);
  ASSERT_GE(ctl, 0);
  LineClient client(ctl);
  EXPECT_NE(client.Ask("state").find(R"("family":"older")"), std::string::npos);
  // A message of type 3 is part of the full answer to a mode, so its presence tells a full answer
  // from a bare acknowledgement.
  const auto numbering = [](const Bytes& b) { return FindFrame(SplitPbxOutput(b), 3).has_value(); };
  int port = OpenLikeTheServer(link);
  ASSERT_GE(port, 0);
  WriteAll(port, ServerFrame(0, {0x03, 0x12, 0x02}));
  Bytes got = ReadAcking(port, 3000, [](const Bytes& b) {
    for (const Sent& s : SplitPbxOutput(b))
      if (s.isFrame && s.complete && !s.payload.empty() && s.payload[0] == 1) return true;
    return false;
  });
  // The state resets the 45 lines that carry calls, and no more.
  std::string state;
  for (const Sent& s : SplitPbxOutput(got))
    if (s.isFrame && s.complete && !s.payload.empty() && s.payload[0] == 1) state.assign(s.payload.begin(), s.payload.end());
  EXPECT_NE(state.find("\xAD\xEE"), std::string::npos);
  EXPECT_EQ(state.find('\xAE'), std::string::npos);
  // The same mode again: the acknowledgement alone.
  WriteAll(port, ServerFrame(1, {0x03, 0x12, 0x02}));
  // Normally runs for the whole second, since the message it waits for must not come. That gives
  // an unwanted answer time to show itself.
  got = ReadAcking(port, 1000, numbering);
  EXPECT_FALSE(FindFrame(SplitPbxOutput(got), 18).has_value());
  EXPECT_NE(std::find(got.begin(), got.end(), 0xFF), got.end());
  // A server that closed its port and opened it again is answered in full.
  ::close(port);
  port = OpenLikeTheServer(link);
  ASSERT_GE(port, 0);
  // The mode may be sent only after the program has recorded the closing. Sent earlier, it would
  // count as one more repeat and get only an acknowledgement.
  EXPECT_TRUE(WaitFor([&] { return ReadFile(record).find(R"("ev":"link-lost","why":"port closed")") != std::string::npos; }, 2000));
  WriteAll(port, ServerFrame(2, {0x03, 0x12, 0x02}));
  got = ReadAcking(port, 3000, numbering);
  EXPECT_TRUE(numbering(got));
  // Only the second of the three mode frames was a repeat; the one after the reopening is not
  // counted.
  EXPECT_NE(client.Ask("status").find(R"("modeRepeats":1)"), std::string::npos);
  ::close(port);
}

TEST_F(PbxsimProgram, ABadConfigurationOrOptionIsNamedAndEndsTheProgram) {
  WriteFile(dir.File("pbx.conf"), "own 17\ngroup 9 1\n");
  WriteFile(dir.File("older.conf"), "special-lines 46\n");
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--config", dir.File("pbx.conf")}, "line 2: group N (1-8)"},
      {{"--family", "older", "--config", dir.File("older.conf")}, "line 1: special lines are line numbers 1-45"},
      {{"--family", "middle"}, "--family needs newer or older, not 'middle'"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    std::string program = PBXSIM_PROGRAM;
    // Copied because the arguments of a case are const, while the spawn call takes pointers to
    // writable characters.
    std::vector<std::string> words = args;
    std::vector<char*> argv{program.data()};
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int err[2];
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, PBXSIM_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(err[1]);
    int status = -1;
    // Waits without a time limit, as the program has to end by itself. The short message stays in
    // the pipe and is read afterwards.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Status 2 stands for a bad option or configuration, where a link that cannot be made gives 1.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    const Bytes text = ReadUntil(err[0], 1000, [](const Bytes& b) { return std::find(b.begin(), b.end(), '\n') != b.end(); });
    ::close(err[0]);
    EXPECT_NE(std::string(text.begin(), text.end()).find(message), std::string::npos) << std::string(text.begin(), text.end());
  }
}

TEST_F(PbxsimProgram, RefusesToReplaceAFileThatIsNotALink) {
  ASSERT_EQ(::mkdir(dir.File("dev").c_str(), 0700), 0);
  // A regular file in the link's place, unlike the stale symbolic link that the program may
  // replace.
  WriteFile(dir.File("dev/COM1"), "keep me");
  pid_t child = -1;
  std::string program = PBXSIM_PROGRAM, opt = "--link", path = dir.File("dev/COM1");
  char* argv[] = {program.data(), opt.data(), path.data(), nullptr};
  ASSERT_EQ(posix_spawn(&child, PBXSIM_PROGRAM, nullptr, nullptr, argv, environ), 0);
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  // The refusal must come before the file is touched, so its content is compared as well as the
  // exit status.
  EXPECT_EQ(ReadFile(dir.File("dev/COM1")), "keep me");
}

}  // namespace
}  // namespace vorn::test
