#pragma once
#include <cstdint>

namespace vorn {

class PbxLink;

// Every good frame from the PBX carries one message: a type byte and its
// data. The receive parser hands each one here after its acknowledgement
// has been decided and before it is sent.
//
// Handled so far: every message counts as a sign of life; type 3 (the
// extension numbering table: the end of the start-up mode re-sending),
// type 9 (table answers, with the server's own pending reads), type 18 (the
// PBX reporting in) and type 27 (keep-alive). The other types are
// acknowledged and ignored until their handling is added here.
//
// GUI thread only.
class Interpreter {
 public:
  static constexpr std::uint8_t kExtensionTable = 3;
  static constexpr std::uint8_t kTableAnswer = 9;
  static constexpr std::uint8_t kReportIn = 18;
  static constexpr std::uint8_t kKeepAlive = 27;

  explicit Interpreter(PbxLink& link);

  // msg[0] the type, msg[1..n-1] the data; n is 1..1505.
  void DispatchPbxMessage(const std::uint8_t* msg, std::uint16_t n);

  // CRC-16/KERMIT digest of the access password, from [Ramal] "Chave";
  // -1 while none is stored, until the PBX's configuration gives a default.
  std::int32_t accessDigest = -1;

 private:
  void HandleExtensionTable(const std::uint8_t* data, std::uint16_t length);
  void HandleTableAnswer(const std::uint8_t* data, std::uint16_t length);
  void HandleReportIn();

  PbxLink& link_;
};

}  // namespace vorn
