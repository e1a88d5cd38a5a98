#pragma once
#include <cstdint>
#include <string>

#include "tools/json_writer.h"
#include "tools/pbx_picture.h"

namespace vorn::client {

// One message from the server, readable: a line for people and a JSON
// object for scripts. Party codes are named from the picture; the picture
// itself learns the numbering and the configuration as they pass.
struct Decoded {
  std::string text;
  std::string json;
};

Decoded DecodeMessage(std::uint8_t type, const std::uint8_t* payload, std::size_t length, PbxPicture& picture);

// Bytes from the wire shown on a terminal: printable ASCII, '?' otherwise.
std::string Printable(const std::string& s);
std::string HexBytes(const std::uint8_t* data, std::size_t n, const char* separator = " ");

}  // namespace vorn::client
