#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorn::client {

// Which command sent a message from the server answers, as far as the
// protocol lets a client know. The server handles one connection's commands
// in order and answers at once (queries, lock replies, the status codes 1, 5
// and 7 of a refusal) before it handles the next; the client follows its
// commands with query 0x0C, whose reply marks where one command's answers
// end. The later answers (9, 21, 24, 25, and status 7 for a table write the
// PBX never took) go only to the connection that asked and are told apart by
// their type. Broadcasts answer nothing.
class AnswerLedger {
 public:
  struct Owner {
    std::uint8_t code = 0;
    std::string name;  // the command's plain name
    bool failed = false;  // the answer says the command was not carried out
    // What the command's sender called it (a JSON value, as text), if anything.
    std::optional<std::string> id;
  };

  // A command went out; `marked` when a query 0x0C follows it. `id` is the
  // sender's name for it, given back with its answers.
  void Sent(std::uint8_t code, const std::vector<std::uint8_t>& payload, bool marked,
            std::optional<std::string> id = std::nullopt);
  // The reply to a query 0x0C of the client's own: everything before it
  // has been handled.
  void MarkAnswered();
  // The command a message answers, if any.
  std::optional<Owner> Match(std::uint8_t type, const std::uint8_t* payload, std::size_t n);

 private:
  struct Entry {
    std::uint8_t code;
    bool marked;
    std::optional<std::string> id;
    bool answered = false;  // its answer at once came (a write: refused, or confirmed)
  };
  // The first entry that may have caused `status`, or that a lock reply
  // answers; only up to the first marked one, whose answers come first.
  Entry* Find(bool (*fits)(std::uint8_t code, std::uint8_t arg), std::uint8_t arg);
  static Owner OwnerOf(std::uint8_t code, bool failed, std::optional<std::string> id = std::nullopt);
  // The id a later answer of `code` goes back with: the last such command
  // for the same table (9), request (21) or data byte (25).
  std::optional<std::string> LaterId(std::uint8_t code, std::uint8_t key, bool keep);

  // Sent and not yet past a mark. Without marks (no log-on), it is held to
  // a few dozen, oldest out first.
  std::deque<Entry> open_;
  // Table writes taken that wait for their 24 or 11 [7], with their ids.
  std::deque<std::optional<std::string>> writesWaiting_;
  // Ids of the commands whose answers come later, by (code, key).
  std::map<std::pair<std::uint8_t, std::uint8_t>, std::optional<std::string>> laterIds_;
};

}  // namespace vorn::client
