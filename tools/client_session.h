#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "applink/app_frame.h"
#include "tools/answer_ledger.h"
#include "tools/client_commands.h"
#include "tools/json_writer.h"
#include "tools/pbx_picture.h"

namespace vorn::client {

// One client's conversation with the server, without any I/O: it is fed the
// bytes the server sends and the command lines the user gives, and yields
// the bytes to send and the lines to print. Time is passed in (ms).
//
// It logs on first (retrying while the server says the PBX tables are not
// loaded yet), prints the snapshot, and then sends the commands in order.
// When logged on it follows every command with query 0x0C, whose reply
// comes only after the server has handled the command: it knows then when
// they are done, and which command an answer belongs to (AnswerLedger).
// Those replies are not printed.
class ClientSession {
 public:
  struct Options {
    bool json = false;
    bool logOn = true;
    std::string password;  // never printed
    std::uint32_t logonRetryMs = 1000;
    std::uint32_t logonTimeoutMs = 30000;
  };
  enum class State { kLoggingOn, kSnapshot, kReady, kRefused };
  using Print = std::function<void(const std::string& line)>;

  // Errors (a command not understood or not carried out, a refused
  // log-on) go to `printError` when one is given.
  ClientSession(Options options, Print print, Print printError = {});

  // The connection is up: log on (or be ready at once without it).
  void Start(std::uint64_t now);
  // Log on with this password now (again, when already logged on, for a
  // fresh snapshot; or after a refusal).
  // Its answers (the snapshot, a refusal) carry `id`.
  void LogOn(const std::string& password, std::uint64_t now, std::optional<std::string> id = std::nullopt);
  void Received(const std::uint8_t* data, std::size_t n, std::uint64_t now);
  // A command line. Each is checked at once, then understood and sent in
  // its turn, once the log-on and the commands before it are through; "quit"
  // ends the session there. `id` (a JSON value, as text) is the sender's
  // name for the command: its answers and errors carry it, and so does a
  // "done" once the server has handled it.
  void Submit(const std::string& line, std::uint64_t now, std::optional<std::string> id = std::nullopt);
  // The connection is gone: every command with an id that is still waiting
  // or unanswered hears `why` as its error.
  void Abandon(const std::string& why);
  // Runs what is due: log-on retries, the end of a wait, queued commands.
  void Tick(std::uint64_t now);
  // When Tick has something to do next, if ever.
  std::optional<std::uint64_t> NextDeadline() const;

  // Bytes for the server, in order.
  std::vector<std::uint8_t> TakeOutgoing();

  State state() const { return state_; }
  // Every command given has been sent and, as far as can be known, handled.
  bool Idle() const;
  // The log-on was refused or never got through.
  bool Failed() const { return state_ == State::kRefused; }
  // A "quit" has been reached.
  bool QuitRequested() const { return quitRequested_; }
  // Command lines not understood, not sent (a log-on without password), or
  // answered as not carried out.
  int commandErrors() const { return commandErrors_; }
  const PbxPicture& picture() const { return picture_; }

 private:
  void SendLogOn(std::uint64_t now);
  void SendFrame(std::uint8_t code, const std::vector<std::uint8_t>& payload);
  void Flush(std::uint64_t now);
  void Handle(std::uint8_t type, const std::uint8_t* payload, std::size_t n, std::uint64_t now);
  void Show(std::uint8_t type, const std::uint8_t* payload, std::size_t n,
            const std::optional<AnswerLedger::Owner>& owner);
  void Event(const std::string& text, const std::string& json);
  void Error(const std::string& text, JsonObject json, const std::optional<std::string>& id);
  void Refuse(const std::string& why);
  AnswerLedger::Owner LogOnOwner(bool failed = false) const;

  Options options_;
  Print print_;
  Print printError_;
  FrameReceiver rx_{FrameReceiver::Accept::kMessages};
  PbxPicture picture_;
  State state_ = State::kLoggingOn;
  std::uint64_t logonStart_ = 0;
  std::optional<std::string> logonId_;
  std::optional<std::uint64_t> logonRetryAt_;
  struct Queued {
    std::string line;
    std::optional<std::string> id;
  };
  std::deque<Queued> queue_;  // command lines given, not yet sent
  bool quitRequested_ = false;
  int commandErrors_ = 0;
  std::optional<std::uint64_t> waitUntil_;
  // One entry per 0x0C query in flight: `own` for the client's own, which
  // ends the answers of the command before it.
  struct Sync {
    bool own;
    std::string command;
    std::optional<std::string> id;
  };
  std::deque<Sync> syncs_;
  AnswerLedger ledger_;
  std::vector<std::uint8_t> out_;
};

}  // namespace vorn::client
