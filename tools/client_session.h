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

  ClientSession(Options options, Print print);

  // The connection is up: log on (or be ready at once without it).
  void Start(std::uint64_t now);
  void Received(const std::uint8_t* data, std::size_t n, std::uint64_t now);
  // A command line. Each is understood and sent in its turn, once the
  // log-on and the commands before it are through; "quit" ends the session
  // there.
  void Submit(const std::string& line, std::uint64_t now);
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
  void Refuse(const std::string& why);

  Options options_;
  Print print_;
  FrameReceiver rx_{FrameReceiver::Accept::kMessages};
  PbxPicture picture_;
  State state_ = State::kLoggingOn;
  std::uint64_t logonStart_ = 0;
  std::optional<std::uint64_t> logonRetryAt_;
  std::deque<std::string> queue_;  // command lines given, not yet sent
  bool quitRequested_ = false;
  int commandErrors_ = 0;
  std::optional<std::uint64_t> waitUntil_;
  // One entry per 0x0C query in flight: true for the client's own.
  std::deque<bool> syncs_;
  AnswerLedger ledger_;
  std::vector<std::uint8_t> out_;
};

}  // namespace vorn::client
