/*
 * Turns command lines into frames for the server and the server's frames into printed lines,
 * behind a log-on state machine. Submit queues a line, Flush sends from the queue while the state
 * is kReady, and Received cuts incoming bytes into frames for Handle, which moves the state and
 * prints through Show. Outgoing frames gather in out_ until the caller takes them. Start or LogOn
 * has to run before commands can go out, and the caller keeps waits and retries moving by calling
 * Tick at NextDeadline.
 */
#include "tools/client_session.h"

#include <algorithm>
#include <cstring>

#include "appcmd/command_codes.h"
#include "pbx/app_messages.h"
#include "tools/client_commands.h"
#include "tools/message_decoder.h"

namespace vorn::client {

ClientSession::ClientSession(Options options, Print print, Print printError)
    : options_(std::move(options)), print_(std::move(print)), printError_(std::move(printError)) {}

namespace {

// The sender's id, given back as the same JSON value.
JsonObject WithId(JsonObject json, const std::optional<std::string>& id) {
  if (id) json.AddRaw("id", *id);
  return json;
}

}  // namespace

void ClientSession::Start(std::uint64_t now) {
  if (!options_.logOn) {
    // No snapshot will come to release the queue, so the session is ready here and lines submitted
    // earlier go out at once.
    state_ = State::kReady;
    Flush(now);
    return;
  }
  // Set here and not in SendLogOn, so that retries count against the same timeout.
  logonStart_ = now;
  SendLogOn(now);
}

void ClientSession::LogOn(const std::string& password, std::uint64_t now, std::optional<std::string> id) {
  logonId_ = std::move(id);
  options_.password = password;
  options_.logOn = true;
  logonStart_ = now;
  SendLogOn(now);
}

// Entering kLoggingOn also holds the queue, because Flush returns in any state but kReady; queued
// commands wait for the new snapshot.
void ClientSession::SendLogOn(std::uint64_t now) {
  state_ = State::kLoggingOn;
  logonRetryAt_.reset();
  // The length travels in a single byte, so at most 255 bytes of the password are sent; "abc"
  // becomes 03 61 62 63.
  const std::size_t n = std::min<std::size_t>(options_.password.size(), 255);
  std::vector<std::uint8_t> payload(1 + n);
  payload[0] = static_cast<std::uint8_t>(n);
  std::memcpy(payload.data() + 1, options_.password.data(), n);
  SendFrame(cmd::kLogOn, payload);
  Event("logging on", JsonObject().Add("event", "logon").Add("stage", "sent").str());
}

void ClientSession::SendFrame(std::uint8_t code, const std::vector<std::uint8_t>& payload) {
  const std::size_t size = std::min<std::size_t>(payload.size(), app_frame::kMaxReceivedLength - 1);
  const std::size_t at = out_.size();
  out_.resize(at + app_frame::kHeaderSize + size);
  BuildAppFrame(out_.data() + at, code, static_cast<std::uint16_t>(size), payload.data());
}

void ClientSession::Submit(const std::string& line, std::uint64_t now, std::optional<std::string> id) {
  const std::vector<std::string> words = SplitWords(line);
  if (words.empty() || words[0][0] == '#') return;
  if (words[0] == "help" || words[0] == "?") {
    print_(CommandHelp());
    return;
  }
  // A mistake is told at once, not after the log-on and the snapshot.
  const Command checked = CheckCommand(words);
  if (checked.kind == Command::Kind::kError) {
    ++commandErrors_;
    Error("error: " + checked.error, JsonObject().Add("event", "error").Add("command", line).Add("text", checked.error), id);
    return;
  }
  // Understood when its turn comes, so that "@2101" finds the numbering
  // of the snapshot that comes first.
  queue_.push_back({line, std::move(id)});
  Flush(now);
}

// Commands already sent are told first, then those still queued, which is the order they were
// given in. A query the user typed has two entries in syncs_; the own one carries the id, so it is
// told once.
void ClientSession::Abandon(const std::string& why) {
  for (const Sync& s : syncs_)
    if (s.own && s.id) Error("error: " + why, JsonObject().Add("event", "error").Add("command", s.command).Add("text", why), s.id);
  for (const Queued& q : queue_)
    if (q.id) Error("error: " + why, JsonObject().Add("event", "error").Add("command", q.line).Add("text", why), q.id);
  syncs_.clear();
  queue_.clear();
}

void ClientSession::Flush(std::uint64_t now) {
  if (state_ != State::kReady) return;
  while (!queue_.empty()) {
    if (waitUntil_) {
      if (now < *waitUntil_) return;
      waitUntil_.reset();
    }
    const Queued q = queue_.front();
    const std::string& line = q.line;
    queue_.pop_front();
    const Command c = ParseCommand(SplitWords(line), picture_);
    if (c.kind == Command::Kind::kQuit) {
      quitRequested_ = true;
      queue_.clear();
      break;
    }
    if (c.kind == Command::Kind::kError) {
      ++commandErrors_;
      Error("error: " + c.error, JsonObject().Add("event", "error").Add("command", line).Add("text", c.error), q.id);
      continue;
    }
    if (c.kind == Command::Kind::kWait) {
      // With now at 5000 and a wait of 200, the loop's next turn sees 5000 < 5200 and returns if
      // more is queued; a Flush at 5200 clears the wait and goes on.
      waitUntil_ = now + c.waitMs;
      continue;
    }
    if (c.kind == Command::Kind::kLogOn) {
      if (!options_.logOn) {
        ++commandErrors_;
        Error("error: no password to log on with",
              JsonObject().Add("event", "error").Add("command", line).Add("text", "no password to log on with"), q.id);
        continue;
      }
      // The snapshot that follows holds back the commands behind it.
      logonStart_ = now;
      logonId_ = q.id;
      SendLogOn(now);
      return;
    }
    if (c.kind != Command::Kind::kRequest) continue;
    SendFrame(c.request.code, c.request.payload);
    // Unanswered before a log-on: awaited only after one.
    if (c.request.code == cmd::kQueryReserved && options_.logOn) syncs_.push_back({false, {}, {}});
    Event("> " + c.request.name, WithId(JsonObject()
                                            .Add("event", "sent")
                                            .Add("command", c.request.name)
                                            .Add("code", c.request.code)
                                            .Add("payload", HexBytes(c.request.payload.data(), c.request.payload.size(), "")),
                                        q.id)
                                     .str());
    // Queries are answered only after a log-on; without one there is no
    // mark, and no way to know when the server is done.
    ledger_.Sent(c.request.code, c.request.payload, options_.logOn, q.id);
    if (options_.logOn) {
      // The mark goes out right behind its command and its entry goes last in syncs_, so replies
      // and entries pair up first in, first out.
      SendFrame(cmd::kQueryReserved, {});
      syncs_.push_back({true, c.request.name, q.id});
    }
  }
  // A wait with nothing queued behind it never reaches the check in the loop; clearing it here
  // lets Idle become true.
  if (waitUntil_ && now >= *waitUntil_) waitUntil_.reset();
}

// Feed's result moves the read position, and a completed frame is handled before more bytes are
// fed. Several frames in one read are thus handled in order, and a partial one stays in rx_ for
// the next call.
void ClientSession::Received(const std::uint8_t* data, std::size_t n, std::uint64_t now) {
  std::size_t used = 0;
  while (used < n) {
    used += rx_.Feed(data + used, n - used);
    if (rx_.frameComplete()) Handle(rx_.code(), rx_.payload(), rx_.payloadLength(), now);
  }
}

// The log-on's answers: its status codes and the snapshot.
AnswerLedger::Owner ClientSession::LogOnOwner(bool failed) const {
  return {cmd::kLogOn, CommandName(cmd::kLogOn), failed, logonId_};
}

void ClientSession::Handle(std::uint8_t type, const std::uint8_t* p, std::size_t n, std::uint64_t now) {
  // Tested before the state, so marks sent before a renewed log-on are still taken out. The front
  // entry is the oldest query in flight, which relies on replies coming in sending order.
  if (type == msg::kQueryReply && n >= 1 && p[0] == cmd::kQueryReserved && !syncs_.empty()) {
    const Sync sync = syncs_.front();
    syncs_.pop_front();
    if (sync.own) {
      ledger_.MarkAnswered();
      // A command with an id hears that it is through.
      if (sync.id && options_.json)
        print_(WithId(JsonObject().Add("event", "done").Add("command", sync.command), sync.id).str());
      return;
    }
  }
  if (type == msg::kStatus && n >= 1 && state_ == State::kLoggingOn) {
    if (p[0] == status::kWrongPassword) {
      Show(type, p, n, LogOnOwner(true));
      Refuse("wrong password");
      return;
    }
    if (p[0] == status::kTablesNotLoaded) {
      // With the default 30000 ms and a first attempt at 5000, this status at 34999 still gets a
      // retry, and at 35000 the log-on is refused.
      if (now - logonStart_ >= options_.logonTimeoutMs) {
        Show(type, p, n, LogOnOwner(true));
        Refuse("the PBX tables did not load in time");
        return;
      }
      logonRetryAt_ = now + options_.logonRetryMs;
      Event("PBX tables not loaded yet; logging on again shortly",
            JsonObject().Add("event", "logon").Add("stage", "retry").str());
      return;
    }
  }
  // The first kConfig while logging on marks the start of the snapshot; until kSnapshotEnd,
  // messages are credited to the log-on and not looked up in the ledger.
  if (state_ == State::kLoggingOn && type == msg::kConfig) {
    state_ = State::kSnapshot;
    Event("snapshot:", JsonObject().Add("event", "snapshot").str());
  }
  const std::optional<AnswerLedger::Owner> owner =
      state_ == State::kSnapshot ? std::optional<AnswerLedger::Owner>(LogOnOwner()) : ledger_.Match(type, p, n);
  Show(type, p, n, owner);
  // An answer that says a command was not carried out fails the run, as a
  // command the client could not send does; "not delivered" is always one.
  const bool refused = type == msg::kStatus && n >= 1 && p[0] == status::kRequestRefused;
  if ((owner && owner->failed) || refused) ++commandErrors_;
  // The owner was chosen above, so the end message itself still belongs to the log-on; Flush then
  // releases the commands held back.
  if (state_ == State::kSnapshot && type == msg::kSnapshotEnd) {
    state_ = State::kReady;
    Event("logged on", WithId(JsonObject().Add("event", "logon").Add("stage", "done"), logonId_).str());
    Flush(now);
  }
}

void ClientSession::Show(std::uint8_t type, const std::uint8_t* p, std::size_t n,
                         const std::optional<AnswerLedger::Owner>& owner) {
  const Decoded d = DecodeMessage(type, p, n, picture_);
  if (options_.json) {
    if (!owner) {
      print_(d.json);
      return;
    }
    print_(WithId(JsonObject::FromText(d.json)
                      .AddRaw("for", JsonObject().Add("code", owner->code).Add("command", owner->name).str()),
                  owner->id)
               .str());
    return;
  }
  // The snapshot's lines are the log-on's without saying so.
  const bool named = owner && owner->code != cmd::kLogOn;
  print_("[" + std::to_string(type) + "] " + d.text + (named ? " (for " + owner->name + ")" : std::string()));
}

void ClientSession::Event(const std::string& text, const std::string& json) { print_(options_.json ? json : text); }

void ClientSession::Error(const std::string& text, JsonObject json, const std::optional<std::string>& id) {
  // Calling an empty std::function throws, so without a printError the errors go to print_.
  const Print& out = printError_ ? printError_ : print_;
  out(options_.json ? WithId(std::move(json), id).str() : text);
}
void ClientSession::Refuse(const std::string& why) {
  state_ = State::kRefused;
  logonRetryAt_.reset();
  Abandon("the log-on failed: " + why);
  Error("log-on failed: " + why, JsonObject().Add("event", "logon").Add("stage", "failed").Add("text", why), logonId_);
}

void ClientSession::Tick(std::uint64_t now) {
  if (logonRetryAt_ && now >= *logonRetryAt_) SendLogOn(now);
  Flush(now);
}

std::optional<std::uint64_t> ClientSession::NextDeadline() const {
  if (logonRetryAt_) return logonRetryAt_;
  // A wait is reported only in kReady, where Flush can act on it; in another state a deadline
  // already past would make the caller tick again and again without effect.
  if (waitUntil_ && state_ == State::kReady) return waitUntil_;
  return std::nullopt;
}

std::vector<std::uint8_t> ClientSession::TakeOutgoing() {
  std::vector<std::uint8_t> out;
  out.swap(out_);
  return out;
}

// A refused session counts as idle, since its queue does not move until a new LogOn. Without a
// log-on syncs_ stays empty, so idle then means sent, not handled.
bool ClientSession::Idle() const {
  if (state_ == State::kRefused) return true;
  if (state_ != State::kReady) return false;
  return queue_.empty() && !waitUntil_ && syncs_.empty();
}

}  // namespace vorn::client
