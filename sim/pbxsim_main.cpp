// pbxsim: stands in for the PBX on a pseudo-terminal.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <QCommandLineParser>
#include <QStringList>

#include "capture/pcapng.h"
#include "platform/local_clock.h"
#include "sim/line_channel.h"
#include "sim/pty_port.h"
#include "sim/replay.h"
#include "sim/sim_control.h"
#include "sim/sim_config.h"
#include "sim/sim_link.h"
#include "sim/sim_model.h"
#include "sim/sim_pbx.h"

namespace vorn::sim {
namespace {

// Printed as it stands by --help. The options in ParseOptions carry empty descriptions, so an
// option added there has to be described here as well.
constexpr const char* kHelpText =
    "Usage: pbxsim [options]\n"
    "Stands in for the PBX on a pseudo-terminal, for the server, its tests and\n"
    "for developers without a PBX.\n"
    "\n"
    "Options:\n"
    "  --link PATH          make PATH a symbolic link to the pseudo-terminal, e.g.\n"
    "                       $VORN_WINDIR/dev/COM1 (a stale link is replaced, the\n"
    "                       link is removed at exit)\n"
    "  --record FILE        write the traffic record, one JSON object a line\n"
    "  --control SOCKET     accept line commands on a Unix-domain socket\n"
    "  --own N              own-extension party code, header byte of every frame\n"
    "                       (0-255, default 17)\n"
    "  --keepalive MS|off   idle frame (message type 27) period (default 400)\n"
    "  --ack-timeout MS     wait for the server's 0xFF before resending (default 1000)\n"
    "  --tries N            transmissions of a frame before giving it up (default 5)\n"
    "  --no-probe-report    do not report in when the server probes the link\n"
    "  --family NAME        the PBX family: newer (default, served by vorn53) or\n"
    "                       older, the smaller PBX that vorn31 serves: 46 lines\n"
    "                       (calls on 1-45, trunks 1-32), its own park records\n"
    "  --config FILE        the PBX's tables (numbering, groups, configuration\n"
    "                       record, flag and attendant tables) over the family's\n"
    "                       default; see sim/pbx.conf and sim/pbx-older.conf\n"
    "  --scenario FILE      play a scenario of timed commands from the start\n"
    "  --replay FILE        instead of the model, play the PBX's side of a capture\n"
    "                       of the link (pcapng, from the server's --capture): the\n"
    "                       PBX's frames at their times, the server's frames\n"
    "                       answered as in the capture\n"
    "  --by-order           with --replay: each PBX frame as soon as the server's\n"
    "                       frame before it has come, not at its time\n"
    "  --expect             with --replay: compare the server's frames with the\n"
    "                       capture's; the first difference is reported and ends\n"
    "                       the replay with exit code 1 (0: the same)\n"
    "  --update             with --replay: write what the server said over FILE,\n"
    "                       the new expectation (a golden capture changed on purpose)\n"
    "  -h, --help           this text\n"
    "\n"
    "Commands, one a line on standard input or on a control connection; each\n"
    "gets one reply line starting with \"ok\" or \"error\":\n"
    "  status | silent on|off | reject N | noack on|off | corrupt-fcs [N] |\n"
    "  overlong [LEN] | stall MS [AFTER] | send HEX | send-as HDR HEX | raw HEX |\n"
    "  report | own N | keepalive MS|off | probe-report on|off | clear |\n"
    "  mark TEXT | help | quit\n"
    "and the PBX model's (EXT: index 0-95 or four-digit number; PARTY: EXT, gN, att):\n"
    "  call-in LINE PARTY [NUMBER] | answer EXT | pickup EXT PARTY | hold EXT |\n"
    "  park EXT | retrieve EXT [LINE] | hangup EXT | call EXT PARTY |\n"
    "  call-out EXT NUMBER | transfer EXT PARTY | drop LINE | keys EXT HEX |\n"
    "  clock [set DATE TIME | offset SECONDS | send | auto on|off] | tables [hold|release] |\n"
    "  state [all] | resync | seq-skip [N] | uninit EXT | play FILE | scenario [stop]\n"
    "\n"
    "The link appears last: once it exists, the control socket listens.\n"
    "SIGTERM, SIGINT and SIGHUP end the program cleanly.\n";

// The connection after the sixteenth gets one error line and is closed; see the accept step in
// Run.
constexpr std::size_t kMaxControlClients = 16;

// What the command line asked for, with the defaults for what it left out. An empty string means
// the option was not given, which is unambiguous because ParseOptions refuses an empty value.
struct Options {
  std::string link;
  std::string record;
  std::string control;
  std::uint8_t own = SimLink::kDefaultHeader;
  // Tells --own given with the default value from --own left out; Run lets the configuration's
  // code apply only in the second case.
  bool ownGiven = false;
  std::string config;
  PbxFamily family = PbxFamily::kNewer;
  std::string scenario;
  SimLinkTiming timing;
  bool probeReport = true;
  std::string replay;
  bool byOrder = false;
  bool expect = false;
  bool update = false;
};

// Carries a signal from the handler into the poll loops: OnSignal writes to [1], and the loops
// poll [0] and end when it turns readable. Both are -1 until CatchSignals has run.
int g_signalPipe[2] = {-1, -1};

// Does nothing but write a byte, since few functions may be called inside a signal handler. errno
// is put back because the interrupted code may be about to read it. Should the pipe be full, the
// lost byte does not matter: the ones before it already wake the loop.
void OnSignal(int) {
  const int saved = errno;
  const char c = 1;
  [[maybe_unused]] const ssize_t w = ::write(g_signalPipe[1], &c, 1);
  errno = saved;
}

// Accepts digits alone, so the signs and blanks that strtoul would take are refused. The limit of
// 9 digits keeps the value within 32 bits, at most 999999999, and so free of overflow. `out` is
// written even when the value is above max: "300" with max 255 leaves 300 there and returns false.
bool ParseUnsigned(const std::string& s, unsigned long max, unsigned long& out) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 9) return false;
  out = std::strtoul(s.c_str(), nullptr, 10);
  return out <= max;
}

// Returns the exit code for a usage error, so that ParseOptions can print and return in one
// statement.
int UsageError(const std::string& text) {
  std::fprintf(stderr, "pbxsim: %s\nTry 'pbxsim --help' for the options.\n", text.c_str());
  return 2;
}

// 0 = run, 1 = help shown, 2 = usage error.
int ParseOptions(int argc, char** argv, Options& o) {
  // The program name stays in the list as its first entry, because QCommandLineParser skips that
  // entry when it parses.
  QStringList args;
  for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  QCommandLineParser parser;
  const QCommandLineOption help({"h", "help"}, "");
  const QCommandLineOption link("link", "", "PATH");
  const QCommandLineOption record("record", "", "FILE");
  const QCommandLineOption control("control", "", "SOCKET");
  const QCommandLineOption own("own", "", "N");
  const QCommandLineOption config("config", "", "FILE");
  const QCommandLineOption family("family", "", "FAMILY");
  const QCommandLineOption scenario("scenario", "", "FILE");
  const QCommandLineOption keepalive("keepalive", "", "MS");
  const QCommandLineOption ackTimeout("ack-timeout", "", "MS");
  const QCommandLineOption tries("tries", "", "N");
  const QCommandLineOption noProbeReport("no-probe-report", "");
  const QCommandLineOption replay("replay", "", "FILE");
  const QCommandLineOption byOrder("by-order", "");
  const QCommandLineOption expect("expect", "");
  const QCommandLineOption update("update", "");
  parser.addOptions({help, link, record, control, own, config, family, scenario, keepalive, ackTimeout, tries,
                     noProbeReport, replay, byOrder, expect, update});
  // parse() reports a bad option back, where process() would print its own message and exit. Help
  // is looked at after it, so --help beside an unknown option is still a usage error.
  if (!parser.parse(args)) return UsageError(parser.errorText().toStdString());
  if (parser.isSet(help)) {
    std::fputs(kHelpText, stdout);
    return 1;
  }
  if (!parser.positionalArguments().isEmpty())
    return UsageError("unexpected argument '" + parser.positionalArguments().first().toStdString() + "'");
  // True when the option is absent, with `out` left alone, or when it has a value. False means an
  // empty value, as in --link "", and the message is already printed, so the caller just returns
  // 2.
  const auto text = [&](const QCommandLineOption& option, std::string& out, const char* what) {
    if (!parser.isSet(option)) return true;
    out = parser.value(option).toStdString();
    if (!out.empty()) return true;
    UsageError("--" + option.names().first().toStdString() + " needs " + what);
    return false;
  };
  if (!text(link, o.link, "a path") || !text(record, o.record, "a file") ||
      !text(control, o.control, "a socket path") || !text(config, o.config, "a file") ||
      !text(scenario, o.scenario, "a file") || !text(replay, o.replay, "a capture file"))
    return 2;
  o.byOrder = parser.isSet(byOrder);
  o.expect = parser.isSet(expect);
  o.update = parser.isSet(update);
  // These three act on a replay alone; without --replay they would be dropped in silence, so they
  // are refused.
  if ((o.byOrder || o.expect || o.update) && o.replay.empty())
    return UsageError("--by-order, --expect and --update go with --replay");
  if (o.expect && o.update) return UsageError("--expect and --update go one at a time");
  // RunReplay builds no model and no control channel, so nothing there would use these options.
  if (!o.replay.empty() && (!o.scenario.empty() || !o.config.empty() || !o.control.empty()))
    return UsageError("--replay plays the capture's PBX: no --scenario, --config or --control with it");
  unsigned long n = 0;
  const auto value = [&](const QCommandLineOption& option) { return parser.value(option).toStdString(); };
  if (parser.isSet(own)) {
    if (!ParseUnsigned(value(own), 255, n)) return UsageError("--own needs 0-255, not '" + value(own) + "'");
    o.own = static_cast<std::uint8_t>(n);
    o.ownGiven = true;
  }
  if (parser.isSet(family) && !ParseFamily(value(family), o.family))
    return UsageError("--family needs newer or older, not '" + value(family) + "'");
  if (parser.isSet(keepalive)) {
    const std::string v = value(keepalive);
    // Off is kept as a period of 0. A typed 0 is refused by the n > 0 test below, so switching the
    // idle frames off takes the word.
    if (v == "off")
      o.timing.keepaliveMs = 0;
    else if (ParseUnsigned(v, 600000, n) && n > 0)
      o.timing.keepaliveMs = static_cast<Tick>(n);
    else
      return UsageError("--keepalive needs MS or off, not '" + v + "'");
  }
  if (parser.isSet(ackTimeout)) {
    if (!ParseUnsigned(value(ackTimeout), 600000, n) || n == 0)
      return UsageError("--ack-timeout needs MS, not '" + value(ackTimeout) + "'");
    o.timing.ackTimeoutMs = static_cast<Tick>(n);
  }
  if (parser.isSet(tries)) {
    if (!ParseUnsigned(value(tries), 1000, n) || n == 0)
      return UsageError("--tries needs 1-1000, not '" + value(tries) + "'");
    o.timing.maxTries = static_cast<int>(n);
  }
  if (parser.isSet(noProbeReport)) o.probeReport = false;
  return 0;
}

// Monotonic time, which does not jump when the PC's clock is set. The server may set that clock
// from this PBX, and timeouts measured on it would then fire early or late.
class Clock {
 public:
  Clock() : start_(Ms()) {}
  // Milliseconds since the program started: the record's time base.
  Tick Now() const { return static_cast<Tick>(Ms() - start_); }

 private:
  static std::uint64_t Ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole milliseconds, rounded down: 1 s and 250999999 ns give 1250.
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  }
  std::uint64_t start_;
};

// Whole small files: configurations and scenarios.
bool ReadTextFile(const std::string& path, std::string& text, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  // The comma expression sets the error text and then yields false, so one return statement does
  // both.
  if (!in) return error = "cannot read " + path + ": " + std::strerror(errno), false;
  std::ostringstream all;
  all << in.rdbuf();
  text = all.str();
  // The bound is 1048576 bytes; a file of exactly that size passes.
  if (text.size() > (1u << 20)) return error = path + " is larger than 1 MB", false;
  return true;
}

// The host's local time as the PBX counts it (see PbxClock), through the
// fake clock when VORN_FAKE_CLOCK is set.
std::int64_t HostLocalMs() {
  // dayOfWeek is left at its initial value, since ToLocalMs ignores it. Run calls this once and
  // hands the result to the model; from there the PBX's clock goes by ticks.
  const platform::LocalTime t = platform::MakeSystemLocalClock()->Now();
  CivilTime c;
  c.year = t.year;
  c.month = t.month;
  c.day = t.day;
  c.hour = t.hour;
  c.minute = t.minute;
  c.second = t.second;
  c.millisecond = t.milliseconds;
  return ToLocalMs(c);
}

// Lets the link and the replayer write to a ByteSink without knowing of the pseudo-terminal. It
// keeps a reference, so the PtyPort has to outlive it; Run and RunReplay both declare the port
// first.
class PtySink final : public ByteSink {
 public:
  explicit PtySink(PtyPort& pty) : pty_(pty) {}
  void Write(const std::uint8_t* bytes, std::size_t n) override { pty_.Write(bytes, n); }

 private:
  PtyPort& pty_;
};

// The traffic record as a file. It owns the descriptor, and while none is open Write does nothing.
class FileRecord final : public TrafficRecord {
 public:
  ~FileRecord() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Open(const std::string& path) {
    // An earlier record at this path is emptied. The mode 0600 applies when the file is created;
    // an existing file keeps its own.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    return fd_ >= 0;
  }
  // One write a line, so a reader following the file never sees half a line.
  void Write(std::string_view line) override {
    if (fd_ < 0) return;
    std::string text(line);
    text += '\n';
    // The result is dropped on purpose of keeping the simulation going: a full disk costs record
    // text, not the run.
    [[maybe_unused]] const ssize_t w = ::write(fd_, text.data(), text.size());
  }

 private:
  int fd_ = -1;
};

class ControlListener {
 public:
  // fd_ is set here only after a successful Listen, so a path that Listen refused, such as an
  // ordinary file, is not removed.
  ~ControlListener() {
    if (fd_ >= 0) {
      ::close(fd_);
      ::unlink(path_.c_str());
    }
  }
  bool Listen(const std::string& path, std::string& error) {
    sockaddr_un addr{};
    // The path needs room for its closing zero as well, which the copy of size() + 1 bytes below
    // relies on: with a 108-byte sun_path the longest path is 107 bytes.
    if (path.size() >= sizeof addr.sun_path) return error = "control socket path too long: " + path, false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      // An old socket has to go first, since bind fails on a path that exists. lstat looks at the
      // path itself, so a symbolic link is refused even when it leads to a socket.
      if (!S_ISSOCK(st.st_mode)) return error = path + " exists and is not a socket; not replacing it", false;
      ::unlink(path.c_str());  // left behind by an earlier run
    }
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) return error = std::string("socket: ") + std::strerror(errno), false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // Only this user may drive the simulator.
    const mode_t old = ::umask(0077);
    // bind creates the socket file, so the narrow umask has to be in force at this call. The umask
    // belongs to the whole process and is put back straight after.
    const int rc = ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (rc != 0 || ::listen(fd_, 8) != 0) {
      // The text is made before close, which may change errno.
      error = "control socket " + path + ": " + std::strerror(errno);
      ::close(fd_);
      fd_ = -1;
      return false;
    }
    path_ = path;
    return true;
  }
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// One control connection, which owns its descriptor: the channel reads and replies on it, and the
// destructor closes it. Erasing the client from the list in Run is therefore enough to hang up.
struct ControlClient {
  explicit ControlClient(int fd) : fd(fd), channel(fd, fd, true) {}
  ~ControlClient() { ::close(fd); }
  int fd;
  LineChannel channel;
};

// The pipe is made before the handlers are installed, because OnSignal writes to it. With SIGPIPE
// ignored, a reply to a peer that has gone fails with an error instead of ending the program.
bool CatchSignals() {
  if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return std::perror("pbxsim: pipe"), false;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  ::sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGHUP, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  return true;
}

// The PBX's side of a capture against a server: 0 the replay ended (and,
// with --expect, the server said the same), 1 it differed or failed, 2 the
// capture cannot be replayed.
int RunReplay(const Options& o) {
  if (!CatchSignals()) return 1;
  const Clock clock;
  std::vector<capture::LinkPacket> packets;
  capture::FileInfo info;
  std::string error;
  ReplayPlan plan;
  // The capture is read and planned before the pseudo-terminal is opened, so a file that cannot be
  // replayed ends the run with 2 before any server could connect.
  if (!capture::ReadCaptureFile(o.replay, packets, error, &info) || !MakeReplayPlan(std::move(packets), plan, error))
    return std::fprintf(stderr, "pbxsim: %s: %s\n", o.replay.c_str(), error.c_str()), 2;
  // Counted now because the plan is moved into the replayer below.
  const std::size_t frames = plan.frames.size();
  const std::size_t steps = plan.steps.size();
  PtyPort pty;
  if (!pty.Open(error)) return std::fprintf(stderr, "pbxsim: %s\n", error.c_str()), 1;
  PtySink sink(pty);
  // The server's clock, for its writes of the PBX's: the same fake clock.
  std::unique_ptr<platform::LocalClock> wall = platform::MakeSystemLocalClock();
  ReplayOptions options;
  options.byOrder = o.byOrder;
  options.expect = o.expect;
  // The callback reads `wall` by reference; `wall` is declared before the replayer and so is
  // destroyed after it.
  Replayer replayer(std::move(plan), options, sink, [&wall] { return wall->EpochMs(); });
  // Linked once the replayer stands ready, so a server that finds the link finds the other side
  // prepared.
  if (!o.link.empty() && !pty.Link(o.link, error)) return std::fprintf(stderr, "pbxsim: %s\n", error.c_str()), 1;
  std::fprintf(stderr, "pbxsim: replaying %s (%zu frames of the server, %zu of the PBX's) on %s%s%s\n",
               o.replay.c_str(), frames, steps, pty.SlaveName().c_str(), o.link.empty() ? "" : " linked at ",
               o.link.c_str());

  std::array<std::uint8_t, 4096> buf;
  bool interrupted = false;
  while (!replayer.done()) {
    pollfd fds[3] = {{g_signalPipe[0], POLLIN, 0}, {pty.MasterFd(), POLLIN, 0}, {pty.WatchFd(), POLLIN, 0}};
    const int timeout = static_cast<int>(replayer.NextDeadline(clock.Now()));
    // A signal makes poll fail with EINTR. The revents are then still 0, the round passes without
    // input, and the next poll finds the byte in the pipe.
    if (::poll(fds, 3, timeout) < 0 && errno != EINTR) return std::perror("pbxsim: poll"), 1;
    if (fds[0].revents) {
      interrupted = true;
      break;
    }
    // Closes are reported before the open state is set and before bytes are read, so a server that
    // closed and opened again between two rounds is still seen to have closed.
    if (fds[2].revents & POLLIN) {
      pty.OnWatchReadable();
      replayer.PortClosed(pty.LastCloses(), clock.Now());
    }
    replayer.SetPortOpen(pty.PeerOpen());
    // The replay's time starts as the server opens its port.
    if (!replayer.started() && pty.PeerOpen()) replayer.Start(clock.Now());
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      // Reads until nothing is waiting, so the replayer has all the input there is before Poll
      // looks at what is due.
      for (;;) {
        const long n = pty.Read(buf.data(), buf.size());
        if (n < 0) return std::fprintf(stderr, "pbxsim: reading the pseudo-terminal: %s\n", std::strerror(errno)), 1;
        if (n == 0) break;
        replayer.Feed(buf.data(), static_cast<std::size_t>(n), clock.Now());
      }
    }
    replayer.Poll(clock.Now());
  }
  pty.Unlink();
  // Comes before --update is looked at, so an interrupted replay does not overwrite the capture
  // with half a recording.
  if (interrupted) {
    std::fprintf(stderr, "pbxsim: replay stopped after %zu of %zu frames of the server\n", replayer.framesMatched(),
                 frames);
    return 1;
  }
  std::fputs(replayer.report().c_str(), stdout);
  std::fflush(stdout);
  if (o.update) {
    // The rest of info is what was read from the original capture and is written back with the new
    // packets.
    info.comment = "replayed against a server and written anew by pbxsim --replay --update";
    if (!capture::WriteCaptureFile(o.replay, info, replayer.recording(), error))
      return std::fprintf(stderr, "pbxsim: %s\n", error.c_str()), 1;
    std::fprintf(stderr, "pbxsim: %s written anew (%s)\n", o.replay.c_str(),
                 replayer.differs() ? "the server said something else" : "the server said the same");
    // A difference is what --update expects to write down, so it is no failure here; it counts
    // only under --expect.
    return 0;
  }
  return o.expect && replayer.differs() ? 1 : 0;
}

// Builds the chain from the pseudo-terminal through sink, link, PBX and model to the control
// commands, then serves it all from one poll loop. The later parts hold on to the earlier ones,
// and as locals they are destroyed in reverse order, so keep the order of declaration.
int Run(const Options& o) {
  if (!CatchSignals()) return 1;
  const Clock clock;
  std::string error;
  // The family's defaults come first and the file is parsed over them, so a configuration needs to
  // name just what differs.
  SimConfig config = DefaultSimConfig(o.family);
  if (!o.config.empty()) {
    std::string text;
    if (!ReadTextFile(o.config, text, error) || !ParseSimConfig(text, config, error))
      return std::fprintf(stderr, "pbxsim: %s: %s\n", o.config.c_str(), error.c_str()), 2;
  }
  // --own comes before the configuration: with --own 17 and 20 in the configuration, 17 is used;
  // without --own, 20.
  const std::uint8_t own = o.ownGiven ? o.own : config.own;
  PtyPort pty;
  if (!pty.Open(error)) return std::fprintf(stderr, "pbxsim: %s\n", error.c_str()), 1;

  FileRecord record;
  if (!o.record.empty() && !record.Open(o.record))
    return std::fprintf(stderr, "pbxsim: cannot write %s: %s\n", o.record.c_str(), std::strerror(errno)), 1;

  PtySink sink(pty);
  SimLink link(sink, clock.Now(), o.timing);
  if (!o.record.empty()) link.SetRecord(&record);
  SimPbx pbx(link);
  pbx.SetOwnExtension(own, clock.Now());
  pbx.SetReportOnProbe(o.probeReport);
  SimModel model(pbx, config, clock.Now());
  model.SetHostTime(HostLocalMs(), clock.Now());
  SimControl control(pbx, &model);
  control.SetFileReader(ReadTextFile);
  control.SetStatusExtra([&pty](JsonLine& j) {
    j.Str("pty", pty.SlaveName())
        .Bool("peerOpen", pty.PeerOpen())
        .Num("txDropped", static_cast<long long>(pty.Dropped()))
        .Num("txUnread", static_cast<long long>(pty.Discarded()));
  });
  // Shared by the console and the control connections. The clock is read for each line, so
  // commands that arrive together still get the time at which they run.
  const LineChannel::Executor execute = [&](std::string_view line) { return control.Execute(line, clock.Now()); };

  ControlListener listener;
  // The socket listens before the link is made, so a script that waits for the link can connect at
  // once.
  if (!o.control.empty() && !listener.Listen(o.control, error)) return std::fprintf(stderr, "pbxsim: %s\n", error.c_str()), 1;
  if (!o.link.empty() && !pty.Link(o.link, error)) return std::fprintf(stderr, "pbxsim: %s\n", error.c_str()), 1;
  std::fprintf(stderr, "pbxsim: %s PBX on %s%s%s, own extension %u\n", FamilyName(o.family), pty.SlaveName().c_str(),
               o.link.empty() ? "" : " linked at ", o.link.c_str(), static_cast<unsigned>(own));
  // A PBX that boots reports in on its own: a server that lost the link
  // (this PBX restarted) initializes it again on that report.
  pbx.ReportIn(clock.Now());
  if (!o.scenario.empty()) {
    const std::string reply = control.Play(o.scenario, clock.Now());
    std::fprintf(stderr, "pbxsim: scenario %s: %s\n", o.scenario.c_str(), reply.c_str());
    // rfind from position 0 tests the prefix alone. A scenario that cannot be played ends the
    // program here, before the loop starts.
    if (reply.rfind("ok", 0) != 0) return 2;
  }

  // Held by pointer so that it can be dropped at the end of standard input while the program runs
  // on.
  std::unique_ptr<LineChannel> console = std::make_unique<LineChannel>(STDIN_FILENO, STDOUT_FILENO, false);
  std::vector<std::unique_ptr<ControlClient>> clients;
  std::array<std::uint8_t, 4096> buf;
  int exitCode = 0;

  for (;;) {
    // Fixed places in the poll list. The clients follow in the order of `clients`, so client i is
    // at kFirstClient + i, which is 5 + i.
    enum Slot { kSignal, kMaster, kWatch, kConsole, kListener, kFirstClient };
    std::vector<pollfd> fds(kFirstClient);
    fds[kSignal] = {g_signalPipe[0], POLLIN, 0};
    fds[kMaster] = {pty.MasterFd(), POLLIN, 0};
    fds[kWatch] = {pty.WatchFd(), POLLIN, 0};
    // poll skips an entry whose descriptor is -1. That covers a console that has ended and, in the
    // next entry, a run without --control.
    fds[kConsole] = {console ? console->InFd() : -1, POLLIN, 0};
    fds[kListener] = {listener.Fd(), POLLIN, 0};
    for (const auto& c : clients) fds.push_back({c->fd, POLLIN, 0});

    const Tick t = clock.Now();
    // Sleeps until the nearest of the three is due: waits of 400, 60000 and 1000 ms give 400.
    const int timeout = static_cast<int>(std::min({link.NextDeadline(t), model.NextDeadline(t), control.NextDeadline(t)}));
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
      std::perror("pbxsim: poll");
      exitCode = 1;
      break;
    }
    if (fds[kSignal].revents) break;
    // Opens and closes first, so that a port the server just opened does
    // not lose the bytes written below.
    if (fds[kWatch].revents & POLLIN) {
      // Noted before the watch is read, which may raise it. Any difference means at least one
      // close, even when the port is open again by now.
      const std::uint32_t closes = pty.LastCloses();
      pty.OnWatchReadable();
      // The server closed its port (it stopped, or reopens it after a fault):
      // whatever it sets next is answered in full.
      if (pty.LastCloses() != closes) pbx.ForgetMode("port closed", clock.Now());
    }
    if (fds[kMaster].revents & (POLLIN | POLLHUP | POLLERR)) {
      // Always read, also when silent: the server's writes must never block.
      for (int i = 0; i < 16; ++i) {
        // At most 16 reads of 4096 bytes, 65536 in all, are taken in one round, so a steady stream
        // cannot keep the timers and the control commands waiting.
        const long n = pty.Read(buf.data(), buf.size());
        if (n <= 0) {
          if (n < 0) {
            std::fprintf(stderr, "pbxsim: reading the pseudo-terminal: %s\n", std::strerror(errno));
            exitCode = 1;
          }
          break;
        }
        link.Feed(buf.data(), static_cast<std::size_t>(n), clock.Now());
        // A read that did not fill the buffer has taken what was there, so another would most
        // likely find nothing.
        if (static_cast<std::size_t>(n) < buf.size()) break;
      }
      // The break above leaves just the read loop; this one leaves the main loop for the closing
      // steps.
      if (exitCode != 0) break;
    }
    if (console && (fds[kConsole].revents & (POLLIN | POLLHUP | POLLERR))) {
      // End of standard input is no reason to stop: scripts start us in the
      // background with nothing to say.
      if (!console->ReadAndExecute(execute)) console.reset();
    }
    for (std::size_t i = 0; i < clients.size();) {
      const pollfd& p = fds[kFirstClient + i];
      // Hang-up and error count as input too, so the channel gets to read the end of the
      // connection and the client is removed instead of waking poll again and again.
      if ((p.revents & (POLLIN | POLLHUP | POLLERR)) && !clients[i]->channel.ReadAndExecute(execute)) {
        clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
        // Erased from both lists so that they stay in step, and i is not advanced. When client 1
        // of 0..2 goes, the former client 2 is clients[1] and fds[6], and is looked at next.
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(kFirstClient + i));
        continue;
      }
      ++i;
    }
    // Comes after the clients' loop, because a new client has no entry in this round's fds and the
    // loop would read past their end.
    if (fds[kListener].revents & POLLIN) {
      // One connection a round is enough: while others wait, the listener stays readable and the
      // next poll returns at once. Non-blocking, so a caller that has already gone cannot hold up
      // the loop.
      const int fd = ::accept4(listener.Fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        if (clients.size() >= kMaxControlClients) {
          static const char kFull[] = "error too many control connections\n";
          // The size less one leaves out the string's closing zero.
          [[maybe_unused]] const ssize_t w = ::send(fd, kFull, sizeof kFull - 1, MSG_NOSIGNAL);
          ::close(fd);
        } else {
          clients.push_back(std::make_unique<ControlClient>(fd));
        }
      }
    }
    // Run in each round, whatever woke it. The link is last, after the model and the control
    // commands, which may have given it something to send.
    model.Poll(clock.Now());
    control.Poll(clock.Now());
    link.Poll(clock.Now());
    // Looked at when the round is through, so the line that asked for the end has been executed
    // and answered first.
    if (control.QuitRequested()) break;
  }

  // Written while the link and the record file still exist, as the last entry this function adds
  // to the record.
  link.Note(JsonLine(clock.Now(), "ctl", "exit"));
  clients.clear();
  pty.Unlink();
  return exitCode;
}

}  // namespace
}  // namespace vorn::sim

// ParseOptions and the exit code differ for help: its 1 becomes 0 here, while a usage error stays
// 2. Otherwise a capture file given with --replay decides between the replay and the model.
int main(int argc, char** argv) {
  vorn::sim::Options options;
  const int parsed = vorn::sim::ParseOptions(argc, argv, options);
  if (parsed == 1) return 0;
  if (parsed == 2) return 2;
  return options.replay.empty() ? vorn::sim::Run(options) : vorn::sim::RunReplay(options);
}
