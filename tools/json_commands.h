#pragma once
#include <optional>
#include <string>
#include <vector>

namespace vorn::client {

// A command given as a JSON object, in the form docs/json.md describes:
// {"command": "lock", "party": 10, "id": 7}. The names of the commands and
// of their arguments are those of the table of commands (client_commands),
// so a JSON command reads as the same command typed: its words.
struct JsonCommand {
  std::string name;                // "lock", "query state", "logon"
  std::vector<std::string> words;  // the command as it would be typed
  std::optional<std::string> id;   // the sender's id, a JSON value as text
  std::optional<std::string> password;  // "logon" only
  std::string error;               // not understood: what was wrong
};

// The id is read before anything else, so that an error can carry it.
JsonCommand ReadJsonCommand(const std::string& text);

}  // namespace vorn::client
