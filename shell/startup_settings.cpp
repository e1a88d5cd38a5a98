#include "shell/startup_settings.h"

namespace vorn {

StartupSettings ReadStartupSettings(const Settings& s) {
  StartupSettings v;
  v.accessDigest = s.ReadInt(key::kRamal, key::kChave, -1);
  v.tcpPort = s.ReadInt(key::kTcpIp, key::kPorta, kDefaultTcpPort);
  v.connectionLimit = s.ReadInt(key::kTcpIp, key::kLimiteConexoes, kDefaultConnectionLimit);
  if (v.connectionLimit > 96) v.connectionLimit = 96;
  // A negative limit lets nobody in, as 0 does.
  if (v.connectionLimit < 0) v.connectionLimit = 0;
  v.indicarErros = s.ReadInt(key::kTcpIp, key::kIndicarErros, 0) != 0;
  v.indicarFalhaRefresh = s.ReadInt(key::kTcpIp, key::kIndicarFalhaRefresh, 0) != 0;
  v.attendantCount =
      ParseAttendantList(s.ReadText(key::kPabx, key::kAtendedores, "", kAttendantListRoom), v.attendants, 96);
  // Kept in one byte, as the PBX's refresh command carries it.
  v.refreshLimit = static_cast<std::uint8_t>(s.ReadInt(key::kTcpIp, key::kLimiteRefresh, kDefaultRefreshLimit));
  v.holdLimitMs = static_cast<std::uint32_t>(s.ReadInt(key::kTempos, key::kLimiteRetencao, kDefaultHoldLimitSeconds)) * 1000u;
  v.parkLimitMs =
      static_cast<std::uint32_t>(s.ReadInt(key::kTempos, key::kLimiteEstacionamento, kDefaultParkLimitSeconds)) * 1000u;
  if (v.refreshLimit < 4) v.refreshLimit = 4;
  return v;
}

}  // namespace vorn
