#include "tools/answer_ledger.h"

#include "appcmd/command_codes.h"
#include "pbx/app_messages.h"
#include "pbx/protocol_codes.h"
#include "tools/client_commands.h"

namespace vorn::client {

namespace {

constexpr std::size_t kMostUnmarked = 64;

// What answers a command is its row of the list of commands; a code
// without a row has no answer.
const code::Command* RowOf(std::uint8_t code) { return code::Find(cmd::kRows, code); }

bool MayCause(std::uint8_t code, std::uint8_t status) {
  const code::Command* row = RowOf(code);
  return row && code::CodeSet{row->statuses}.Has(status);
}
bool AnswersLater(std::uint8_t code) {
  const code::Command* row = RowOf(code);
  return row && row->later;
}
bool Waits(std::uint8_t code) {
  const code::Command* row = RowOf(code);
  return row && row->waits;
}

// The command whose later answer a message type is.
std::optional<std::uint8_t> AnsweredLaterBy(std::uint8_t type) {
  for (const code::Command& row : cmd::kRows)
    if (row.later && row.reply == type) return row.first;
  return std::nullopt;
}

// Message 20 [p, 0] refuses any command of the party group; [p, 1] grants
// only a lock.
bool RefusedByLock(std::uint8_t code, std::uint8_t) { return (code & 0xF0) == cmd::kGroupParty; }
bool GrantedLock(std::uint8_t code, std::uint8_t) { return code == cmd::kLock; }

}  // namespace

void AnswerLedger::Sent(std::uint8_t code, const std::vector<std::uint8_t>& payload, bool marked,
                        std::optional<std::string> id) {
  // The server keeps one request of each kind per connection; a new one
  // takes the place of the one before (and of its id).
  if (AnswersLater(code) && code != cmd::kWriteTable && !payload.empty()) laterIds_[{code, payload[0]}] = id;
  open_.push_back({code, marked, std::move(id)});
  if (!marked && open_.size() > kMostUnmarked) open_.pop_front();
}

std::optional<std::string> AnswerLedger::LaterId(std::uint8_t code, std::uint8_t key, bool keep) {
  const auto it = laterIds_.find({code, key});
  if (it == laterIds_.end()) return std::nullopt;
  std::optional<std::string> id = it->second;
  if (!keep) laterIds_.erase(it);
  return id;
}

void AnswerLedger::MarkAnswered() {
  while (!open_.empty()) {
    const Entry e = open_.front();
    open_.pop_front();
    // A write that was not refused at once waits for the PBX.
    if (e.code == cmd::kWriteTable && !e.answered) writesWaiting_.push_back(e.id);
    if (e.marked) return;
  }
}

AnswerLedger::Entry* AnswerLedger::Find(bool (*fits)(std::uint8_t, std::uint8_t), std::uint8_t arg) {
  for (Entry& e : open_) {
    if (!e.answered && fits(e.code, arg)) return &e;
    if (e.marked) break;
  }
  return nullptr;
}

AnswerLedger::Owner AnswerLedger::OwnerOf(std::uint8_t code, bool failed, std::optional<std::string> id) {
  const char* name = CommandName(code);
  return {code, name ? name : "raw", failed, std::move(id)};
}

std::optional<AnswerLedger::Owner> AnswerLedger::Match(std::uint8_t type, const std::uint8_t* p, std::size_t n) {
  if (type == msg::kQueryReply) {
    if (n == 0) return std::nullopt;
    // The reply names its query; the one waiting is its command.
    for (Entry& e : open_) {
      if (e.code == p[0] && !e.answered) {
        e.answered = true;
        return OwnerOf(p[0], false, e.id);
      }
      if (e.marked) break;
    }
    return OwnerOf(p[0], false);
  }
  if (type == msg::kLock) {
    const bool granted = n >= 2 && p[1] != 0;
    Entry* e = Find(granted ? GrantedLock : RefusedByLock, 0);
    if (!e) return granted ? std::optional<Owner>(OwnerOf(cmd::kLock, false)) : std::nullopt;
    e->answered = true;
    return OwnerOf(e->code, !granted, e->id);
  }
  if (type == msg::kStatus) {
    if (n == 0) return std::nullopt;
    const std::uint8_t status = p[0];
    Entry* e = Find(MayCause, status);
    // A refusal at once belongs to the command being handled; a write the
    // PBX never took is told later, seconds after it was taken. A command
    // that waits for the PBX is then often the one in hand, and the same
    // status could be the refusal of one of its keys; but the write is owed
    // its answer, and a few keys in ten seconds seldom fill the link's
    // queue, so the waiting write is named.
    const bool inAWait = e && Waits(e->code);
    if ((!e || inAWait) && status == status::kRequestRefused && !writesWaiting_.empty()) {
      std::optional<std::string> id = writesWaiting_.front();
      writesWaiting_.pop_front();
      return OwnerOf(cmd::kWriteTable, true, std::move(id));
    }
    if (!e) return std::nullopt;
    e->answered = true;
    return OwnerOf(e->code, true, e->id);
  }
  if (const std::optional<std::uint8_t> command = AnsweredLaterBy(type)) {
    if (type == msg::kTableWriteDone) {
      for (Entry& e : open_) {
        if (e.code == cmd::kWriteTable && !e.answered) {
          e.answered = true;
          return OwnerOf(*command, false, e.id);
        }
      }
      std::optional<std::string> id;
      if (!writesWaiting_.empty()) {
        id = writesWaiting_.front();
        writesWaiting_.pop_front();
      }
      return OwnerOf(*command, false, std::move(id));
    }
    // Standing table reads (200, 205, 206) and party requests keep
    // answering; a data request and any other table read answer once.
    const std::uint8_t key = n ? p[0] : 0;
    const bool keep =
        *command == cmd::kPartyRequest || (*command == cmd::kReadTable && code::table::StandingBit(key) >= 0);
    return OwnerOf(*command, false, LaterId(*command, key, keep));
  }
  return std::nullopt;
}

}  // namespace vorn::client
