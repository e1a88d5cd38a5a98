/*
 * Records the serial link to the PBX in capture files. A segmenter for each direction cuts the
 * traffic into packets; these and the link events, such as a port opening or a silent second, meet
 * in Write, which pushes them to a writer with its own thread. While no capture runs, the events
 * are dropped.
 */
#include "pbx/link_capture.h"

#include <sys/utsname.h>

#include <cstdio>

#include "pbx/pbx_link.h"
#include "platform/locations.h"
#include "platform/log.h"

namespace vorn {

namespace {

constexpr int kDefaultFileMiB = 16;
constexpr int kMaxFileMiB = 4096;
constexpr int kDefaultFiles = 10;
constexpr int kMaxFiles = 1000;
constexpr std::size_t kPathRoom = 1024;

std::string HostDescription() {
  utsname u{};
  if (::uname(&u) != 0) return "";
  return std::string(u.sysname) + " " + u.release + " " + u.machine;
}

}  // namespace

LinkCapture::LinkCapture(PbxLink& link) : link_(link) {}

LinkCapture::~LinkCapture() { Stop(); }

// A path from the command line is used as given; a relative one from the settings goes under the
// Windows directory. With neither, no capture starts. The size and file limits come from the
// settings in both cases.
void LinkCapture::StartFromSettings(const std::string& commandLineFile) {
  Settings& s = link_.settings;
  std::string path = commandLineFile;
  if (path.empty()) {
    path = s.ReadText(key::kDepuracao, key::kCaptura, "", kPathRoom);
    if (path.empty()) return;
    if (path.front() != '/') path = platform::WindowsDirectory() + "/" + path;
  }
  capture::CaptureLimits limits;
  int mib = s.ReadInt(key::kDepuracao, key::kCapturaTamanho, kDefaultFileMiB);
  // A value out of range becomes the default, not the nearest limit: 5000 MiB gives 16.
  if (mib < 1 || mib > kMaxFileMiB) mib = kDefaultFileMiB;
  int files = s.ReadInt(key::kDepuracao, key::kCapturaArquivos, kDefaultFiles);
  if (files < 1 || files > kMaxFiles) files = kDefaultFiles;
  // Widened before the shift, because 4096 MiB is 2^32 bytes, one more than 32 bits can hold.
  limits.fileBytes = static_cast<std::uint64_t>(mib) << 20;
  limits.files = files;
  Start(path, limits);
}

void LinkCapture::Start(const std::string& path, const capture::CaptureLimits& limits) {
  // A capture already running is finished first, with its own writer.
  Stop();
  capture::FileInfo info;
  info.application = std::string(link_.profile.executable) + " " + link_.profile.versionText;
  info.os = HostDescription();
  info.interfaceDescription = "PBX serial link, recorded by " + info.application;
  baseUs_ = link_.clock.EpochMs() * 1000;
  lastTick_ = link_.loop.TickCount();
  elapsedMs_ = 0;
  dropped_ = droppedTotal_ = 0;
  shutdownNoted_ = false;
  // Told on the writer thread; the log takes lines from any thread.
  writer_ = std::make_unique<capture::CaptureWriter>(path, info, limits, [path](const std::string& why) {
    platform::LogError("capture of the PBX link to " + path + " stopped: " + why);
  });
  const auto sink = [this](const capture::PacketView& p) { Write(p); };
  fromPbx_ = std::make_unique<capture::LinkSegmenter>(capture::Direction::kFromPbx, sink);
  toPbx_ = std::make_unique<capture::LinkSegmenter>(capture::Direction::kToPbx, sink);
  platform::LogNotice("capturing the PBX link to " + path + " (" + std::to_string(limits.fileBytes >> 20) +
                      " MiB a file, " + std::to_string(limits.files) + (limits.files == 1 ? " file)" : " files)"));
}

void LinkCapture::Stop() {
  if (!writer_) return;
  // Flushing sends what the segmenters still hold through Write, which uses the writer, so both
  // flushes come before its reset.
  fromPbx_->Flush();
  toPbx_->Flush();
  // The writer's destructor writes what is queued and ends its thread.
  writer_.reset();
  fromPbx_.reset();
  toPbx_.reset();
}

// The wall clock is read once, in Start, and then advanced by tick differences, so setting the
// PC's clock during a capture does not make the stamps jump. A call 250 ms after the last one adds
// 250000 us.
std::int64_t LinkCapture::NowUs() {
  // Ticks wrap every 49.7 days; their differences do not.
  const platform::Tick now = link_.loop.TickCount();
  elapsedMs_ += platform::TicksSince(now, lastTick_);
  lastTick_ = now;
  return baseUs_ + elapsedMs_ * 1000;
}

void LinkCapture::Write(const capture::PacketView& packet) {
  if (writer_->stopped()) return;
  capture::PacketView p = packet;
  // The first packet to get through after a gap tells how many were lost. The text is built in a
  // member so that it still exists at the push, after this block.
  if (dropped_ != 0) {
    comment_ = std::to_string(dropped_) + (dropped_ == 1 ? " packet" : " packets") +
               " lost before this one: the disk was slower than the link";
    if (!p.comment.empty()) comment_ += "; " + std::string(p.comment);
    p.comment = comment_;
  }
  if (writer_->Push(p)) {
    dropped_ = 0;
    return;
  }
  // A refusal because the writer has stopped is not counted as a dropped packet.
  if (writer_->stopped()) return;
  // The total is cleared only by Start, so the warning comes once per capture, while dropped_
  // starts again after each gap.
  if (droppedTotal_ == 0)
    platform::LogWarning("capture of the PBX link to " + writer_->path() +
                         " falls behind: packets are dropped, the next one written says how many");
  ++dropped_;
  ++droppedTotal_;
}

void LinkCapture::Event(capture::Event event, const std::uint8_t* data, std::size_t n, const std::string& comment) {
  if (!writer_) return;
  // What was on the line before the event belongs before it.
  fromPbx_->Flush();
  toPbx_->Flush();
  capture::PacketView p;
  p.timeUs = NowUs();
  p.direction = capture::Direction::kLink;
  p.kind = capture::Kind::kEvent;
  p.event = event;
  p.bytes = data;
  p.size = n;
  p.comment = comment;
  Write(p);
}

void LinkCapture::PortOpened(bool closedFirst, bool openNow) {
  if (!writer_) return;
  const std::uint8_t state = static_cast<std::uint8_t>((closedFirst ? capture::port_state::kClosedFirst : 0) |
                                                       (openNow ? capture::port_state::kOpenNow : 0));
  const SerialPort& port = link_.serial;
  std::string text = "port " + port.portName() + (closedFirst ? " reopened" : " opened");
  if (openNow)
    text += ", " + std::to_string(port.lineSettings().baudRate) + " baud";
  else
    text += ": it did not open";
  Event(capture::Event::kPortOpened, &state, 1, text);
}

void LinkCapture::SilentSecond(std::uint8_t count) {
  if (!writer_) return;
  Event(capture::Event::kSilentSecond, &count, 1, "silent second " + std::to_string(count));
}

void LinkCapture::LinkReset() { Event(capture::Event::kLinkReset, nullptr, 0, "link reset"); }

// Noted once per capture, however often it is called; Start clears the flag.
void LinkCapture::Shutdown() {
  if (shutdownNoted_) return;
  shutdownNoted_ = true;
  Event(capture::Event::kShutdown, nullptr, 0, "the server shuts down");
}

void LinkCapture::PortClosed() {
  // Puts the shutdown event before the closing one when it has not been noted yet.
  Shutdown();
  Event(capture::Event::kPortClosed, nullptr, 0, "port closed for good");
}

}  // namespace vorn
