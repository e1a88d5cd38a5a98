#pragma once
#include <cstdint>
#include <string>

#include "tools/message_sink.h"
#include "tools/pbx_picture.h"

namespace vorn::client {

// One message from the server, readable: a line for people and a JSON
// object for scripts. Party codes are named from the picture; the picture
// itself learns the numbering and the configuration as they pass.
//
// The message's row in the list of messages (codes/) gives its name, its
// payload's shape and its least length: a payload shorter than that is
// shown as its raw bytes, any other goes to the one decoder of its shape,
// which writes each field once through a MessageSink.
struct Decoded {
  std::string text;
  std::string json;
};

Decoded DecodeMessage(std::uint8_t type, const std::uint8_t* payload, std::size_t length, PbxPicture& picture);

}  // namespace vorn::client
