#pragma once
#include <cstdint>

#include "applink/app_link.h"
#include "appcmd/table_write_confirmations.h"
#include "pbx/pbx_link.h"

namespace vorn {

// Group 0x60: the PBX's tables read and written, and one party's terminal
// spoken to at the data level. The server forwards: it builds the PBX
// command, notes on the connection what it waits for, and the answer is
// routed back to that connection alone (AppEvents' targeted rules; the
// write confirmations by TableWriteConfirmations).
//
// Table writes (0x61): a connection with a write still waiting is refused
// (type 11 [7]) as long as any connection's write was accepted less than
// 2000 ms ago; after such a pause its next write is taken. A write that is
// refused, cut short or too long for the link is answered [7] and nothing
// of it reaches the PBX.
class TableRequests {
 public:
  static constexpr std::uint32_t kWriteWindowMs = 2000;
  static constexpr std::uint16_t kMaxWriteLength = 2500;
  static constexpr std::uint16_t kMaxPartyData = 2000;
  static constexpr std::uint8_t kHighestParty = code::party::kUnnamedPort.first;  // 0x60
  static constexpr std::uint16_t kPartyRequestBase = 0x100;

  TableRequests(AppLink& app, PbxLink& pbx, TableWriteConfirmations& confirmations)
      : app_(app), pbx_(pbx), confirmations_(confirmations) {}

  void Handle(AppConnection& connection, std::uint8_t code, const std::uint8_t* payload, std::uint16_t length);

  platform::Tick lastTableWriteTime() const { return lastTableWriteTime_; }

 private:
  void ReadTable(AppConnection& c, std::uint8_t table);
  void WriteTable(AppConnection& c, const std::uint8_t* payload, std::uint16_t length);
  void PartyRequest(AppConnection& c, std::uint8_t request, std::uint8_t p);
  void PartyCommand(const std::uint8_t* payload, std::uint16_t length);
  void DataRequest(AppConnection& c, const std::uint8_t* payload, std::uint16_t length);

  AppLink& app_;
  PbxLink& pbx_;
  TableWriteConfirmations& confirmations_;
  // The last accepted write of any connection. Before the first, the window
  // counts as long past.
  platform::Tick lastTableWriteTime_ = 0;
  bool anyWrite_ = false;
};

}  // namespace vorn
