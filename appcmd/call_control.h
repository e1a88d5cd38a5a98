#pragma once
#include <cstdint>
#include <list>
#include <memory>

#include "applink/app_link.h"
#include "applink/command_sink.h"
#include "pbx/pbx_link.h"
#include "platform/wait.h"

namespace vorn {

// Group 0x20: the server's own extension operated as the PBX's operator
// terminal. Every command becomes key presses on it, digits on the second
// key channel or one PBX command; none is answered, the application sees
// the effect in the events that follow.
//
// The answer wait (0x29) lasts up to 10 s. It is a wait of its own, resumed
// every 10 ms by the loop, so that the PBX link, the timers, the mirror and
// every other application go on meanwhile; only the waiting connection's
// later commands are held until it ends.
class CallControl {
 public:
  static constexpr std::uint32_t kAnswerWaitMs = 10000;
  static constexpr std::uint32_t kAnswerKeyEveryMs = 1000;
  // How often the wait looks at the own extension (the wait's own poll): the
  // mirror changes only with the PBX's frames.
  static constexpr std::uint32_t kAnswerCheckEveryMs = 10;

  CallControl(AppLink& app, PbxLink& pbx) : app_(app), pbx_(pbx) {}

  // A call-control command of a logged-on connection; kWaiting when an
  // answer wait has started for it.
  CommandResult Handle(AppConnection& connection, std::uint8_t code, const std::uint8_t* payload,
                       std::uint16_t length);

  // Answer waits in progress.
  std::size_t answerWaits() const { return answerWaits_.size(); }

 private:
  void SelectLine(std::uint8_t n);
  void Dial(const std::uint8_t* text, std::uint16_t length);
  void RetrieveHold();
  // PbxConfig byte i used as a key code.
  std::uint8_t ConfigKey(int i) const;
  void Key(std::uint8_t k);
  // A key of a command whose dispatch has ended (the answer wait's).
  void KeyFor(const AppLink::ConnectionRef& ref, std::uint8_t k);
  // A key whose value 0 stands for the digit 0, sent as 10.
  void DigitKey(std::uint8_t k);
  std::uint8_t OwnState() const;
  // 1 in conversation, 0 idle, -1 still to be decided.
  int AnswerDecided() const;
  // Brings the own extension into conversation, then presses B35: at once
  // when it already is, else from a wait that presses 0xFC once a second
  // until it is (or it goes idle, or 10 s pass).
  CommandResult StartAnswerWait(AppConnection& connection);

  struct AnswerWait {
    explicit AnswerWait(platform::EventLoop& loop) : wait(loop) {}
    platform::Wait wait;
    AppLink::ConnectionRef connection;
    platform::Tick keyAt = 0;
  };

  AppLink& app_;
  PbxLink& pbx_;
  std::list<std::unique_ptr<AnswerWait>> answerWaits_;
};

}  // namespace vorn
