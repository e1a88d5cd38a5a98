#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/tick.h"

namespace vorn {

// Keeps password guessing slow: counts the wrong passwords of each peer
// address, and after 5 of them within a minute refuses that address's
// log-ons for 60 s, whatever password they carry. The table has room for 32
// addresses; a new one takes the place of the one heard from longest ago.
// Times are the loop's ticks. Loop thread only.
class LogonGuard {
 public:
  static constexpr int kAddresses = 32;
  static constexpr int kWrongPasswords = 5;
  static constexpr std::uint32_t kWindowMs = 60000;
  static constexpr std::uint32_t kRefusalMs = 60000;
  static constexpr std::size_t kAddressLength = 31;

  using LogSink = std::function<void(std::string_view)>;
  // The start of a refusal goes to the server's log unless a sink is set.
  LogonGuard();

  // Whether a log-on from `address` is refused now without looking at its
  // password. A refusal that has run out is forgotten here.
  bool Refused(std::string_view address, platform::Tick now);
  // A log-on from `address` failed: a wrong password, or refused. Wrong
  // passwords count towards a refusal; its start is written to the log.
  void Failed(std::string_view address, platform::Tick now, bool refused);
  // Failed log-ons from `address` while it has been in the table.
  std::uint32_t FailedLogons(std::string_view address) const;

  void SetLogSink(LogSink sink) { log_ = std::move(sink); }

 private:
  struct Entry {
    bool used = false;
    std::string address;  // at most kAddressLength characters
    platform::Tick lastSeen = 0;
    // The last wrong passwords' ticks, the oldest at `next` once full.
    std::array<platform::Tick, kWrongPasswords> wrong{};
    int wrongCount = 0;
    int next = 0;
    bool refusing = false;
    platform::Tick refusedSince = 0;
    std::uint32_t failedLogons = 0;
  };

  Entry* Find(std::string_view address);
  const Entry* Find(std::string_view address) const;
  Entry& FindOrTake(std::string_view address, platform::Tick now);

  std::array<Entry, kAddresses> entries_;
  LogSink log_;
};

}  // namespace vorn
