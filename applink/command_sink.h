#pragma once
#include <cstdint>

namespace vorn {

class AppConnection;

// What a command handler did with a command.
enum class CommandResult : std::uint8_t {
  kDone,     // handled; the connection's next command may follow at once
  kWaiting,  // it has started a wait and calls AppLink::CommandFinished when it ends
};

// Where the frame receiver hands each complete, valid command: the command
// dispatcher. `payload` points into a buffer of the link and is valid only
// during the call. The handler may release the connection (a failed send, a
// rebuild of the listener); the receiver then reads nothing more for it, and
// the handler must not use the connection after the release.
//
// A handler never waits inside the call: one that must wait for the PBX
// starts a platform::Wait and returns kWaiting. Until it calls
// AppLink::CommandFinished, that connection's later commands are held in
// order (Held tells the sink of each as it arrives), while every other
// connection is served as usual.
class CommandSink {
 public:
  virtual ~CommandSink() = default;
  virtual CommandResult Dispatch(AppConnection& connection, std::uint8_t code, const std::uint8_t* payload,
                                 std::uint16_t length) = 0;
  // A command has arrived and is held behind its connection's waiting one.
  virtual void Held(AppConnection& connection, std::uint8_t code) {}
};

}  // namespace vorn
