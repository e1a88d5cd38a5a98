#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "platform/profile.h"

namespace vorn {

// The server's settings file: sections and keys of every subsystem. Each
// call goes to the file; callers keep in memory the values they need.
namespace key {
inline constexpr const char* kTcpIp = "TCP/IP";
inline constexpr const char* kPorta = "Porta";
inline constexpr const char* kLimiteConexoes = "Limite Conexões";
inline constexpr const char* kLimiteRefresh = "Limite Refresh";
inline constexpr const char* kDebug = "Debug";
// The local address the application listener binds to (dotted IPv4 text);
// empty or missing: every address.
inline constexpr const char* kEndereco = "Endereço";
// 1: the debug port listens on every address, not only on the loopback.
inline constexpr const char* kDebugRede = "Debug Rede";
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

// The capture of the PBX link: the file ("Captura"), its size in MiB before
// the next one starts ("Captura Tamanho") and how many are kept ("Captura
// Arquivos").
inline constexpr const char* kDepuracao = "Depuração";
inline constexpr const char* kCaptura = "Captura";
inline constexpr const char* kCapturaTamanho = "Captura Tamanho";
inline constexpr const char* kCapturaArquivos = "Captura Arquivos";

// The status page and the metrics over HTTP: the address and the port
// ("Porta", 0: none) they are served on.
inline constexpr const char* kEstado = "Estado";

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
inline constexpr int kDefaultStatusPort = 2080;
inline constexpr const char* kDefaultStatusAddress = "127.0.0.1";
inline constexpr int kDefaultHoldLimitSeconds = 15;
inline constexpr int kDefaultParkLimitSeconds = 180;
inline constexpr const char* kDefaultInitMode = "2";

// Every read and write goes to the file through the platform's profile
// functions, with one memory across the run: a file that exists but cannot
// be read (no permission, a folder, a FIFO, a device, an I/O error, far too
// large) is never written over. From the first time it is found so, every
// read gives the caller's default and every write is refused until the
// program ends, even should the file become readable meanwhile: a start
// with the wrong rights or a wrong file must not replace the user's
// settings with the few this run would write. The handler hears of it once.
//
// GUI thread only.
class Settings {
 public:
  using UnreadableHandler = std::function<void(const platform::ProfileReadError&)>;

  explicit Settings(std::string fileName) : fileName_(std::move(fileName)) {}

  const std::string& fileName() const { return fileName_; }
  std::string path() const;

  std::string ReadText(const char* section, const char* key, const std::string& defaultValue, std::size_t room) const;
  int ReadInt(const char* section, const char* key, int defaultValue) const;
  // False when nothing was written; the callers tell nobody.
  bool WriteText(const char* section, const char* key, const std::string& value) const;

  // A handler set after the file was found unreadable hears of it at once.
  void SetUnreadableHandler(UnreadableHandler handler);
  // The file was found unreadable in this run; readError() says why.
  bool unreadable() const { return unreadable_; }
  const platform::ProfileReadError& readError() const { return readError_; }

 private:
  void Note(platform::ProfileReadError& error) const;

  std::string fileName_;
  // Found by reads as well as writes, and the readers hold the settings
  // as const: the memory of the run is not part of what they read.
  mutable bool unreadable_ = false;
  mutable platform::ProfileReadError readError_;
  UnreadableHandler onUnreadable_;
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
