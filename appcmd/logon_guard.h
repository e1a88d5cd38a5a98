#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/tick.h"

namespace vorn {

// Keeps password guessing slow, from one address and from many.
//
// One address: after 5 wrong passwords within a minute its log-ons are
// refused for 60 s, whatever password they carry. The table keeps every
// address that has a wrong password inside the last minute or a refusal in
// force; only the place of an address with neither is ever given to another.
//
// All addresses together: once 20 wrong passwords have come within a
// minute, the server is slowed. Every log-on is then decided only after a
// hold of a second, the right password too, so that a guesser who closes
// the connection early learns nothing and each guess keeps a connection
// slot for that second. A failed log-on is answered later the further the
// minute's count is past the budget, up to 30 s. That hold is what bounds
// the table: in a minute at most the budget and one guess per slot and held
// second can be decided, and kAddresses has room for all of them.
//
// The start and the end of each refusal, and of each slowed spell, go to
// the log once. Times are the loop's ticks. Loop thread only.
class LogonGuard {
 public:
  static constexpr int kWrongPasswords = 5;
  static constexpr std::uint32_t kWindowMs = 60000;
  static constexpr std::uint32_t kRefusalMs = 60000;
  static constexpr int kBudget = 20;  // wrong passwords a minute, all addresses
  static constexpr std::uint32_t kAnswerDelayMs = 1000;
  static constexpr std::uint32_t kSlowestAnswerMs = 30000;
  static constexpr std::uint32_t kDecisionHoldMs = 1000;
  // The most connections that can guess at once (the listener's slots).
  static constexpr int kConnections = 96;
  static constexpr int kAddresses = 6144;
  static_assert(kAddresses >= kBudget + 1 + kConnections * (kWindowMs / kDecisionHoldMs + 1),
                "room for every address that can guess within a minute");
  static constexpr std::size_t kAddressLength = 31;

  using LogSink = std::function<void(std::string_view)>;
  // Lines go to the server's log unless a sink is set.
  LogonGuard();

  // Whether a log-on from `address` is refused now without looking at its
  // password. A refusal that has run out ends here (and is logged).
  bool Refused(std::string_view address, platform::Tick now);
  // Whether log-ons are decided only after kDecisionHoldMs now.
  bool Slowed(platform::Tick now) const;
  // A log-on from `address` failed: a wrong password, or refused. Wrong
  // passwords count towards a refusal and towards the server's budget.
  // Returns how long after its arrival the answer is due.
  std::uint32_t Failed(std::string_view address, platform::Tick now, bool refused);
  // Ends (and logs) the refusals and the slowed spell that have run out;
  // true while any refusal or the slowed spell is still in force, so that
  // the caller keeps calling it about once a second.
  bool Review(platform::Tick now);

  // Failed log-ons from `address` while it has been in the table.
  std::uint32_t FailedLogons(std::string_view address) const;
  // Wrong passwords within the last minute, all addresses (counted up to
  // the point where the answers are as slow as they get).
  int WrongWithinWindow(platform::Tick now) const;
  int addressesKept() const;

  // Log-ons since the start (the status service reads them); Reset keeps them.
  struct Counts {
    std::uint64_t accepted = 0;
    std::uint64_t wrongPasswords = 0;
    std::uint64_t refused = 0;   // from an address while it is locked out
    std::uint64_t lockouts = 0;  // addresses locked out
  };
  const Counts& counts() const { return counts_; }
  void Accepted() { ++counts_.accepted; }
  // Addresses whose log-ons are refused now.
  int LockedOut(platform::Tick now) const;

  void SetLogSink(LogSink sink) { log_ = std::move(sink); }
  // Forgets every address and the server's count, as at start.
  void Reset();

 private:
  struct Entry {
    bool used = false;
    std::uint8_t length = 0;
    std::array<char, kAddressLength> address{};
    platform::Tick lastSeen = 0;
    // The last wrong passwords' ticks, the oldest at `next` once full.
    std::array<platform::Tick, kWrongPasswords> wrong{};
    std::uint8_t wrongCount = 0;
    std::uint8_t next = 0;
    bool refusing = false;
    platform::Tick refusedSince = 0;
    std::uint32_t failedLogons = 0;
    std::uint32_t refusedDuring = 0;  // log-ons refused in the current refusal

    std::string_view name() const { return {address.data(), length}; }
  };
  // Enough of the server's last wrong passwords to tell how far past the
  // budget the minute is, up to the slowest answer.
  static constexpr int kRecentWrong = kBudget + static_cast<int>(kSlowestAnswerMs / kAnswerDelayMs);

  Entry* Find(std::string_view address);
  const Entry* Find(std::string_view address) const;
  // The entry of `address`, or a place for it; null when every place holds
  // an address that may not be forgotten.
  Entry* FindOrTake(std::string_view address, platform::Tick now);
  bool Active(const Entry& e, platform::Tick now) const;
  void EndRefusal(Entry& e);
  void Log(const std::string& line) const;

  // Allocated once, at its full size.
  std::unique_ptr<std::array<Entry, kAddresses>> entries_;
  std::array<platform::Tick, kRecentWrong> recentWrong_{};
  int recentCount_ = 0;
  int recentNext_ = 0;
  bool slowed_ = false;
  std::uint32_t wrongWhileSlowed_ = 0;
  std::uint32_t refusalsWhileSlowed_ = 0;
  bool fullLogged_ = false;
  bool recorded_ = false;  // anything to forget
  LogSink log_;
  Counts counts_;
};

}  // namespace vorn
