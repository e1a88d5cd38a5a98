#include "platform/log.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/signal_bridge.h"
#include "platform/sim_event_loop.h"
#include "tests/support/temp_dir.h"

namespace vorn::platform {
namespace {

TEST(LogLine, TerminalAndJournalForms) {
  struct Case {
    LogPriority priority;
    const char* text;
    bool journal;
    const char* line;
  } cases[] = {
      {LogPriority::kError, "cannot open serial port COM1", false, "vorn53: cannot open serial port COM1"},
      {LogPriority::kError, "cannot open serial port COM1", true, "<3>cannot open serial port COM1"},
      {LogPriority::kWarning, "x", true, "<4>x"},
      {LogPriority::kNotice, "stopped", true, "<5>stopped"},
      {LogPriority::kInfo, "application connected", true, "<6>application connected"},
      // A name from outside with a line end in it cannot start a line of
      // its own (and forge a priority).
      {LogPriority::kInfo, "COM1\n<3>forged", true, "<6>COM1\\x0A<3>forged"},
      {LogPriority::kInfo, "a\rb\tc\x7f", false, "vorn53: a\\x0Db\\x09c\\x7F"},
      {LogPriority::kNotice, "PC não atendendo fila", false, "vorn53: PC não atendendo fila"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatLogLine(c.priority, "vorn53", c.text, c.journal), c.line) << c.text;
  }
}

TEST(LogLine, TheJournalIsKnownByTheDeviceAndInodeOfTheStream) {
  test::TempDir dir;
  const int fd = ::open(dir.File("stream").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  const std::string mine = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  const std::string other = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1);
  EXPECT_TRUE(IsJournalStream(fd, mine.c_str()));
  // Inherited from a parent whose stderr went to the journal, while ours
  // goes elsewhere: not the journal.
  EXPECT_FALSE(IsJournalStream(fd, other.c_str()));
  EXPECT_FALSE(IsJournalStream(fd, nullptr));
  EXPECT_FALSE(IsJournalStream(fd, ""));
  EXPECT_FALSE(IsJournalStream(fd, "garbage"));
  ::close(fd);
}

TEST(LogLine, TheSinkGetsOneLinePerEvent) {
  std::vector<std::string> lines;
  SetLogSink([&](LogPriority, const std::string& text) { lines.push_back(text); });
  LogNotice("one\ntwo");
  LogError("three");
  SetLogSink(nullptr);
  EXPECT_EQ(lines, (std::vector<std::string>{"one\\x0Atwo", "three"}));
}

// Standard error is a pipe nobody reads: a line is lost rather than waited
// for, and the next one that goes out says so.
TEST(LogLine, AFullStandardErrorNeverStopsTheCaller) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  // Fill the pipe to the brim, then make its writing end blocking again, as
  // a supervisor's pipe is.
  ::fcntl(pipeFds[1], F_SETFL, O_NONBLOCK);
  const std::string block(4096, 'x');
  while (::write(pipeFds[1], block.data(), block.size()) > 0) {
  }
  ::fcntl(pipeFds[1], F_SETFL, 0);
  const int savedStderr = ::dup(STDERR_FILENO);
  ::dup2(pipeFds[1], STDERR_FILENO);
  SetLogProgramName("vorn53");
  LogInfo("lost while nobody reads");
  LogInfo("lost as well");
  // Drain what was there, then log again.
  ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
  char buf[4096];
  while (::read(pipeFds[0], buf, sizeof buf) > 0) {
  }
  LogInfo("heard again");
  std::string got;
  ssize_t n;
  while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  ::dup2(savedStderr, STDERR_FILENO);
  ::close(savedStderr);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  EXPECT_EQ(got, "vorn53: 2 log lines lost: standard error was not read\nvorn53: heard again\n");
}

TEST(SignalBridgeTest, AClosedTerminalIsDeliveredLikeAStop) {
  SimEventLoop loop;
  std::vector<int> got;
  {
    SignalBridge bridge(loop, [&](int sig) { got.push_back(sig); });
    ::raise(SIGHUP);
    ::raise(SIGTERM);
    ASSERT_TRUE(loop.RunUntil([&] { return got.size() == 2; }, 1000));
  }
  EXPECT_EQ(got, (std::vector<int>{SIGHUP, SIGTERM}));
  // Back to the defaults once the bridge is gone.
  struct sigaction sa {};
  sigaction(SIGHUP, nullptr, &sa);
  EXPECT_EQ(sa.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace vorn::platform
