#pragma once
#include <cstdint>

namespace vorn::install {

// Reads the PBX's frames byte by byte (0x7E, header, 16-bit length, data,
// FCS) and accepts one only when its header byte is 0xFF, the header of a
// PBX that no server has initialized.
class ProbeParser {
 public:
  static constexpr std::uint16_t kMaxLength = 1505;

  void Feed(std::uint8_t b);
  void Reset() { *this = ProbeParser{}; }

  bool frameStart() const { return frameStart_; }  // 0x7E, 0xFF seen
  bool frame() const { return frame_; }            // a whole good frame seen
  int state() const { return state_; }

 private:
  std::uint8_t state_ = 0;
  std::uint16_t crc_ = 0;
  std::uint32_t length_ = 0;
  std::uint32_t remaining_ = 0;
  bool frameStart_ = false;
  bool frame_ = false;
};

}  // namespace vorn::install
