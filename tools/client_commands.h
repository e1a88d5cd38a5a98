#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/pbx_picture.h"

namespace vorn::client {

// One command frame for the server.
struct Request {
  std::string name;  // the command as typed, for the record of what was sent
  std::uint8_t code = 0;
  std::vector<std::uint8_t> payload;
};

// A command line, understood.
struct Command {
  enum class Kind { kNothing, kRequest, kLogOn, kWait, kHelp, kQuit, kError };
  Kind kind = Kind::kNothing;
  Request request;        // kRequest
  std::uint32_t waitMs = 0;  // kWait
  std::string error;      // kError: what was wrong, with the usage
};

// Words of a command line, split at blanks.
std::vector<std::string> SplitWords(const std::string& line);

// Understands one command. Parties may be given as codes (decimal or 0x..)
// or as dialled numbers, "@2101", looked up in the numbering table the
// server sent.
Command ParseCommand(const std::vector<std::string>& words, const PbxPicture& picture);

// The command list for --help and the help command.
std::string CommandHelp();

}  // namespace vorn::client
