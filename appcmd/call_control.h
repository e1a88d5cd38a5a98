#pragma once
#include <cstdint>

#include "applink/app_link.h"
#include "pbx/pbx_link.h"

namespace vorn {

// Group 0x20: the server's own extension operated as the PBX's operator
// terminal. Every command becomes key presses on it, digits on the second
// key channel or one PBX command; none is answered, the application sees
// the effect in the events that follow.
//
// The answer wait (0x29) holds the command for up to 10 s, pumping the loop
// so that the PBX link, the timers and the mirror go on meanwhile; the
// application link hands over no other command until it returns.
class CallControl {
 public:
  static constexpr std::uint32_t kAnswerWaitMs = 10000;
  static constexpr std::uint32_t kAnswerKeyEveryMs = 1000;

  explicit CallControl(PbxLink& pbx) : pbx_(pbx) {}

  // A call-control command of a logged-on connection.
  void Handle(AppConnection& connection, std::uint8_t code, const std::uint8_t* payload, std::uint16_t length);

  // Brings the own extension into conversation: true once its state has
  // bit 7, false as soon as it is idle or after 10 s of the answer key.
  bool AnswerWait();

 private:
  void SelectLine(std::uint8_t n);
  void Dial(const std::uint8_t* text, std::uint16_t length);
  void RetrieveHold();
  // PbxConfig byte i used as a key code.
  std::uint8_t ConfigKey(int i) const;
  void Key(std::uint8_t k);
  // A key whose value 0 stands for the digit 0, sent as 10.
  void DigitKey(std::uint8_t k);
  std::uint8_t OwnState() const;

  PbxLink& pbx_;
};

}  // namespace vorn
