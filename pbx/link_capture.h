#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "capture/capture_writer.h"
#include "capture/link_segmenter.h"
#include "platform/tick.h"

namespace vorn {

class PbxLink;

// Records the PBX link into a capture: every byte each way as the serial
// port reads and writes it, cut into frames, acknowledgements and other
// bytes, with the link's events (the port opened or reopened, silent
// seconds, link resets, the shutdown). The serial port and the receive path
// call the hooks below; each returns at once while nothing is captured.
//
// Time: the tick count of the link's loop, in milliseconds, laid on the wall
// time read once from the link's clock when the capture starts. So a test on
// simulated time gets the same file every run, and a capture from the field
// shows the server's own date and time.
//
// The file is written by capture::CaptureWriter on its own thread: a hook
// only encodes the packet and appends it to a bounded queue. A packet that
// does not fit is dropped, and the next one written says how many were; a
// disk that fails (full, gone) stops the capture with one log line and never
// the server.
//
// GUI thread only (the hooks and Start/Stop); the writer thread touches
// nothing of the link.
class LinkCapture {
 public:
  explicit LinkCapture(PbxLink& link);
  ~LinkCapture();
  LinkCapture(const LinkCapture&) = delete;
  LinkCapture& operator=(const LinkCapture&) = delete;

  // [Depuração] "Captura" (or the command line's file, which wins), with
  // "Captura Tamanho" (MiB a file) and "Captura Arquivos" (files kept). A
  // relative name in the settings is taken from the settings folder. Does
  // nothing when neither names a file.
  void StartFromSettings(const std::string& commandLineFile);
  void Start(const std::string& path, const capture::CaptureLimits& limits);
  // What was recorded is written, then the file closed.
  void Stop();
  bool active() const { return writer_ != nullptr; }
  // Packets dropped because the disk was slower than the link.
  std::uint64_t dropped() const { return droppedTotal_; }
  capture::CaptureWriter* writer() { return writer_.get(); }

  // --- Hooks. ---
  void BytesFromPbx(const std::uint8_t* bytes, std::size_t n) {
    if (writer_) fromPbx_->Feed(bytes, n, NowUs());
  }
  void BytesToPbx(const std::uint8_t* bytes, std::size_t n) {
    if (writer_) toPbx_->Feed(bytes, n, NowUs());
  }
  // The port was opened or reopened: `closedFirst` when it had been open,
  // `openNow` when it is open again.
  void PortOpened(bool closedFirst, bool openNow);
  void SilentSecond(std::uint8_t count);
  void LinkReset();
  // The server begins its shutdown (once; the port's close for good follows).
  void Shutdown();
  void PortClosed();

 private:
  std::int64_t NowUs();
  void Event(capture::Event event, const std::uint8_t* data, std::size_t n, const std::string& comment);
  void Write(const capture::PacketView& packet);

  PbxLink& link_;
  std::unique_ptr<capture::CaptureWriter> writer_;
  std::unique_ptr<capture::LinkSegmenter> fromPbx_;
  std::unique_ptr<capture::LinkSegmenter> toPbx_;
  std::int64_t baseUs_ = 0;
  platform::Tick lastTick_ = 0;
  std::int64_t elapsedMs_ = 0;
  std::uint64_t dropped_ = 0;       // since the last packet written
  std::uint64_t droppedTotal_ = 0;
  bool shutdownNoted_ = false;
  std::string comment_;
};

}  // namespace vorn
