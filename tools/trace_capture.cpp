/*
 * Maps records of the debug port to packets of a link capture, and streams such packets as pcapng
 * blocks to an output that is already open. The conversion keeps no state and copies no bytes: a
 * packet points into the caller's record, so it has to be written before that buffer is filled
 * again. The writer puts out the file header when it is built, then one flushed block for each
 * packet.
 */
#include "tools/trace_capture.h"

#include <string>

#include "applink/debug_frame.h"
#include "capture/pcapng.h"
#include "codes/debug_records.h"

namespace vorn {

bool TraceCapture::Convert(std::uint8_t type, const std::uint8_t* data, std::size_t n, std::int64_t timeUs,
                           capture::PacketView& p) {
  using capture::Direction;
  using capture::Event;
  using capture::Kind;
  p = capture::PacketView();
  p.timeUs = timeUs;
  p.bytes = data;
  p.size = n;
  if (type == debug_frame::kToPbx) {
    p.direction = Direction::kToPbx;
    p.kind = n == 1 ? Kind::kAck : Kind::kFrame;
    p.flags = n == 1 ? 0 : capture::flag::kBodyOnly;
    return true;
  }
  if (type != debug_frame::kFromPbx) return false;
  p.direction = Direction::kFromPbx;
  // PBX message types lie below the first link event; a record led by a
  // byte from there on is the link's.
  if (n == 0 || data[0] < code::debug::kFirstLinkEvent) {
    p.kind = Kind::kFrame;
    p.flags = capture::flag::kBodyOnly;
    return true;
  }
  // Replaces the direction set above, since an event belongs to the link and not to one side.
  // Skipping the leading code leaves only its data: a gap record of 5 bytes becomes an event of 4.
  const auto event = [&](Event e, std::size_t skip) {
    p.direction = Direction::kLink;
    p.kind = Kind::kEvent;
    p.event = e;
    p.bytes = data + skip;
    p.size = n - skip;
  };
  switch (data[0]) {
    case code::linkevent::kAck:
    case code::linkevent::kNak:
      p.kind = Kind::kAck;
      return true;
    case code::linkevent::kGivenUp: event(Event::kGivenUp, 1); return true;
    case code::linkevent::kSilentSecond: event(Event::kSilentSecond, 1); return true;
    case code::linkevent::kLinkReset: event(Event::kLinkReset, 1); return true;
    case code::linkevent::kPollGap: event(Event::kPollGap, 1); return true;
    case code::linkevent::kServerNote: event(Event::kRefused, 1); return true;
    // An empty record has returned above, so n is at least 1 here and n - 1 cannot wrap.
    case code::linkevent::kBadFcs:
      p.kind = Kind::kFrame;
      p.flags = capture::flag::kBodyOnly | capture::flag::kBadFcs;
      p.bytes = data + 1;
      p.size = n - 1;
      return true;
    case code::linkevent::kBadLength:
      p.kind = Kind::kFrame;
      p.flags = capture::flag::kCutOff;
      p.bytes = data + 1;
      p.size = n - 1;
      return true;
    default:
      p.kind = Kind::kBytes;  // a record this reader does not know, kept as it came
      return true;
  }
}

StreamingCapture::StreamingCapture(std::FILE* out, const std::string& application) : out_(out) {
  capture::FileInfo info;
  info.application = application;
  info.interfaceDescription = "PBX serial link, from the server's debug trace";
  capture::AppendFileHeader(block_, info);
  std::fwrite(block_.data(), 1, block_.size(), out_);
  std::fflush(out_);
}

bool StreamingCapture::Write(const capture::PacketView& packet) {
  block_.clear();
  capture::AppendPacket(block_, packet);
  // The flush is part of the result, because fwrite may only fill the buffer and a closed pipe
  // then shows at the flush.
  return std::fwrite(block_.data(), 1, block_.size(), out_) == block_.size() && std::fflush(out_) == 0;
}

}  // namespace vorn
