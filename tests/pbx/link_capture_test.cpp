// The server's capture of its PBX link, on simulated time: what the port
// read and wrote, cut into packets, with the link's events, timed by the
// loop's ticks on the clock's wall time; the settings that name it; a disk
// that fails or falls behind never holds the link.
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <mutex>
#include <thread>

#include "capture/pcapng.h"
#include "platform/log.h"
#include "tests/pbx/link_fixture.h"

namespace vorn::test {
namespace {

using capture::Direction;
using capture::Event;
using capture::Kind;
using capture::LinkPacket;

// Collects log lines, names the port and fixes the date, so that the packet comments and times in
// the capture can be predicted.
class LinkCaptureTest : public LinkFixture {
 protected:
  LinkCaptureTest() {
    platform::SetLogSink([this](platform::LogPriority, const std::string& text) {
      // Lines may arrive from a thread other than the test's, so the list is touched only under
      // the lock.
      std::lock_guard lock(logMu);
      log.push_back(text);
    });
    Ini(key::kSerial, key::kPorta, "COM1");
    clock.now.year = 2026;
    clock.now.month = 3;
    clock.now.day = 9;
    clock.now.hour = 8;
  }
  // The sink points into this object and has to go before log and logMu do. The base class
  // destroys the link only after that.
  ~LinkCaptureTest() override { platform::SetLogSink(nullptr); }

  std::vector<LinkPacket> Read(const std::string& path) {
    std::vector<LinkPacket> packets;
    std::string error;
    EXPECT_TRUE(capture::ReadCaptureFile(path, packets, error)) << error;
    return packets;
  }
  std::vector<std::string> LogLines(const std::string& part) {
    std::lock_guard lock(logMu);
    std::vector<std::string> out;
    for (const auto& line : log)
      if (line.find(part) != std::string::npos) out.push_back(line);
    return out;
  }

  std::mutex logMu;
  std::vector<std::string> log;
};

struct Want {
  Direction d;
  Kind k;
  Event e;
  Bytes bytes;
};

TEST_F(LinkCaptureTest, EveryByteEachWayWithTheLinksEventsOnTheLoopsTime) {
  const std::string path = dir.File("link.pcapng");
  const platform::Tick start = loop.TickCount();
  // Started before the port opens, so that the opening is the first packet. The tick taken just
  // before is the zero point for the packet times.
  link->capture.Start(path, capture::CaptureLimits());
  AckEverything();
  ASSERT_TRUE(OpenLink());
  StartSupervision();
  link->tx.SendPbxCommand({0x12, 0x02});
  loop.RunFor(30);
  const Bytes report = PbxFrame(0x11, {0x12});
  dev->Feed(report);
  loop.RunFor(30);
  // Then the PBX says nothing more: the first silent second.
  loop.RunFor(1100);
  // Closing the port also ends the capture, which leaves a finished file to read back.
  link->CloseSerialPort();
  EXPECT_FALSE(link->capture.active());

  const std::vector<LinkPacket> packets = Read(path);
  const std::uint8_t opened = capture::port_state::kOpenNow;
  const std::uint8_t reopened = capture::port_state::kOpenNow | capture::port_state::kClosedFirst;
  // The port is reopened twice, after the link reset and after the silent second, and both
  // openings carry the closed-first bit.
  const Want want[] = {
      {Direction::kLink, Kind::kEvent, Event::kPortOpened, {opened}},
      {Direction::kLink, Kind::kEvent, Event::kLinkReset, {}},
      {Direction::kLink, Kind::kEvent, Event::kPortOpened, {reopened}},
      {Direction::kToPbx, Kind::kFrame, Event::kNone, ServerFrame(0, {0x03, 0x12, 0x02})},
      {Direction::kFromPbx, Kind::kAck, Event::kNone, {0xFF}},
      {Direction::kFromPbx, Kind::kFrame, Event::kNone, report},
      {Direction::kToPbx, Kind::kAck, Event::kNone, {0xFF}},
      {Direction::kLink, Kind::kEvent, Event::kSilentSecond, {1}},
      {Direction::kLink, Kind::kEvent, Event::kPortOpened, {reopened}},
      {Direction::kLink, Kind::kEvent, Event::kShutdown, {}},
      {Direction::kLink, Kind::kEvent, Event::kPortClosed, {}},
  };
  // Must stop the test on a mismatch, because the loop below indexes want by packet number.
  ASSERT_EQ(packets.size(), std::size(want));
  for (std::size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i].direction, want[i].d) << i;
    EXPECT_EQ(packets[i].kind, want[i].k) << i;
    EXPECT_EQ(packets[i].event, want[i].e) << i;
    EXPECT_EQ(packets[i].bytes, want[i].bytes) << i;
  }
  EXPECT_EQ(packets[0].comment, "port COM1 opened, 19200 baud");
  // The clock's wall time when the capture started, then the loop's ticks.
  const std::int64_t base = clock.EpochMs() * 1000;
  EXPECT_EQ(packets[0].timeUs, base);
  ASSERT_FALSE(peer.frames.empty());
  // Packet 3 is the first frame to the PBX. Ticks are milliseconds and the file holds
  // microseconds, so a frame 40 ticks after the start is stamped base + 40000.
  EXPECT_EQ(packets[3].timeUs, base + std::int64_t(peer.frames[0].at - start) * 1000);
  for (std::size_t i = 1; i < packets.size(); ++i) EXPECT_LE(packets[i - 1].timeUs, packets[i].timeUs) << i;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // 077 masks the group and other permission bits: only the owner may have access to the capture.
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(LinkCaptureTest, TheSettingsNameTheFileInTheSettingsFolderAndTheCommandLineWins) {
  Ini(key::kDepuracao, key::kCaptura, "link.pcapng");
  Ini(key::kDepuracao, key::kCapturaTamanho, "0");  // no size: the default's
  link->capture.StartFromSettings("");
  ASSERT_TRUE(link->capture.active());
  EXPECT_EQ(link->capture.writer()->path(), dir.File("link.pcapng"));
  EXPECT_EQ(LogLines("16 MiB a file, 10 files").size(), 1u);
  // Starting again while a capture is active switches to the new file; the command line's path
  // wins over the one in the settings.
  link->capture.StartFromSettings(dir.File("other.pcapng"));
  EXPECT_EQ(link->capture.writer()->path(), dir.File("other.pcapng"));
  link->capture.Stop();

  Ini(key::kDepuracao, key::kCaptura, "");
  link->capture.StartFromSettings("");
  EXPECT_FALSE(link->capture.active());
}

TEST_F(LinkCaptureTest, AFullDiskStopsTheCaptureWithOneLineAndTheLinkGoesOn) {
  // On Linux this device opens normally, but every write fails with "No space left on device".
  link->capture.Start("/dev/full", capture::CaptureLimits());
  AckEverything();
  ASSERT_TRUE(OpenLink());
  StartSupervision();
  // Lets the first write fail before the frames arrive, so the five acknowledgements below are
  // given with the capture already broken.
  link->capture.writer()->WaitWritten();
  for (int i = 0; i < 5; ++i) {
    dev->Feed(PbxFrame(0x11, {0x1B}));
    loop.RunFor(100);
  }
  EXPECT_EQ(peer.SinglesOf(0xFF), 5) << "every frame acknowledged";
  const auto stopped = LogLines("stopped");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_NE(stopped[0].find("capture of the PBX link to /dev/full stopped: No space left on device"),
            std::string::npos)
      << stopped[0];
}

// A disk that does not answer (a FIFO nobody reads yet): the link runs on,
// what does not fit the queue is dropped with one warning, and the first
// packet written after says how many were lost.
TEST_F(LinkCaptureTest, ADiskThatFallsBehindLosesPacketsAndSaysHowMany) {
  const std::string fifo = dir.File("slow");
  // Opening a FIFO for writing blocks until someone opens it for reading, which imitates a disk
  // that hangs.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  capture::CaptureLimits limits;
  // Small enough for the 40 frames below to overflow it.
  limits.queueBytes = 2000;
  link->capture.Start(fifo, limits);
  AckEverything();
  ASSERT_TRUE(OpenLink());
  StartSupervision();
  for (int i = 0; i < 40; ++i) {
    dev->Feed(PbxFrame(0x11, {0x1B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    loop.RunFor(50);
  }
  EXPECT_EQ(peer.SinglesOf(0xFF), 40);
  EXPECT_GT(link->capture.dropped(), 0u);
  EXPECT_EQ(LogLines("falls behind").size(), 1u);

  // This releases the blocked writer.
  const int reader = ::open(fifo.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  Bytes file;
  // A pipe holds only a limited amount, so it has to be emptied while the test waits in
  // WaitWritten(); otherwise both could wait forever.
  std::thread drain([&] {
    std::uint8_t buf[4096];
    for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) file.insert(file.end(), buf, buf + n);
  });
  // The backlog must be out first, so that the next frame finds room in the queue and can carry
  // the note about the loss.
  link->capture.writer()->WaitWritten();
  dev->Feed(PbxFrame(0x11, {0x1B}));
  loop.RunFor(50);
  // Stop() has to come before the join: the reader's loop ends only when the writing end is closed
  // and read() returns 0.
  link->capture.Stop();
  drain.join();
  ::close(reader);

  std::vector<LinkPacket> packets;
  std::string error;
  ASSERT_TRUE(capture::ParseCapture(file.data(), file.size(), packets, error)) << error;
  const std::string lost = std::to_string(link->capture.dropped()) + " packets lost before this one";
  int told = 0;
  for (const LinkPacket& p : packets) told += p.comment.find(lost) != std::string::npos ? 1 : 0;
  // Exactly one packet names the total; the note is not repeated.
  EXPECT_EQ(told, 1);
}

}  // namespace
}  // namespace vorn::test
