#pragma once
#include <string>

namespace vorn::install {

// The installer's own settings file, in the Windows directory.
inline constexpr const char* kInstallerSettingsFile = "vorn.ini";

// [TCP/IP] Porta of the installer's settings file, default "2000".
std::string ReadInstallerTcpPort();

// The port the installed server listens on: its own settings file's
// [TCP/IP] Porta when it has one, else `fallback`.
std::string ReadServerTcpPort(const std::string& serverSettingsFile, const std::string& fallback);

// The access password's digest (CRC-16/KERMIT of its Windows-1252 bytes) as
// [Ramal] Chave, into the installer's file and into the server's own, so
// that the installed server accepts the password typed in the wizard.
void WritePasswordDigest(const std::string& passwordUtf8, const std::string& serverSettingsFile);

// The port that answered the probe, with the probe's line settings, into
// [Serial] of both files.
void WritePortSettings(const std::string& portName, const std::string& serverSettingsFile);

// The bytes the password is digested and sent as.
std::string PasswordBytes(const std::string& passwordUtf8);

}  // namespace vorn::install
