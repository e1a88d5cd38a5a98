/*
 * Checks each application command against the bytes that came, builds the PBX command from it and
 * queues it. Handle picks the handler by code, and what the connection then waits for is noted in
 * its record. Only table writes answer a refusal and carry a token from confirmations_, which ties
 * the PBX's acknowledgement to the writing connection; other malformed commands are dropped
 * silently. The time of the last accepted write is shared, so one application's write restarts the
 * window for every connection.
 */
#include "appcmd/table_requests.h"

#include <array>
#include <cstring>

#include "appcmd/app_events.h"
#include "appcmd/command_codes.h"
#include "pbx/app_messages.h"
#include "pbx/protocol_codes.h"

namespace vorn {

namespace {

// Low byte first: the bytes 0x34, 0x12 read as 0x1234. The caller makes sure that both bytes came.
constexpr std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

void TableRequests::Handle(AppConnection& c, std::uint8_t code, const std::uint8_t* payload, std::uint16_t length) {
  switch (code) {
    case cmd::kReadTable:
      if (length >= 1) ReadTable(c, payload[0]);
      return;
    case cmd::kWriteTable: WriteTable(c, payload, length); return;
    case cmd::kPartyRequest:
      if (length >= 2) PartyRequest(c, payload[0], payload[1]);
      return;
    case cmd::kPartyCommand: PartyCommand(payload, length); return;
    case cmd::kDataRequest: DataRequest(c, payload, length); return;
    default: return;
  }
}

void TableRequests::ReadTable(AppConnection& c, std::uint8_t table) {
  c.pendingRequest = table;
  // The table codes whose answers a connection keeps once it has asked.
  const int bit = code::table::StandingBit(table);
  // Bits are only added here, so asking again changes nothing. Table 205 has bit 1 and sets 0x02;
  // a negative bit means the table leaves no standing request.
  if (bit >= 0) c.standingRequests = static_cast<std::uint8_t>(c.standingRequests | (1u << bit));
  c.requestTime = pbx_.loop.TickCount();
  pbx_.tx.SendPbxCommand({code::pbxcmd::kReadTable, table});
}

void TableRequests::WriteTable(AppConnection& c, const std::uint8_t* payload, std::uint16_t length) {
  const platform::Tick now = pbx_.loop.TickCount();
  if (!anyWrite_ || platform::LimitPassed(now, lastTableWriteTime_, kWriteWindowMs))
    TableWriteConfirmations::Forget(c);
  // Refused: cut short (the declared length runs past what came), longer
  // than the server takes or than one PBX frame holds, or while this
  // connection's previous write waits.
  constexpr std::size_t kHeader = 3;  // id, L (u16)
  // The length test comes first because length - kHeader is unsigned and would wrap below 3 bytes.
  // A 10-byte payload may declare up to 7; bytes beyond the declared length are ignored.
  const bool whole = length >= kHeader && U16(payload + 1) <= length - kHeader;
  const std::uint16_t n = whole ? U16(payload + 1) : 0;
  const bool fits = n <= kMaxWriteLength && n + 2u <= TransmitQueue::kMaxCommandData;
  if (!whole || !fits || c.pendingReplyId != AppConnection::kNone) {
    ++confirmations_.counts.refused;
    SendStatus(app_, c, status::kRequestRefused);
    return;
  }
  const std::uint8_t id = payload[0];
  std::array<std::uint8_t, TransmitQueue::kMaxCommandData> frame;
  frame[0] = code::pbxcmd::kWriteTable;
  frame[1] = id;
  std::memcpy(frame.data() + 2, payload + kHeader, n);
  // A full ring refuses the frame; the command's RefusedFramesNotice
  // answers [7] for it.
  const std::uint32_t write = confirmations_.NewWrite(id);
  // When the frame is not queued, neither the window nor the pending write is touched, so the
  // connection may try again at once.
  if (!pbx_.tx.SendPbxCommandConfirmed(write, frame.data(), n + 2u)) {
    ++confirmations_.counts.refused;
    return;
  }
  lastTableWriteTime_ = now;
  anyWrite_ = true;
  TableWriteConfirmations::Sent(c, id, write);
}

void TableRequests::PartyRequest(AppConnection& c, std::uint8_t request, std::uint8_t p) {
  if (p > kHighestParty) return;
  // Offset by 0x100 so that party request 5, stored as 0x105, cannot be taken for table 5.
  c.pendingRequest = static_cast<std::uint16_t>(kPartyRequestBase + request);
  c.requestTime = pbx_.loop.TickCount();
  const std::uint8_t data[2] = {code::pbxcmd::kPartyRequest, request};
  pbx_.tx.SendPbxCommandAs(p, data, sizeof data);
}

void TableRequests::PartyCommand(const std::uint8_t* payload, std::uint16_t length) {
  constexpr std::size_t kHeader = 4;  // b, p, L (u16)
  if (length < kHeader) return;
  const std::uint8_t p = payload[1];
  const std::uint16_t n = U16(payload + 2);
  if (p > kHighestParty || n > kMaxPartyData || n > length - kHeader) return;
  if (n + 1u > TransmitQueue::kMaxCommandData) return;  // refused there anyway
  std::array<std::uint8_t, TransmitQueue::kMaxCommandData> data;
  // The party goes beside the data, not in it: the payload b, p, 2, 0, x, y sends b, x, y as party
  // p.
  data[0] = payload[0];
  std::memcpy(data.data() + 1, payload + kHeader, n);
  pbx_.tx.SendPbxCommandAs(p, data.data(), n + 1u);
}

void TableRequests::DataRequest(AppConnection& c, const std::uint8_t* payload, std::uint16_t length) {
  if (length == 0) return;
  if (length + 1u > TransmitQueue::kMaxCommandData) return;
  std::array<std::uint8_t, TransmitQueue::kMaxCommandData> data;
  data[0] = code::pbxcmd::kDataRequest;
  std::memcpy(data.data() + 1, payload, length);
  // Noted only once queued, so a refused frame leaves the previous wait in place.
  if (pbx_.tx.SendPbxCommand(data.data(), length + 1u)) c.pendingDataRequest = payload[0];
}

}  // namespace vorn
