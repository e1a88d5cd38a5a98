#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/serial_device.h"
#include "tests/support/temp_dir.h"

namespace vorn::test {
namespace {

using platform::SerialLineSettings;

// A pseudo-terminal whose slave is mapped as COM1 in a temporary device folder.
class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    // The slave side cannot be opened until it has been granted and unlocked, so both steps come
    // before its name is handed out.
    ASSERT_EQ(::unlockpt(master), 0);
    const char* slave = ::ptsname(master);
    ASSERT_NE(slave, nullptr);
    ASSERT_EQ(::symlink(slave, dir.File("COM1").c_str()), 0);
  }
  void TearDown() override {
    if (master >= 0) ::close(master);
  }

  // Waits up to 2000 ms for each piece and returns what it has on a timeout or error. It may
  // return more than n bytes, so surplus data shows up in the caller's comparison.
  std::vector<std::uint8_t> ReadMaster(std::size_t n) {
    std::vector<std::uint8_t> out;
    while (out.size() < n) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) break;
      std::uint8_t buf[256];
      const ssize_t got = ::read(master, buf, sizeof buf);
      if (got <= 0) break;
      out.insert(out.end(), buf, buf + got);
    }
    return out;
  }

  // The device's reads return 0 at once when nothing is there, so this sleeps a millisecond
  // between empty reads and gives up after two seconds. A negative result is passed on as the
  // error.
  int ReadDevice(platform::SerialDevice& d, std::vector<std::uint8_t>& out, std::size_t n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (out.size() < n && std::chrono::steady_clock::now() < until) {
      std::uint8_t buf[64];
      const int got = d.Read(buf, sizeof buf);
      if (got < 0) return got;
      out.insert(out.end(), buf, buf + got);
      if (got == 0) ::usleep(1000);
    }
    return static_cast<int>(out.size());
  }

  TempDir dir;
  // Built from dir.path(), so dir has to be declared before it.
  ScopedEnv devdir{"VORN_DEVDIR", dir.path()};
  int master = -1;
};

// Returns the first error code and skips the remaining steps; 0 means that all four succeeded.
int Configure(platform::SerialDevice& d, const SerialLineSettings& s) {
  if (int e = d.SetupQueues(4096, 4096)) return e;
  if (int e = d.SetState(s)) return e;
  if (int e = d.SetReceiveEventMask()) return e;
  return d.SetReadsReturnAtOnce();
}

TEST_F(PtyTest, OpensExclusively) {
  auto a = platform::MakePosixSerialDevice();
  auto b = platform::MakePosixSerialDevice();
  ASSERT_EQ(a->Open("COM1"), 0);
  EXPECT_TRUE(a->IsOpen());
  EXPECT_GE(a->Handle(), 0);
  EXPECT_NE(b->Open("COM1"), 0);
  EXPECT_FALSE(b->IsOpen());
  EXPECT_NE(b->LastError(), 0);
  EXPECT_EQ(a->Close(), 0);
  // Closed and reopened as the link does it, many times over.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(b->Open("COM1"), 0) << i;
    EXPECT_EQ(b->Close(), 0);
  }
  EXPECT_NE(a->Open("NOPORT"), 0);  // maps to nothing (COMn could reach a real /dev/ttyS*)
  EXPECT_NE(a->Open("../COM1"), 0);
  // A link in the device folder that leads nowhere is that port, gone: it
  // opens nothing, and the name never falls through to a system port.
  ASSERT_EQ(::symlink(dir.File("nothing-here").c_str(), dir.File("COM2").c_str()), 0);
  EXPECT_EQ(a->Open("COM2"), ENOENT);
  EXPECT_FALSE(a->IsOpen());
}

TEST_F(PtyTest, NoParityLineSettingsApplyAndReadsReturnAtOnce) {
  auto d = platform::MakePosixSerialDevice();
  ASSERT_EQ(d->Open("COM1"), 0);
  SerialLineSettings s;
  s.baudRate = 19200;
  s.parity = SerialLineSettings::kNone;
  ASSERT_EQ(Configure(*d, s), 0);
  SerialLineSettings now;
  // Read back into a fresh structure, so the values come from the port and not from the settings
  // passed in.
  ASSERT_EQ(d->GetState(now), 0);
  EXPECT_EQ(now.baudRate, 19200u);
  EXPECT_EQ(now.parity, SerialLineSettings::kNone);
  EXPECT_EQ(now.byteSize, 8);
  EXPECT_FALSE(now.xonXoff);
  EXPECT_EQ(d->ClearErrors(), 0u);

  std::uint8_t buf[16];
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(d->Read(buf, sizeof buf), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));

  // Binary in both directions: no line-end, flow-control or echo processing.
  const std::vector<std::uint8_t> bytes = {0x7E, 0x00, 0xFF, 0x0D, 0x0A, 0x11, 0x13, 0x03, 0x7F, 0xFE};
  // The sample holds bytes that a terminal would normally act on: carriage return and line feed,
  // 0x11 and 0x13 for flow control, 0x03 for interrupt and 0x7F for erase.
  ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  std::vector<std::uint8_t> got;
  ReadDevice(*d, got, bytes.size());
  EXPECT_EQ(got, bytes);
  EXPECT_EQ(d->Write(bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
  // A terminal echoes its input towards the master, so with echo left on, extra bytes would turn
  // up here.
  EXPECT_EQ(ReadMaster(bytes.size()), bytes);
  EXPECT_EQ(d->Read(buf, sizeof buf), 0);  // nothing echoed back
}

// The far side stops reading: writes take what fits and then nothing, at
// once, never waiting; the descriptor polls writable once the far side has
// read. (Whether it polls writable while full is the kernel's business: the
// terminal layer moves bytes on behind the writer's back.)
TEST_F(PtyTest, WritesNeverWaitForAFarSideThatStoppedReading) {
  auto d = platform::MakePosixSerialDevice();
  ASSERT_EQ(d->Open("COM1"), 0);
  ASSERT_EQ(Configure(*d, SerialLineSettings{}), 0);
  const std::vector<std::uint8_t> block(4096, 0x5A);
  std::size_t taken = 0;
  int lastTaken = -1;
  const auto start = std::chrono::steady_clock::now();
  // Ends at the first write that takes nothing, or after 64 blocks (262144 bytes). Starting
  // lastTaken at -1 lets the loop begin.
  for (int i = 0; i < 64 && lastTaken != 0; ++i) {
    lastTaken = d->Write(block.data(), static_cast<int>(block.size()));
    ASSERT_GE(lastTaken, 0);
    taken += static_cast<std::size_t>(lastTaken);
  }
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(lastTaken, 0);  // full: nothing taken, and no failure
  EXPECT_LT(taken, 64u * block.size());
  EXPECT_LT(took, std::chrono::milliseconds(500));
  // Each byte reported as taken must come out at the far side; reading them also makes the room
  // that the next write needs.
  EXPECT_EQ(ReadMaster(taken).size(), taken);
  pollfd p{static_cast<int>(d->Descriptor()), POLLOUT, 0};
  EXPECT_EQ(::poll(&p, 1, 2000), 1);
  EXPECT_GT(d->Write(block.data(), 16), 0);
}

TEST_F(PtyTest, SpeedWithoutATermiosConstant) {
  auto d = platform::MakePosixSerialDevice();
  ASSERT_EQ(d->Open("COM1"), 0);
  SerialLineSettings s;
  // The usual constants go from 9600 straight to 19200. Reading back exactly 14400 shows that the
  // speed was not rounded to a neighbour.
  s.baudRate = 14400;
  ASSERT_EQ(Configure(*d, s), 0);
  SerialLineSettings now;
  ASSERT_EQ(d->GetState(now), 0);
  EXPECT_EQ(now.baudRate, 14400u);
}

// A refused open names what to do, and never advises joining root's group.
TEST(SerialOpenAdvice, PermissionDeniedNamesTheDevicesGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "setting a file's group takes root";
  TempDir dir;
  ScopedEnv devdir{"VORN_DEVDIR", dir.path()};
  const std::string device = dir.File("ttyS9");
  // An ordinary file stands in for the device, as just its path and group matter here.
  ASSERT_EQ(::close(::open(device.c_str(), O_CREAT | O_WRONLY, 0660)), 0);
  ASSERT_EQ(::symlink(device.c_str(), dir.File("COM1").c_str()), 0);
  auto d = platform::MakePosixSerialDevice();
  const struct {
    // Group 20 is expected to carry the name dialout, so the first case depends on the machine's
    // group database.
    gid_t group;
    const char* advice;
  } cases[] = {
      {20, "(add the user to the group dialout; it takes effect at the next log-in or service start)"},
      {0, "(the device's group is root: give it the group dialout with a udev rule"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(::chown(device.c_str(), 0, c.group), 0);
    // The error code is passed in, because root would not be refused by the file's mode. The group
    // changes between the cases, so it has to be looked up at each call.
    const std::string text = d->DescribeOpenFailure("COM1", EACCES);
    EXPECT_NE(text.find("COM1 \u2192 " + device + ": Permission denied"), std::string::npos) << text;
    EXPECT_NE(text.find(c.advice), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace vorn::test
