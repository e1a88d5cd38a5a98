#include "shell/startup_settings.h"

#include "applink/app_link.h"

namespace vorn {

namespace {

// The longest time limit whose milliseconds fit the 32-bit tick arithmetic.
constexpr int kMaxLimitSeconds = 4294967;

// A time limit in seconds, kept in milliseconds. A negative time has no
// meaning to fall back on but the default; a longer one than the ticks can
// measure is the longest they can.
std::uint32_t LimitMs(int seconds, int defaultSeconds) {
  if (seconds < 0) seconds = defaultSeconds;
  if (seconds > kMaxLimitSeconds) seconds = kMaxLimitSeconds;
  return static_cast<std::uint32_t>(seconds) * 1000u;
}

}  // namespace

StartupSettings ReadStartupSettings(const Settings& s) {
  StartupSettings v;
  // A digest is a 16-bit value; anything else cannot match a password, and
  // stands for no stored digest, as the missing key does.
  v.accessDigest = s.ReadInt(key::kRamal, key::kChave, -1);
  if (v.accessDigest < 0 || v.accessDigest > 0xFFFF) v.accessDigest = -1;
  // The locator listens on this port plus one; a number that is no port
  // stands for the default, as the missing key does.
  v.tcpPort = s.ReadInt(key::kTcpIp, key::kPorta, kDefaultTcpPort);
  if (v.tcpPort < 0 || v.tcpPort > 0xFFFF) v.tcpPort = kDefaultTcpPort;
  // A limit below 1 would let no application in, with nothing said to
  // anyone: it counts as no number, and the default applies.
  const int limit = s.ReadInt(key::kTcpIp, key::kLimiteConexoes, kDefaultConnectionLimit);
  v.connectionLimit = AppLink::ConnectionLimitOf(limit < 1 ? kDefaultConnectionLimit : limit);
  v.indicarErros = s.ReadInt(key::kTcpIp, key::kIndicarErros, 0) != 0;
  v.indicarFalhaRefresh = s.ReadInt(key::kTcpIp, key::kIndicarFalhaRefresh, 0) != 0;
  v.attendantCount =
      ParseAttendantList(s.ReadText(key::kPabx, key::kAtendedores, "", kAttendantListRoom), v.attendants, 96);
  // Kept in one byte, as the PBX's refresh command carries it, at least 4.
  v.refreshLimit = AppLink::RefreshLimitOf(s.ReadInt(key::kTcpIp, key::kLimiteRefresh, kDefaultRefreshLimit));
  v.holdLimitMs =
      LimitMs(s.ReadInt(key::kTempos, key::kLimiteRetencao, kDefaultHoldLimitSeconds), kDefaultHoldLimitSeconds);
  v.parkLimitMs = LimitMs(s.ReadInt(key::kTempos, key::kLimiteEstacionamento, kDefaultParkLimitSeconds),
                          kDefaultParkLimitSeconds);
  return v;
}

}  // namespace vorn
