#include "shell/startup_settings.h"

#include "applink/app_link.h"

namespace vorn {

StartupSettings ReadStartupSettings(const Settings& s) {
  StartupSettings v;
  v.accessDigest = s.ReadInt(key::kRamal, key::kChave, -1);
  v.tcpPort = s.ReadInt(key::kTcpIp, key::kPorta, kDefaultTcpPort);
  // A negative limit lets nobody in, as 0 does.
  v.connectionLimit = AppLink::ConnectionLimitOf(s.ReadInt(key::kTcpIp, key::kLimiteConexoes, kDefaultConnectionLimit));
  v.indicarErros = s.ReadInt(key::kTcpIp, key::kIndicarErros, 0) != 0;
  v.indicarFalhaRefresh = s.ReadInt(key::kTcpIp, key::kIndicarFalhaRefresh, 0) != 0;
  v.attendantCount =
      ParseAttendantList(s.ReadText(key::kPabx, key::kAtendedores, "", kAttendantListRoom), v.attendants, 96);
  // Kept in one byte, as the PBX's refresh command carries it, at least 4.
  v.refreshLimit = AppLink::RefreshLimitOf(s.ReadInt(key::kTcpIp, key::kLimiteRefresh, kDefaultRefreshLimit));
  v.holdLimitMs = static_cast<std::uint32_t>(s.ReadInt(key::kTempos, key::kLimiteRetencao, kDefaultHoldLimitSeconds)) * 1000u;
  v.parkLimitMs =
      static_cast<std::uint32_t>(s.ReadInt(key::kTempos, key::kLimiteEstacionamento, kDefaultParkLimitSeconds)) * 1000u;
  return v;
}

}  // namespace vorn
