#pragma once
#include <cstdint>
#include <string>

#include "pbx/settings.h"

namespace vorn {

// The values start-up reads from the settings file into memory, with their
// bounds applied, in the order start-up reads them.
struct StartupSettings {
  int accessDigest = -1;        // [Ramal] "Chave"; -1: none stored
  int tcpPort = kDefaultTcpPort;  // [TCP/IP] "Porta", for the locator
  int connectionLimit = kDefaultConnectionLimit;  // 1..96
  bool indicarErros = false;
  bool indicarFalhaRefresh = false;
  std::uint8_t attendants[96] = {};
  int attendantCount = 0;
  std::uint8_t refreshLimit = kDefaultRefreshLimit;  // seconds, one byte, at least 4
  std::uint32_t holdLimitMs = kDefaultHoldLimitSeconds * 1000u;
  std::uint32_t parkLimitMs = kDefaultParkLimitSeconds * 1000u;
};

StartupSettings ReadStartupSettings(const Settings& settings);

}  // namespace vorn
