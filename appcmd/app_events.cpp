/*
 * Delivers the PBX side's messages to the application connections that should have them. A sender
 * builds its frame once on the stack, gives up if the payload is too long, and walks the
 * connection table, where a subscription or a request remembered in the record decides who gets
 * it. Table and party replies both go by pendingRequest, data replies by a field of their own.
 */
#include "appcmd/app_events.h"

#include <array>

#include "appcmd/attendance_queue.h"
#include "appcmd/table_requests.h"
#include "applink/app_frame.h"
#include "platform/tick.h"

namespace vorn {

namespace {

// One frame, built once and offered to many connections.
struct BuiltFrame {
  std::array<std::uint8_t, app_frame::kMaxSentFrame> bytes;
  std::size_t size = 0;
};

// Checks the length before writing, because bytes is sized for the largest sent frame; on false
// the callers send nothing.
bool Build(BuiltFrame& f, std::uint8_t type, std::uint16_t length, const std::uint8_t* payload) {
  if (length > app_frame::kMaxSentPayload) return false;
  f.size = BuildAppFrame(f.bytes.data(), type, length, payload);
  return true;
}

}  // namespace

int SendStatus(AppLink& link, AppConnection& connection, std::uint8_t code) {
  return link.SendAppFrame(connection, msg::kStatus, 1, &code);
}

void AppEvents::BroadcastAppMessage(std::uint8_t type, std::uint16_t length, const std::uint8_t* payload) {
  if (type >= msg::kTypes) return;  // no subscription word, no such message
  BuiltFrame f;
  if (!Build(f, type, length, payload)) return;
  // A line message under 4 bytes goes out unfiltered; the filter is given the payload from its
  // second byte on.
  const bool filtered = type == msg::kLine && length >= 4;
  const bool needsLogOn = type != msg::kStatus;
  ++link_.counters.broadcasts;
  // The table's compact words decide; only the records sent to are touched.
  link_.ForEachConnectionWhere(
      [&](const DeliveryWord& d) { return d.Wants(type, needsLogOn, filtered, payload + 1); },
      [&](AppConnection& c) { link_.SendBuiltFrame(c, f.bytes.data(), f.size); });
}

void AppEvents::SendTableReply(std::uint16_t length, const std::uint8_t* data) {
  if (length == 0) return;
  BuiltFrame f;
  if (!Build(f, msg::kTableReply, length, data)) return;
  const std::uint8_t table = data[0];
  // Negative for a table without a standing bit, whose reply then needs a matching pendingRequest,
  // a log-on and the subscription.
  const int standingBit = code::table::StandingBit(table);
  link_.ForEachConnection([&](AppConnection& c) {
    const bool send = standingBit >= 0
                          ? ((c.standingRequests >> standingBit) & 1u) != 0
                          : c.pendingRequest == table && c.loggedIn() == 1 && c.subscription(msg::kTableReply) != 0;
    if (!send) return;
    c.pendingRequest = AppConnection::kNoPendingRequest;  // before the send, which may release c
    link_.SendBuiltFrame(c, f.bytes.data(), f.size);
  });
}

void AppEvents::SendPartyReply(std::uint16_t length, const std::uint8_t* message) {
  if (length == 0) return;
  BuiltFrame f;
  if (!Build(f, msg::kPartyReply, length, message)) return;
  // Table numbers fit in one byte, so with the base 0x100 a party message 0x12 is awaited as 0x112
  // and no table reply can match it.
  const std::uint16_t wanted = static_cast<std::uint16_t>(TableRequests::kPartyRequestBase + message[0]);
  const platform::Tick now = loop_.TickCount();
  link_.ForEachConnection([&](AppConnection& c) {
    // The party reply rides on the table-reply subscription.
    if (c.pendingRequest != wanted || c.loggedIn() != 1 || c.subscription(msg::kTableReply) == 0) return;
    if (platform::LimitPassed(now, c.requestTime, kPartyReplyWindowMs)) {
      // An expired request is dropped without a frame, when a matching party reply comes too late.
      c.pendingRequest = AppConnection::kNoPendingRequest;
      return;
    }
    link_.SendBuiltFrame(c, f.bytes.data(), f.size);  // stays pending: later answers follow
  });
}

void AppEvents::SendDataReply(std::uint16_t length, const std::uint8_t* data) {
  if (length == 0) return;
  BuiltFrame f;
  if (!Build(f, msg::kDataReply, length, data)) return;
  const std::uint8_t code = data[0];
  link_.ForEachConnection([&](AppConnection& c) {
    if (c.pendingDataRequest != code || c.loggedIn() != 1) return;
    // Cleared first, as the send may release c; one request gets one reply.
    c.pendingDataRequest = AppConnection::kNone;
    link_.SendBuiltFrame(c, f.bytes.data(), f.size);
  });
}

int AppEvents::AddQueuedCall(std::uint8_t line) { return queue_ ? queue_->AddQueuedCall(line) : 0; }

void AppEvents::InitModeSet(std::uint8_t) {
  if (queue_) queue_->ModeSet();
  link_.RefreshDeadlinesMoved();
}

}  // namespace vorn
