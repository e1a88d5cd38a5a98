// vornclient: a command-line application of the server, for technicians and
// application developers. It logs on, prints the snapshot and every message
// that follows as readable lines (or JSON lines), and sends commands given on
// its command line or typed on standard input.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <QCommandLineParser>
#include <QDateTime>
#include <QStringList>

#include "tools/client_commands.h"
#include "tools/client_session.h"
#include "tools/codes_dump.h"
#include "tools/json_writer.h"
#include "tools/message_decoder.h"
#include "tools/status_summary.h"

namespace {

using vorn::client::ClientSession;

// Scripts rely on these numbers and the usage text lists them, so a change has to be made in both
// places.
constexpr int kExitOk = 0;
constexpr int kExitConnection = 1;
constexpr int kExitUsage = 2;
constexpr int kExitLogOnRefused = 3;
constexpr int kExitCommandFailed = 4;
constexpr int kExitNotLoggedOn = 5;

struct Options {
  std::optional<std::string> host;
  int port = 2000;
  int statusPort = 2080;
  std::string passwordFile;
  bool noLogOn = false;
  bool json = false;
  bool follow = false;
  std::uint32_t lingerMs = 500;
  // Held in milliseconds although the option takes seconds: the default of 30 is 30000 here.
  std::uint32_t logonTimeoutMs = 30000;
  std::vector<std::string> commands;
};

void Usage(FILE* out) {
  std::fprintf(out,
               "usage: vornclient [options] [command ...]\n"
               "\n"
               "Connects to the server, logs on, prints the snapshot and every message that\n"
               "follows. Commands given after the options are sent in order (separate several\n"
               "with ';'), then the client prints what comes for --wait ms and ends. Without\n"
               "commands it reads them from standard input, one a line, until its end.\n"
               "\n"
               "Options:\n"
               "  --host HOST           server address (default 127.0.0.1)\n"
               "  --port PORT           server TCP port (default 2000)\n"
               "  --password-file FILE  read the access password from the file's first line;\n"
               "                        otherwise from $VORN_PASSWORD, otherwise asked on the\n"
               "                        terminal (never on the command line)\n"
               "  --no-logon            do not log on (queries and commands are then ignored)\n"
               "  --json                one JSON object a line instead of text\n"
               "  --follow              after the commands, go on printing until interrupted\n"
               "  --wait MS             after the last command, print for MS more (default 500)\n"
               "  --logon-timeout S     retry the log-on while the PBX tables load, up to S\n"
               "                        seconds (default 30)\n"
               "  --help                this text\n"
               "  --version             the client's version\n"
               "  --dump-codes          print every list of the protocol's codes as JSON, a row\n"
               "                        a line, and end (given alone)\n"
               "\n"
               "Exit codes: 0 done; 1 connection failed, lost or closed by the server;\n"
               "2 usage; 3 log-on refused; 4 a command not understood or not sent;\n"
               "5 not logged on for want of a password (without --no-logon).\n"
               "\n");
  std::fputs(vorn::client::CommandHelp().c_str(), out);
  std::fputs("\n"
             "vornclient [--host HOST] [--status-port PORT] [--json] status\n"
             "  asks the server's status page ([Estado] Porta, default 2080) how it stands and\n"
             "  prints a short summary (--json: the status document as it came); no log-on.\n",
             out);
}

// The text has to be a number up to its very end: '20x' stops at the x and is refused. errno
// catches a value too large for long, and both bounds belong to the range. On failure `out` keeps
// its old value.
bool ParseInt(const std::string& s, long lo, long hi, long& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (errno || *end || v < lo || v > hi) return false;
  out = v;
  return true;
}

// Hands back the exit code, so that a caller can report and leave in one statement. The lambdas in
// ParseOptions use it for the message alone.
int UsageError(const std::string& text) {
  std::fprintf(stderr, "vornclient: %s\nTry 'vornclient --help' for the options.\n", text.c_str());
  return kExitUsage;
}

// Returns the exit code to end with, or -1 to go on.
int ParseOptions(int argc, char** argv, Options& o) {
  // Taken before the parser sees the words, and only when it is the sole argument. The parser is
  // not told of this option, so beside other options it ends as a usage error.
  if (argc == 2 && std::strcmp(argv[1], "--dump-codes") == 0) return vorn::client::PrintCodes(stdout);
  QStringList args;
  // argv[0] goes in too, because the parser skips the first word as the program's name.
  for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  QCommandLineParser parser;
  // Commands come after the options and may hold words that look like
  // options (raw bytes, negative numbers): from the first one on, every
  // word is part of the commands.
  parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
  const QCommandLineOption help({"h", "help"}, "");
  const QCommandLineOption version({"v", "version"}, "");
  const QCommandLineOption host("host", "", "HOST");
  const QCommandLineOption port("port", "", "PORT");
  const QCommandLineOption statusPort("status-port", "", "PORT");
  const QCommandLineOption passwordFile("password-file", "", "FILE");
  const QCommandLineOption noLogOn("no-logon", "");
  const QCommandLineOption json("json", "");
  const QCommandLineOption follow("follow", "");
  const QCommandLineOption wait("wait", "", "MS");
  const QCommandLineOption logonTimeout("logon-timeout", "", "S");
  parser.addOptions({help, version, host, port, statusPort, passwordFile, noLogOn, json, follow, wait, logonTimeout});
  // parse() hands errors back where process() would end the program itself, so a bad option leaves
  // with this program's own usage code.
  if (!parser.parse(args)) return UsageError(parser.errorText().toStdString());
  if (parser.isSet(help)) {
    Usage(stdout);
    return kExitOk;
  }
  if (parser.isSet(version)) {
    std::printf("vornclient %s\n", VORN_VERSION);
    return kExitOk;
  }
  // A value that is the next option means the value was left out.
  auto value = [&](const QCommandLineOption& option, std::string& out) {
    out = parser.value(option).toStdString();
    // Only a double dash is refused: '-5' passes here, so that `number` can answer it with the
    // allowed range.
    if (out.empty() || out.rfind("--", 0) == 0) {
      UsageError("--" + option.names().first().toStdString() + " needs a value");
      return false;
    }
    return true;
  };
  // Both ways to fail have printed their message by the time this returns false, so callers just
  // return kExitUsage.
  auto number = [&](const QCommandLineOption& option, long lo, long hi, long& out) {
    std::string text;
    if (!value(option, text)) return false;
    if (ParseInt(text, lo, hi, out)) return true;
    UsageError("--" + option.names().first().toStdString() + " takes a whole number from " + std::to_string(lo) +
               " to " + std::to_string(hi) + ", not '" + text + "'");
    return false;
  };
  long v = 0;
  std::string text;
  if (parser.isSet(host)) {
    if (!value(host, text)) return kExitUsage;
    o.host = text;
  }
  if (parser.isSet(port)) {
    if (!number(port, 1, 65535, v)) return kExitUsage;
    o.port = static_cast<int>(v);
  }
  if (parser.isSet(statusPort)) {
    if (!number(statusPort, 1, 65535, v)) return kExitUsage;
    o.statusPort = static_cast<int>(v);
  }
  if (parser.isSet(passwordFile)) {
    if (!value(passwordFile, o.passwordFile)) return kExitUsage;
  }
  o.noLogOn = parser.isSet(noLogOn);
  o.json = parser.isSet(json);
  o.follow = parser.isSet(follow);
  if (parser.isSet(wait)) {
    if (!number(wait, 0, 3600000, v)) return kExitUsage;
    o.lingerMs = static_cast<std::uint32_t>(v);
  }
  if (parser.isSet(logonTimeout)) {
    if (!number(logonTimeout, 0, 86400, v)) return kExitUsage;
    // The upper limit of 86400 s gives 86400000 ms, which still fits 32 bits.
    o.logonTimeoutMs = static_cast<std::uint32_t>(v) * 1000u;
  }
  // The remaining words are commands, separated by ';', alone or inside a
  // word ("query own;", "'query own; dial 0800'").
  std::string current;
  // Closes the command gathered so far. An empty one is dropped, so 'query own;;' or a ';' at the
  // end adds nothing.
  auto end = [&] {
    if (!current.empty()) o.commands.push_back(current);
    current.clear();
  };
  for (const QString& word : parser.positionalArguments()) {
    const std::string w = word.toStdString();
    std::size_t from = 0;
    for (;;) {
      // For the word 'query own; dial 0800' the ';' is at 9: the first turn takes 9 characters and
      // closes 'query own', the second starts at 10 and gathers 'dial 0800'. With no ';' left the
      // position is npos, the count stays huge, and substr takes the rest. `current` lives across
      // words, so a command may span several of them.
      const std::size_t semicolon = w.find(';', from);
      for (const std::string& part : vorn::client::SplitWords(w.substr(from, semicolon - from)))
        current += (current.empty() ? "" : " ") + part;
      if (semicolon == std::string::npos) break;
      end();
      from = semicolon + 1;
    }
  }
  // The last command needs no ';' behind it.
  end();
  return -1;
}

// The password is a secret: it comes from a file, the environment or the
// terminal, with echo off, and is never printed.
std::optional<std::string> ReadPassword(const Options& o) {
  // A password file that was named decides alone: when it cannot be read the result is nullopt,
  // without falling back to the environment or the terminal.
  if (!o.passwordFile.empty()) {
    errno = 0;
    std::ifstream in(o.passwordFile);
    std::string line;
    if (!in || !std::getline(in, line)) {
      // errno names what failed (a missing file, a folder); a file without
      // a line leaves it at 0.
      const int failed = errno;
      const std::string why = failed ? std::strerror(failed) : "it is empty";
      std::fprintf(stderr, "vornclient: cannot read the password file %s: %s\n", o.passwordFile.c_str(), why.c_str());
      return std::nullopt;
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // A blank first line still counts as a password, an empty one; nullopt is kept for having none
    // at all.
    return line;
  }
  // A variable that is set but empty counts as given too, and the terminal is then not asked.
  if (const char* env = std::getenv("VORN_PASSWORD")) return std::string(env);
  // The terminal is opened by name because standard input may be a pipe that carries the commands.
  const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) return std::nullopt;
  termios old{};
  const bool isTerminal = ::tcgetattr(tty, &old) == 0;
  if (isTerminal) {
    // Only ECHO is cleared, and in a copy, so that `old` can be put back unchanged after the
    // reading. TCSAFLUSH also discards keys typed before the switch.
    termios quiet = old;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    ::tcsetattr(tty, TCSAFLUSH, &quiet);
    static const char kPrompt[] = "Password: ";
    (void)!::write(tty, kPrompt, sizeof kPrompt - 1);
  }
  std::string line;
  // The line mode of the terminal is left as it was. End of input or a failed read ends the
  // password as Enter does, with what was typed so far.
  char c;
  while (isTerminal && ::read(tty, &c, 1) == 1 && c != '\n') line += c;
  if (isTerminal) {
    ::tcsetattr(tty, TCSAFLUSH, &old);
    (void)!::write(tty, "\n", 1);
  }
  ::close(tty);
  if (!isTerminal) return std::nullopt;
  return line;
}

// Where the server is. A server can be found by the UDP locator on the
// application port + 1 once it answers one; until then the address is the
// one given, or this machine.
std::string FindServer(const Options& o) { return o.host.value_or("127.0.0.1"); }

// The connected socket, or -1 with `why` saying what failed. Every address
// the name has is tried in turn.
int Connect(const std::string& host, int port, std::string& why) {
  addrinfo hints{};
  // Only IPv4 addresses are looked up, so a name that has none but IPv6 addresses counts as not
  // found.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int lookup = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (lookup != 0 || !found) {
    // EAI_SYSTEM says that the reason is in errno; the other lookup codes have texts of their own.
    why = std::string("cannot find the host: ") + (lookup == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(lookup));
    return -1;
  }
  int fd = -1;
  // Stops at the first address that connects. `why` may then still hold the failure of an earlier
  // address, so it means something only when -1 is returned.
  for (const addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
    if (fd < 0) why = std::strerror(errno);
  }
  ::freeaddrinfo(found);
  if (fd < 0) return -1;
  // Commands are small frames; none should wait for the next.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// A steady clock, so that setting the system time moves no deadline. The values are good for
// differences only; the time shown in JSON lines comes from Stamped.
std::uint64_t NowMs() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// send may take only a part, so `done` moves on by what it took until nothing is left, and a
// signal merely repeats the call. MSG_NOSIGNAL turns a closed connection into an error return
// instead of a SIGPIPE that would end the process. An empty vector is a success without any call,
// as when the session has nothing to send.
bool WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A JSON line gets the wall-clock time it was printed at ("time", UTC, ISO
// 8601 with milliseconds) as its first key; the others keep their order.
std::string Stamped(const std::string& line) {
  const std::string now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
  return vorn::client::JsonObject::FromText(line).AddFirst("time", now).str();
}

// GET `path` from the status page at host:port; the body of a 200, or
// nullopt with `why`. The page answers at once: 5 s is plenty.
std::optional<std::string> HttpGet(const std::string& host, int port, const std::string& path, std::string& why) {
  const int fd = Connect(host, port, why);
  if (fd < 0) return std::nullopt;
  // With HTTP/1.0 and no request to keep the connection, the server closes it after the answer.
  // The end of the stream is thus the end of the body, and no length header has to be read.
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + host + "\r\nAccept: application/json\r\n\r\n";
  std::string answer;
  bool ok = WriteAll(fd, std::vector<std::uint8_t>(request.begin(), request.end()));
  // One deadline for the whole answer, not one for each read: when the first bytes come after 3 s,
  // the next poll waits 2 s at most.
  const std::uint64_t end = NowMs() + 5000;
  while (ok) {
    const std::uint64_t now = NowMs();
    pollfd p{fd, POLLIN, 0};
    if (now >= end || ::poll(&p, 1, static_cast<int>(end - now)) <= 0) {
      why = "no answer within 5 s";
      ok = false;
      break;
    }
    char buf[16384];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::strerror(errno);
      ok = false;
    }
    // Zero is the server closing, the normal end of the answer, with `ok` still true; an error has
    // cleared it just above.
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  const std::size_t headEnd = answer.find("\r\n\r\n");
  const std::size_t lineEnd = answer.find("\r\n");
  // rfind from position 0 is a test for the prefix. An answer cut off before its blank line is
  // refused here as well. Once headEnd is found lineEnd is valid too, since the blank line itself
  // holds a line end.
  if (headEnd == std::string::npos || answer.rfind("HTTP/1.", 0) != 0) {
    why = "the answer is no HTTP";
    return std::nullopt;
  }
  const std::string statusLine = answer.substr(0, lineEnd);
  if (statusLine.find(" 200 ") == std::string::npos) {
    // 'HTTP/1.1 404 Not Found' is reported as '404 Not Found'. A line without a space is shown
    // whole, because npos + 1 is 0.
    why = "the server answered " + statusLine.substr(statusLine.find(' ') + 1);
    return std::nullopt;
  }
  return answer.substr(headEnd + 4);
}

// Standard output gets nothing but the document or its summary. Failures go to standard error and
// end with the connection code, also when the page answered but its document could not be summed
// up.
int RunStatus(const Options& o) {
  const std::string host = FindServer(o);
  std::string why;
  const std::optional<std::string> body = HttpGet(host, o.statusPort, "/status.json", why);
  if (!body) {
    std::fprintf(stderr, "vornclient: cannot read the status of %s:%d: %s\n", vorn::client::Printable(host).c_str(),
                 o.statusPort, why.c_str());
    return kExitConnection;
  }
  if (o.json) {
    std::fputs(body->c_str(), stdout);
    if (body->empty() || body->back() != '\n') std::fputc('\n', stdout);
    return kExitOk;
  }
  const std::string summary = vorn::client::StatusSummary(*body, why);
  if (summary.empty()) {
    std::fprintf(stderr, "vornclient: %s:%d: %s\n", vorn::client::Printable(host).c_str(), o.statusPort, why.c_str());
    return kExitConnection;
  }
  std::fputs(summary.c_str(), stdout);
  return kExitOk;
}

}  // namespace

// What can be refused locally (options, commands, the password file) is settled before the socket
// is opened. After that one loop carries bytes between the server, standard input and the session.
// The session never gets the socket: it is handed what arrived and the current time, and gives
// back bytes to send, its next deadline and its state.
int main(int argc, char** argv) {
  Options o;
  // Going on is -1, so the 0 that follows --help or --version ends the program here as well.
  if (const int code = ParseOptions(argc, argv, o); code >= 0) return code;
  // Not an application of the server: the status page is asked instead.
  if (o.commands.size() == 1 && o.commands.front() == "status") return RunStatus(o);
  // A command that can never be sent is told before anything else happens:
  // no connection, no log-on, no snapshot first.
  for (const std::string& c : o.commands) {
    const vorn::client::Command checked = vorn::client::CheckCommand(vorn::client::SplitWords(c));
    if (checked.kind != vorn::client::Command::Kind::kError) continue;
    std::fprintf(stderr, "vornclient: %s: %s\n", vorn::client::Printable(c).c_str(), checked.error.c_str());
    return kExitCommandFailed;
  }

  ClientSession::Options so;
  so.json = o.json;
  so.logonTimeoutMs = o.logonTimeoutMs;
  so.logOn = !o.noLogOn;
  if (so.logOn) {
    const std::optional<std::string> password = ReadPassword(o);
    // An unreadable password file ends the run, its message already printed. Having no source at
    // all only drops the log-on: the client still connects and prints what comes, and finished()
    // reports it at the end.
    if (!password) {
      if (!o.passwordFile.empty()) return kExitUsage;
      std::fprintf(stderr, "vornclient: no password (--password-file, $VORN_PASSWORD or a terminal): not logging on\n");
      so.logOn = false;
    } else {
      so.password = *password;
    }
  }

  const std::string host = FindServer(o);
  std::string why;
  const int fd = Connect(host, o.port, why);
  if (fd < 0) {
    std::fprintf(stderr, "vornclient: cannot connect to %s:%d: %s\n", vorn::client::Printable(host).c_str(), o.port,
                 why.c_str());
    return kExitConnection;
  }

  // JSON lines are one stream for scripts, errors among them; in text,
  // errors go where errors go.
  auto printer = [json = o.json](FILE* out) {
    return [json, out](const std::string& line) {
      std::fputs((json ? Stamped(line) : line).c_str(), out);
      if (line.empty() || line.back() != '\n') std::fputc('\n', out);
      std::fflush(out);
    };
  };
  ClientSession session(so, printer(stdout), o.json ? ClientSession::Print() : ClientSession::Print(printer(stderr)));
  const bool wantedLogOn = !o.noLogOn;
  // How a session that ran its course ends, for scripts.
  auto finished = [&]() {
    // A failed command outranks a missing log-on, so code 4 is returned when both hold.
    // wantedLogOn keeps what the user asked for, as so.logOn was cleared when no password was
    // found.
    if (session.commandErrors() > 0) return kExitCommandFailed;
    if (wantedLogOn && !so.logOn) return kExitNotLoggedOn;
    return kExitOk;
  };
  if (o.json) {
    std::printf("%s\n",
                Stamped(vorn::client::JsonObject().Add("event", "connected").Add("host", host).Add("port", o.port).str())
                    .c_str());
  } else {
    std::printf("connected to %s:%d\n", vorn::client::Printable(host).c_str(), o.port);
  }
  std::fflush(stdout);

  // Commands on the command line shut out standard input: inputDone then starts as true and the
  // loop never polls it.
  const bool readStdin = o.commands.empty();
  bool inputDone = !readStdin;
  std::string pending;  // a command line still being typed
  // Nothing goes out yet at this point: what Start and Submit produce is fetched by TakeOutgoing
  // at the top of the loop.
  session.Start(NowMs());
  for (const std::string& c : o.commands) session.Submit(c, NowMs());

  // Set once, on the first turn where the input is over and the session idle. Messages that arrive
  // later do not move it.
  std::optional<std::uint64_t> lingerEnd;
  for (;;) {
    // Sending comes first in each turn, so that bytes produced by the previous turn's Received,
    // Submit or Tick do not sit waiting while poll sleeps.
    if (!WriteAll(fd, session.TakeOutgoing())) {
      std::fprintf(stderr, "vornclient: the connection failed\n");
      return kExitConnection;
    }
    if (session.Failed()) return kExitLogOnRefused;
    const std::uint64_t now = NowMs();
    const bool quit = session.QuitRequested();
    // A quit skips the linger time but still waits until the session is idle.
    if (quit && session.Idle()) return finished();
    if (inputDone && !o.follow && session.Idle()) {
      // With the default of 500, going idle at 10000 sets the end to 10500; with --wait 0 the next
      // test ends the loop in this same turn.
      if (!lingerEnd) lingerEnd = now + o.lingerMs;
      if (now >= *lingerEnd) return finished();
    }
    std::optional<std::uint64_t> deadline = session.NextDeadline();
    // poll has to wake for whichever comes first, the session's deadline or the end of the
    // lingering.
    if (lingerEnd && (!deadline || *lingerEnd < *deadline)) deadline = lingerEnd;
    int timeout = -1;
    // A deadline 200 ms away gives 200 and one already past gives 0. One hours away is cut to
    // 60000, which also keeps the value within int; the loop then simply works out the rest again.
    // Without a deadline -1 waits without limit.
    if (deadline) timeout = static_cast<int>(*deadline > now ? std::min<std::uint64_t>(*deadline - now, 60000) : 0);

    pollfd fds[2] = {{fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    // Standard input leaves the set once it has ended: at its end it stays readable, and poll
    // would return at once over and over.
    const nfds_t count = inputDone || quit ? 1 : 2;
    const int ready = ::poll(fds, count, timeout);
    // A signal is no failure: `ready` is then -1, both reads below are passed over, and the turn
    // ends with Tick.
    if (ready < 0 && errno != EINTR) {
      std::fprintf(stderr, "vornclient: waiting for the server failed: %s\n", std::strerror(errno));
      return kExitConnection;
    }
    if (ready > 0 && fds[0].revents) {
      std::uint8_t buf[4096];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        if (n < 0) std::fprintf(stderr, "vornclient: the connection failed: %s\n", std::strerror(errno));
        // The empty call tells the session of the end before the closing line is printed, so
        // whatever it prints on that comes first.
        session.Received(nullptr, 0, NowMs());
        if (o.json)
          std::printf("%s\n", Stamped(vorn::client::JsonObject().Add("event", "closed").str()).c_str());
        else
          std::printf("connection closed by the server\n");
        std::fflush(stdout);
        // A server that ends the session is never what a script asked for.
        return kExitConnection;
      }
      session.Received(buf, static_cast<std::size_t>(n), NowMs());
    }
    // Any event counts, not just POLLIN: a pipe whose writer has gone may report only a hang-up,
    // and the read then returns 0.
    if (count > 1 && ready > 0 && fds[1].revents) {
      char buf[4096];
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) {
        inputDone = true;
        // The last line may lack its line end and is still a command.
        if (!pending.empty()) session.Submit(pending, NowMs());
        pending.clear();
      } else {
        pending.append(buf, static_cast<std::size_t>(n));
        // A read may bring several lines or a part of one: of 'query own', a line end and 'di',
        // the first is submitted and 'di' stays in `pending` for the next read.
        std::size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
          const std::string line = pending.substr(0, nl);
          pending.erase(0, nl + 1);
          session.Submit(line, NowMs());
        }
      }
    }
    // Runs on every turn that gets this far, after a timeout as well as after input, so the
    // session can act on the deadline that woke poll.
    session.Tick(NowMs());
  }
}
