#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "applink/app_frame.h"
#include "codes/app_commands.h"
#include "codes/keys.h"
#include "codes/parties.h"
#include "platform/async_socket.h"

namespace vorn::install {

// The installer's connection to the installed server on 127.0.0.1, as an
// application's: frames of the application protocol both ways. One object
// per connection attempt.
class ServerLink : public platform::AsyncSocket {
 public:
  struct Events {
    std::function<void(bool connected)> connected;
    std::function<void(std::uint8_t index, std::uint8_t state)> queryAnswer;  // type 0, query 0x01
    std::function<void(const std::uint8_t* words192)> extensionList;          // type 7
    std::function<void(const std::uint8_t* record39)> configRecord;           // type 10
    std::function<void(std::uint8_t index, std::uint8_t state)> stateEvent;   // type 17
  };

  static constexpr std::size_t kMaxPasswordBytes = 79;

  ServerLink(platform::EventLoop& loop, Events events);
  ~ServerLink() override;

  bool Open(std::uint16_t port);

  // The messages of the extension page; a failed send is not reported.
  void SendLogon(const std::string& passwordBytes);
  void SendStateQuery(std::uint8_t index) { SendCommand(code::cmd::kQueryPartyState, {index}); }
  void SendTake(std::uint8_t index) { SendCommand(code::cmd::kSuperviseOn, {index}); }
  void SendRelease(std::uint8_t index) { SendCommand(code::cmd::kSuperviseOff, {index}); }
  void SendOffHook(std::uint8_t index) { SendCommand(code::cmd::kPartyFeature, {index, code::key::kClear}); }
  void SendOnHook(std::uint8_t index) { SendCommand(code::cmd::kPartyFeature, {index, code::key::kOnHook}); }

  bool listReceived() const { return listReceived_; }

  // Handles one message from the server (exposed for the tests of the codec side).
  void HandleMessage(std::uint8_t type, const std::uint8_t* payload, std::size_t n);

 protected:
  void OnConnect(int error) override;
  void OnReceive(int error) override;

 private:
  void SendCommand(std::uint8_t type, std::initializer_list<std::uint8_t> payload);
  void SendFrame(std::uint8_t type, const std::uint8_t* payload, std::uint16_t n);

  Events events_;
  FrameReceiver rx_{FrameReceiver::Accept::kMessages};
  std::uint8_t lastQuery_ = code::party::kNoParty;
  bool listReceived_ = false;
};

}  // namespace vorn::install
