// The capture library: pcapng blocks written and read back, the cutting of
// a byte stream into packets, the rotating writer on its own thread.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_writer.h"
#include "capture/link_segmenter.h"
#include "capture/pcapng.h"
#include "tests/support/temp_dir.h"

namespace vorn::capture {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Tests the capture library from the file format up to the threaded writer. Packets are built by
// hand, encoded to pcapng and parsed back, and a reader test assembles its blocks byte by byte to
// cover what the encoder does not produce. The segmenter tests feed timed chunks and compare the
// packets cut from them. The writer tests push packet views and then look at the files, or use a
// FIFO or /dev/full in place of a disk that is slow or full; they must wait for the writer or
// destroy it before judging the result.
LinkPacket Packet(std::int64_t us, Direction d, Kind k, Bytes bytes, std::uint8_t flags = 0, Event e = Event::kNone,
                  std::string comment = "") {
  LinkPacket p;
  p.timeUs = us;
  p.direction = d;
  p.kind = k;
  p.flags = flags;
  p.event = e;
  p.bytes = std::move(bytes);
  p.comment = std::move(comment);
  return p;
}

// Compares field by field with non-fatal checks, so one failing packet reports every field that
// differs.
void ExpectSame(const LinkPacket& a, const LinkPacket& b) {
  EXPECT_EQ(a.timeUs, b.timeUs);
  EXPECT_EQ(a.direction, b.direction);
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_EQ(a.flags, b.flags);
  EXPECT_EQ(a.event, b.event);
  EXPECT_EQ(a.bytes, b.bytes);
  EXPECT_EQ(a.comment, b.comment);
}

// Built once, on the first call, and shared by reference. Payloads of 0, 1, 4 and 9 bytes cover
// both padded and unpadded blocks, and the stamp ending in 1999 would show a loss of microseconds.
// Other tests pick packets by index, so the order matters.
const std::vector<LinkPacket>& SamplePackets() {
  static const std::vector<LinkPacket> packets = {
      Packet(1735689600000000, Direction::kLink, Kind::kEvent, {0x02}, 0, Event::kPortOpened, "port COM1 opened"),
      Packet(1735689600001000, Direction::kToPbx, Kind::kFrame, {0x7E, 0x04, 0x00, 0x00, 0x03, 0x12, 0x02, 0x74, 0x8D}),
      Packet(1735689600001999, Direction::kFromPbx, Kind::kAck, {0xFF}),
      Packet(1735689600002500, Direction::kFromPbx, Kind::kFrame, {0x7E, 0x11, 0x03, 0x00}, flag::kCutOff),
      Packet(1735689600003000, Direction::kFromPbx, Kind::kFrame, {0x12}, flag::kBodyOnly | flag::kBadFcs),
      Packet(1735689601000000, Direction::kLink, Kind::kEvent, {}, 0, Event::kLinkReset, "reset, with a comment of "
                                                                                       "odd length"),
  };
  return packets;
}

TEST(Pcapng, WhatIsWrittenReadsBackPacketForPacket) {
  FileInfo info;
  info.application = "vorn53 1.9";
  info.comment = "a test";
  Bytes file;
  AppendFileHeader(file, info);
  for (const LinkPacket& p : SamplePackets()) AppendPacket(file, p.View());
  // pcapng blocks are padded to four bytes, and a block that broke this would put all later ones
  // out of step.
  ASSERT_EQ(file.size() % 4, 0u);

  std::vector<LinkPacket> back;
  std::string error;
  FileInfo infoBack;
  ReadStats stats;
  ASSERT_TRUE(ParseCapture(file.data(), file.size(), back, error, &infoBack, &stats)) << error;
  ASSERT_EQ(back.size(), SamplePackets().size());
  for (std::size_t i = 0; i < back.size(); ++i) ExpectSame(back[i], SamplePackets()[i]);
  EXPECT_EQ(infoBack.application, "vorn53 1.9");
  EXPECT_EQ(infoBack.comment, "a test");
  EXPECT_EQ(stats.sections, 1u);

  // Two files one after the other (cat FILE.1 FILE) are two sections.
  Bytes twice = file;
  twice.insert(twice.end(), file.begin(), file.end());
  // Emptied first, so that the count below belongs to this parse alone.
  back.clear();
  ASSERT_TRUE(ParseCapture(twice.data(), twice.size(), back, error, nullptr, &stats)) << error;
  EXPECT_EQ(back.size(), 2 * SamplePackets().size());
}

// A reader of files from elsewhere: big-endian blocks, nanosecond stamps,
// an interface of another link type beside ours.
TEST(Pcapng, ReadsTheOtherByteOrderAndOtherInterfaces) {
  Bytes f;
  // Most significant byte first, whatever the order of the machine running the test.
  const auto u32 = [&f](std::uint32_t v) {
    for (int i = 3; i >= 0; --i) f.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  const auto u16 = [&f](std::uint16_t v) {
    f.push_back(static_cast<std::uint8_t>(v >> 8));
    f.push_back(static_cast<std::uint8_t>(v));
  };
  // The section header. Its byte-order magic, written big-endian here, tells the reader how to
  // take every later number in the section. A section length of all ones means that it is not
  // given.
  u32(0x0A0D0D0A), u32(28), u32(0x1A2B3C4D), u16(1), u16(0), u32(0xFFFFFFFF), u32(0xFFFFFFFF), u32(28);
  u32(1), u32(20), u16(1), u16(0), u32(0), u32(20);  // Ethernet: not ours
  // Option 9 is the timestamp resolution, and its value 9 means units of 10^-9 s. Three zero bytes
  // pad the one-byte value, and the following zero word ends the options.
  u32(1), u32(32), u16(147), u16(0), u32(0), u16(9), u16(1), f.push_back(9), f.push_back(0), f.push_back(0),
      f.push_back(0), u32(0), u32(32);  // ours, in nanoseconds
  // Eight bytes of the capture's own header, which yield the direction and kind expected below,
  // then the one payload byte 0xFE.
  const Bytes data = {1, 8, 1, 2, 0, 0, 0, 0, 0xFE};
  for (std::uint32_t iface : {0u, 1u}) {
    // The same packet on both interfaces: the one on interface 0 must be counted as foreign, the
    // one on interface 1 returned. The block is 32 bytes of fixed fields plus 9 data bytes and 3
    // of padding, and its length is repeated at the end. The stamp of 1500000000 ns comes back as
    // 1500000 us.
    u32(6), u32(32 + 12), u32(iface), u32(0), u32(1500000000), u32(9), u32(9);
    f.insert(f.end(), data.begin(), data.end());
    f.insert(f.end(), 3, 0);
    u32(32 + 12);
  }
  std::vector<LinkPacket> back;
  std::string error;
  ReadStats stats;
  ASSERT_TRUE(ParseCapture(f.data(), f.size(), back, error, nullptr, &stats)) << error;
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(stats.foreignPackets, 1u);
  ExpectSame(back[0], Packet(1500000, Direction::kFromPbx, Kind::kAck, {0xFE}));
}

TEST(Pcapng, BrokenFilesAreRefusedWithAReason) {
  Bytes file;
  AppendFileHeader(file, FileInfo());
  AppendPacket(file, SamplePackets()[1].View());
  const struct {
    // Serves both as the label of the case and as text the error message must contain.
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"not a pcapng file", Bytes{0xD4, 0xC3, 0xB2, 0xA1, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"the file ends inside a block", Bytes(file.begin(), file.end() - 7)},
      {"the file ends inside a block", Bytes(file.begin(), file.end() - 8)},
  };
  for (const auto& c : cases) {
    std::vector<LinkPacket> back;
    std::string error;
    EXPECT_FALSE(ParseCapture(c.bytes.data(), c.bytes.size(), back, error)) << c.what;
    EXPECT_NE(error.find(c.what), std::string::npos) << error;
  }
}

struct Chunk {
  Bytes bytes;
  std::int64_t atUs;
};
struct Cut {
  Kind kind;
  Bytes bytes;
  std::uint8_t flags;
  std::int64_t atUs;
};

// Runs the chunks through one segmenter and collects what it emits. A view only points at its
// bytes, so they are copied inside the callback. Without flush, a frame still in progress at the
// end is missing from the result.
std::vector<Cut> Segment(Direction d, const std::vector<Chunk>& chunks, bool flush = false) {
  std::vector<Cut> out;
  LinkSegmenter s(d, [&out](const PacketView& p) {
    out.push_back({p.kind, Bytes(p.bytes, p.bytes + p.size), p.flags, p.timeUs});
  });
  for (const Chunk& c : chunks) s.Feed(c.bytes.data(), c.bytes.size(), c.atUs);
  if (flush) s.Flush();
  return out;
}

void ExpectCuts(const std::vector<Cut>& got, const std::vector<Cut>& want, const char* what) {
  // Stops this helper before the loop could index past the shorter list. The calling test goes on
  // with its next case.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].kind, want[i].kind) << what << " #" << i;
    EXPECT_EQ(got[i].bytes, want[i].bytes) << what << " #" << i;
    EXPECT_EQ(got[i].flags, want[i].flags) << what << " #" << i;
    EXPECT_EQ(got[i].atUs, want[i].atUs) << what << " #" << i;
  }
}

TEST(LinkSegmenter, CutsBothDirectionsByTheirLayout) {
  // Towards the PBX the length follows the start byte: 04 00 is four body bytes, and two closing
  // bytes make nine in all.
  const Bytes toPbx = {0x7E, 0x04, 0x00, 0x00, 0x03, 0x12, 0x02, 0x74, 0x8D};
  // From the PBX one more byte stands before the length: 01 00 is a single body byte, 0x12, then
  // two closing bytes. In the same position, E2 05 in a case below is 0x05E2 = 1506.
  const Bytes fromPbx = {0x7E, 0x05, 0x01, 0x00, 0x12, 0xC6, 0xFB};
  const Bytes burst(1000, 0xFE);
  const struct {
    const char* what;
    Direction d;
    std::vector<Chunk> chunks;
    std::vector<Cut> want;
    bool flush;
  } cases[] = {
      {"a frame in one read", Direction::kToPbx, {{toPbx, 10}}, {{Kind::kFrame, toPbx, 0, 10}}, false},
      {"a frame over three reads, timed by its last byte",
       Direction::kFromPbx,
       {{Bytes(fromPbx.begin(), fromPbx.begin() + 2), 10}, {Bytes(fromPbx.begin() + 2, fromPbx.end() - 1), 20},
        {Bytes(fromPbx.end() - 1, fromPbx.end()), 30}},
       {{Kind::kFrame, fromPbx, 0, 30}},
       false},
      {"acknowledgements around frames, each a packet",
       Direction::kFromPbx,
       {{Bytes{0xFF, 0xFE, 0x7E, 0x05, 0x01, 0x00, 0x12, 0xC6, 0xFB, 0xFF}, 10}},
       {{Kind::kAck, {0xFF}, 0, 10}, {Kind::kAck, {0xFE}, 0, 10}, {Kind::kFrame, fromPbx, 0, 10}, {Kind::kAck, {0xFF}, 0, 10}},
       false},
      {"the probe burst is one packet of bytes", Direction::kToPbx, {{burst, 5}}, {{Kind::kBytes, burst, 0, 5}}, false},
      {"noise between frames", Direction::kFromPbx, {{Bytes{0x01, 0xFF, 0x02}, 7}}, {{Kind::kBytes, {0x01, 0xFF, 0x02}, 0, 7}}, false},
      {"a pause of more than a second cuts a frame off",
       Direction::kFromPbx,
       {{Bytes{0x7E, 0x05, 0x01}, 0}, {Bytes{0x00, 0xFF}, 1000001}},
       {{Kind::kFrame, {0x7E, 0x05, 0x01}, flag::kCutOff, 0}, {Kind::kBytes, {0x00, 0xFF}, 0, 1000001}},
       false},
      {"a length of 1506 from the PBX is no frame",
       Direction::kFromPbx,
       {{Bytes{0x7E, 0x05, 0xE2, 0x05, 0x00, 0x00}, 3}},
       {{Kind::kFrame, {0x7E, 0x05, 0xE2, 0x05}, flag::kCutOff, 3}, {Kind::kBytes, {0x00, 0x00}, 0, 3}},
       false},
      {"a length of 0 towards the PBX is no frame",
       Direction::kToPbx,
       {{Bytes{0x7E, 0x00, 0x00}, 3}},
       {{Kind::kFrame, {0x7E, 0x00, 0x00}, flag::kCutOff, 3}},
       false},
      {"a reopen cuts the frame in progress off",
       Direction::kToPbx,
       {{Bytes(toPbx.begin(), toPbx.begin() + 5), 4}},
       {{Kind::kFrame, Bytes(toPbx.begin(), toPbx.begin() + 5), flag::kCutOff, 4}},
       true},
  };
  for (const auto& c : cases) ExpectCuts(Segment(c.d, c.chunks, c.flush), c.want, c.what);
}

std::vector<LinkPacket> ReadBack(const std::string& path) {
  std::vector<LinkPacket> back;
  std::string error;
  EXPECT_TRUE(ReadCaptureFile(path, back, error)) << error;
  return back;
}

// The view points into the caller's bytes and owns nothing. When a temporary is passed, it lasts
// only until the end of the full Push expression.
PacketView Sample(std::int64_t us, const Bytes& bytes) {
  PacketView p;
  p.timeUs = us;
  p.direction = Direction::kFromPbx;
  p.kind = Kind::kBytes;
  p.bytes = bytes.data();
  p.size = bytes.size();
  return p;
}

TEST(CaptureWriter, RotatesIntoNumberedFilesAndKeepsTheNewest) {
  test::TempDir dir;
  const std::string path = dir.File("link.pcapng");
  const Bytes payload(300, 0x41);
  Bytes header, block;
  AppendFileHeader(header, FileInfo());
  AppendPacket(block, Sample(0, payload));
  CaptureLimits limits;
  // Header and block are encoded first to measure them, so the limit is exactly three packets and
  // the fourth has to open a new file. Packets of another payload size would break this sum.
  limits.fileBytes = header.size() + 3 * block.size();  // three packets a file
  limits.files = 3;
  {
    CaptureWriter w(path, FileInfo(), limits, nullptr);
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(w.Push(Sample(i, payload)));
  }
  // Twelve packets, three a file: four files made, the oldest gone.
  EXPECT_EQ(::access((path + ".3").c_str(), F_OK), -1);
  // Stamps 0 to 11 fall into the groups 0-2, 3-5, 6-8 and 9-11. The newest group is in the
  // unnumbered file, which counts as one of the three, so 0-2 is gone and no .3 exists.
  const std::int64_t firstOf[] = {9, 6, 3};
  const std::string names[] = {path, path + ".1", path + ".2"};
  for (int i = 0; i < 3; ++i) {
    const std::vector<LinkPacket> back = ReadBack(names[i]);
    ASSERT_EQ(back.size(), 3u) << names[i];
    EXPECT_EQ(back.front().timeUs, firstOf[i]) << names[i];
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << "the link's numbers are for the owner only";

  // The next run keeps this one's newest file as FILE.1.
  {
    CaptureWriter w(path, FileInfo(), limits, nullptr);
    ASSERT_TRUE(w.Push(Sample(100, payload)));
  }
  // One packet and not four: a new writer starts a new file even though the old one may not be
  // full.
  ASSERT_EQ(ReadBack(path).size(), 1u);
  EXPECT_EQ(ReadBack(path + ".1").front().timeUs, 9);
}

TEST(CaptureWriter, AFullDiskStopsTheCaptureOnceAndRefusesTheRest) {
  // The list and its mutex are declared before the writer, so they outlive it. The callback may
  // run on the writer's thread, hence the lock around both uses.
  std::vector<std::string> told;
  std::mutex mu;
  // On Linux, every write to /dev/full fails with "No space left on device".
  CaptureWriter w("/dev/full", FileInfo(), CaptureLimits(), [&](const std::string& why) {
    std::lock_guard lock(mu);
    told.push_back(why);
  });
  w.Push(Sample(1, Bytes(10, 1)));
  w.WaitWritten();
  EXPECT_TRUE(w.stopped());
  EXPECT_FALSE(w.Push(Sample(2, Bytes(10, 1))));
  std::lock_guard lock(mu);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("No space left on device"), std::string::npos) << told[0];
}

// The writer stuck on its file (a FIFO nobody reads stands in for a disk
// that does not answer): pushes return at once, the queue fills and drops,
// and once the disk answers everything queued is written.
TEST(CaptureWriter, ASlowDiskNeverHoldsThePusher) {
  test::TempDir dir;
  const std::string fifo = dir.File("slow");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  CaptureLimits limits;
  limits.queueBytes = 4096;
  auto w = std::make_unique<CaptureWriter>(fifo, FileInfo(), limits, nullptr);
  const Bytes payload(100, 0x42);
  int taken = 0;
  // 100 payloads of 100 bytes are 10000 bytes against a queue of 4096, so some pushes must be
  // refused while the writer is stuck.
  for (int i = 0; i < 100; ++i) taken += w->Push(Sample(i, payload)) ? 1 : 0;
  EXPECT_GT(taken, 0);
  EXPECT_LT(taken, 100);
  // Opening the FIFO for reading gives the writer its other end and lets it go on.
  const int reader = ::open(fifo.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  std::size_t got = 0;
  std::thread drain([reader, &got] {
    char buf[4096];
    for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) got += static_cast<std::size_t>(n);
  });
  w->WaitWritten();
  EXPECT_FALSE(w->stopped());
  EXPECT_TRUE(w->Push(Sample(200, payload)));
  // The drain thread reads until the end of the FIFO, which comes only when the writer closes its
  // side. Joining before this reset would wait forever.
  w.reset();  // written, and its end of the FIFO closed
  drain.join();
  ::close(reader);
  // The count is read only after the join, since the other thread writes it. The extra one is the
  // packet pushed after the wait, and the block headers make the total larger than the payloads
  // alone.
  EXPECT_GT(got, static_cast<std::size_t>(taken + 1) * payload.size());
}

// What is no file (a device, a FIFO) is written on past any size, never
// renamed away.
TEST(CaptureWriter, OnlyAFileIsRotated) {
  test::TempDir dir;
  const std::string fifo = dir.File("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reader needs its own thread: opening either end of a FIFO normally waits for the other,
  // and the pipe has to be emptied while the writer fills it.
  std::thread drain([&fifo] {
    const int fd = ::open(fifo.c_str(), O_RDONLY);
    char buf[4096];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
    ::close(fd);
  });
  CaptureLimits limits;
  // Ten payloads of 100 bytes go far past this limit, so a regular file would have been rotated
  // several times.
  limits.fileBytes = 200;
  {
    CaptureWriter w(fifo, FileInfo(), limits, nullptr);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(w.Push(Sample(i, Bytes(100, 1))));
    w.WaitWritten();
    EXPECT_FALSE(w.stopped());
  }
  drain.join();
  struct stat st {};
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(::access((fifo + ".1").c_str(), F_OK), -1);
}

}  // namespace
}  // namespace vorn::capture
