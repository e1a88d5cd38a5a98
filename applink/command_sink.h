#pragma once
#include <cstdint>

namespace vorn {

class AppConnection;

// Where the frame receiver hands each complete, valid command: the command
// dispatcher. `payload` points into the connection's receive buffer and is
// valid only during the call. The handler may release the connection (a
// failed send, a rebuild of the listener); the receiver then reads nothing
// more for it, and the handler must not use the connection after the release.
class CommandSink {
 public:
  virtual ~CommandSink() = default;
  virtual void Dispatch(AppConnection& connection, std::uint8_t code, const std::uint8_t* payload,
                        std::uint16_t length) = 0;
};

}  // namespace vorn
