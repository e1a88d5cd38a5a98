#pragma once
// Test-side view of the PBX link: builds the server's frames and splits what
// the simulated PBX sends into frames and single bytes. The CRC here is the
// plain bitwise one, so the simulator's table is checked against something
// that is not itself.

#include <cstdint>
#include <string>
#include <vector>

#include "sim/sim_link.h"
#include "sim/traffic_record.h"

namespace vorn::test {

using Bytes = std::vector<std::uint8_t>;

inline std::uint16_t BitwiseCrc(std::uint16_t crc, const Bytes& bytes) {
  for (std::uint8_t b : bytes) {
    for (int i = 0; i < 8; ++i) {
      crc = ((crc ^ b) & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0x8408) : static_cast<std::uint16_t>(crc >> 1);
      b >>= 1;
    }
  }
  return crc;
}

inline std::uint16_t BitwiseFcs(const Bytes& bytes) { return static_cast<std::uint16_t>(BitwiseCrc(0xFFFF, bytes) ^ 0xFFFF); }

// Start byte, the checked bytes, their FCS low byte first.
inline Bytes Framed(const Bytes& checked) {
  const std::uint16_t fcs = BitwiseFcs(checked);
  Bytes wire;
  wire.reserve(checked.size() + 3);
  wire.push_back(0x7E);
  for (const std::uint8_t b : checked) wire.push_back(b);
  wire.push_back(static_cast<std::uint8_t>(fcs & 0xFF));
  wire.push_back(static_cast<std::uint8_t>(fcs >> 8));
  return wire;
}

// A frame as the server puts it on the wire.
inline Bytes ServerFrame(std::uint8_t seq, const Bytes& data) {
  const std::size_t l = data.size() + 1;
  Bytes body{static_cast<std::uint8_t>(l & 0xFF), static_cast<std::uint8_t>(l >> 8), seq};
  for (const std::uint8_t b : data) body.push_back(b);
  return Framed(body);
}

// A frame as the PBX should put it on the wire.
inline Bytes PbxFrame(std::uint8_t header, const Bytes& payload) {
  Bytes body{header, static_cast<std::uint8_t>(payload.size() & 0xFF), static_cast<std::uint8_t>(payload.size() >> 8)};
  for (const std::uint8_t b : payload) body.push_back(b);
  return Framed(body);
}

// One thing the PBX sent: a frame, or a single byte between frames.
struct Sent {
  bool isFrame = false;
  std::uint8_t byte = 0;  // single byte
  std::uint8_t header = 0;
  Bytes payload;
  bool fcsOk = false;
  bool complete = true;   // false: the bytes ran out inside the frame
};

// Splits the PBX's output; expects only frames and single bytes.
inline std::vector<Sent> SplitPbxOutput(const Bytes& out) {
  std::vector<Sent> items;
  std::size_t i = 0;
  while (i < out.size()) {
    if (out[i] != 0x7E) {
      Sent s;
      s.byte = out[i++];
      items.push_back(s);
      continue;
    }
    Sent s;
    s.isFrame = true;
    if (i + 4 > out.size()) {
      s.complete = false;
      items.push_back(s);
      break;
    }
    s.header = out[i + 1];
    const std::size_t n = out[i + 2] | (out[i + 3] << 8);
    if (i + 4 + n + 2 > out.size()) {
      s.complete = false;
      s.payload.assign(out.begin() + static_cast<long>(i) + 4, out.end());
      items.push_back(s);
      break;
    }
    s.payload.assign(out.begin() + static_cast<long>(i) + 4, out.begin() + static_cast<long>(i + 4 + n));
    const Bytes checked(out.begin() + static_cast<long>(i) + 1, out.begin() + static_cast<long>(i + 4 + n + 2));
    s.fcsOk = BitwiseCrc(0xFFFF, checked) == 0xF0B8;
    items.push_back(s);
    i += 4 + n + 2;
  }
  return items;
}

class CaptureSink final : public sim::ByteSink {
 public:
  void Write(const std::uint8_t* bytes, std::size_t n) override { bytes_.insert(bytes_.end(), bytes, bytes + n); }
  // What was written since the last call.
  Bytes Take() {
    Bytes b;
    b.swap(bytes_);
    return b;
  }
  const Bytes& Peek() const { return bytes_; }

 private:
  Bytes bytes_;
};

class CaptureRecord final : public sim::TrafficRecord {
 public:
  void Write(std::string_view line) override { lines.emplace_back(line); }
  // Lines containing `needle`.
  std::vector<std::string> With(const std::string& needle) const {
    std::vector<std::string> r;
    for (const auto& l : lines)
      if (l.find(needle) != std::string::npos) r.push_back(l);
    return r;
  }
  std::vector<std::string> lines;
};

struct ReceivedFrame {
  std::uint8_t seq;
  Bytes data;
  sim::Tick at;
};

class CaptureReceiver final : public sim::FrameReceiver {
 public:
  void OnServerFrame(std::uint8_t seq, const std::uint8_t* data, std::size_t n, sim::Tick now) override {
    frames.push_back({seq, Bytes(data, data + n), now});
  }
  std::vector<ReceivedFrame> frames;
};

}  // namespace vorn::test
