#pragma once
#include <cstdint>
#include <string>

namespace vorn {

// The server's settings file: sections and keys of every subsystem, read and
// written through the platform's profile functions. Each call goes to the
// file; callers keep in memory the values they need.
namespace key {
inline constexpr const char* kTcpIp = "TCP/IP";
inline constexpr const char* kPorta = "Porta";
inline constexpr const char* kLimiteConexoes = "Limite Conexões";
inline constexpr const char* kLimiteRefresh = "Limite Refresh";
inline constexpr const char* kDebug = "Debug";
inline constexpr const char* kIndicarErros = "Indicar Erros";
inline constexpr const char* kIndicarFalhaRefresh = "Indicar falha refresh";

inline constexpr const char* kTempos = "Tempos";
inline constexpr const char* kLimiteRetencao = "Limite Retenção";
inline constexpr const char* kLimiteEstacionamento = "Limite Estacionamento";

inline constexpr const char* kPabx = "PABX";
inline constexpr const char* kAtendedores = "Atendedores";

inline constexpr const char* kRamal = "Ramal";
inline constexpr const char* kChave = "Chave";
inline constexpr const char* kModoInicializacao = "Modo Inicialização";

inline constexpr const char* kTermos = "Termos";
inline constexpr const char* kAceito = "Aceito";

inline constexpr const char* kPastas = "Pastas";
inline constexpr const char* kVorn = "Vorn";

inline constexpr const char* kSerial = "Serial";
// [Serial] "Porta" shares its key name with [TCP/IP] "Porta".
inline constexpr const char* kVelocidade = "Velocidade";
inline constexpr const char* kParidade = "Paridade";
inline constexpr const char* kBitsDeParada = "Bits de Parada";
}  // namespace key

// Defaults of the keys that several subsystems read.
inline constexpr int kDefaultTcpPort = 2000;
inline constexpr int kDefaultConnectionLimit = 96;
inline constexpr int kDefaultRefreshLimit = 10;
inline constexpr int kDefaultDebugPort = 13;
inline constexpr int kDefaultHoldLimitSeconds = 15;
inline constexpr int kDefaultParkLimitSeconds = 180;
inline constexpr const char* kDefaultInitMode = "2";

class Settings {
 public:
  explicit Settings(std::string fileName) : fileName_(std::move(fileName)) {}

  const std::string& fileName() const { return fileName_; }
  std::string path() const;

  std::string ReadText(const char* section, const char* key, const std::string& defaultValue, std::size_t room) const;
  int ReadInt(const char* section, const char* key, int defaultValue) const;
  // Failed writes are not reported to anyone.
  void WriteText(const char* section, const char* key, const std::string& value) const;

 private:
  std::string fileName_;
};

// The attendant list: decimal numbers, each followed by a comma, each the
// attendant's party code plus 1. Reads at most `capacity` entries; returns
// the count.
int ParseAttendantList(const std::string& text, std::uint8_t* out, int capacity);
std::string FormatAttendantList(const std::uint8_t* list, int count);

// Room with which the list is read: 288 characters (96 entries of two digits
// and a comma) and the terminator.
inline constexpr std::size_t kAttendantListRoom = 289;

}  // namespace vorn
