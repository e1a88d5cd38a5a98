#pragma once
#include <cstdint>
#include <optional>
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
// server sent. An error says what was wrong and the form the command takes.
Command ParseCommand(const std::vector<std::string>& words, const PbxPicture& picture);
// The same before the numbering is known: every @NUMBER passes, so only a
// mistake that no numbering can mend is an error.
Command CheckCommand(const std::vector<std::string>& words);

// A command's arguments as a JSON command names them, from the table of
// commands: "lock" takes {"party": ...}, "dial" {"digits": "..."}.
struct CommandField {
  enum class Kind {
    kByte,          // a number 0..255
    kOptionalByte,  // the same, may be left out
    kParty,         // a party: its code, its dialled number as text, or a party object
    kPartyOrOff,    // a party, or "off"
    kText,          // text
    kBytes,         // an array of numbers 0..255
    kHex,           // bytes in hex, may be left out
    kMessageType,   // a message type: its number or its name
    kCode,          // a command code 0..255
  };
  std::string name;
  Kind kind;
};
struct CommandForm {
  std::string name;
  std::uint8_t code = 0;
  std::vector<CommandField> fields;
};
std::optional<CommandForm> FindCommandForm(const std::string& name);

// The plain name of a command code ("lock", "query state"), nullptr for a
// code the client has no command for. What a command carries and what
// answers it are its row of the list of commands, code::cmd::kRows.
const char* CommandName(std::uint8_t code);

// The command list for --help and the help command.
std::string CommandHelp();

}  // namespace vorn::client
