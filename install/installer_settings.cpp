/*
 * Reads and writes the settings the installer shares with the installed server, through the
 * platform's profile functions. Ports are read with a fallback, while the password digest and the
 * serial line settings are written to the installer's own file and also to the server's when one
 * is named.
 */
#include "install/installer_settings.h"

#include <cstdint>

#include "pbx/crc16.h"
#include "platform/cp1252.h"
#include "platform/profile.h"

namespace vorn::install {

std::string ReadInstallerTcpPort() {
  return platform::GetProfileString(kInstallerSettingsFile, "TCP/IP", "Porta", "2000", 30);
}

std::string ReadServerTcpPort(const std::string& serverSettingsFile, const std::string& fallback) {
  const std::string port = platform::GetProfileString(serverSettingsFile, "TCP/IP", "Porta", "", 30);
  // The empty default above makes a missing entry and an empty one look alike, and both give the
  // fallback.
  return port.empty() ? fallback : port;
}

std::string PasswordBytes(const std::string& passwordUtf8) { return platform::Utf8ToCp1252(passwordUtf8); }

void WritePasswordDigest(const std::string& passwordUtf8, const std::string& serverSettingsFile) {
  // The digest depends on the encoding: "é" is the single byte 0xE9 here but two bytes in UTF-8.
  const std::string bytes = PasswordBytes(passwordUtf8);
  const std::uint16_t digest = Crc16Kermit(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  // The digest is stored as decimal text, from "0" to "65535".
  const std::string text = std::to_string(digest);
  platform::WriteProfileString(kInstallerSettingsFile, "Ramal", "Chave", text);
  if (!serverSettingsFile.empty()) platform::WriteProfileString(serverSettingsFile, "Ramal", "Chave", text);
}

void WritePortSettings(const std::string& portName, const std::string& serverSettingsFile) {
  for (const std::string& file : {std::string(kInstallerSettingsFile), serverSettingsFile}) {
    if (file.empty()) continue;
    platform::WriteProfileString(file, "Serial", "Porta", portName);
    platform::WriteProfileString(file, "Serial", "Velocidade", "19200");
    platform::WriteProfileString(file, "Serial", "Paridade", "None");
    platform::WriteProfileString(file, "Serial", "Bits de Parada", "1");
  }
}

}  // namespace vorn::install
