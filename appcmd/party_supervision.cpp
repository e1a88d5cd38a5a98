#include "appcmd/party_supervision.h"

#include "appcmd/command_codes.h"
#include "pbx/app_messages.h"
#include "pbx/protocol_codes.h"

namespace vorn {

namespace {

constexpr std::uint8_t kExtensionInit = code::pbxcmd::kExtensionInit;
constexpr std::uint8_t kSuperviseOff = code::supervision::kOff;
constexpr std::uint8_t kSuperviseOn = code::supervision::kOn;
constexpr std::uint8_t kSuperviseFull = code::supervision::kFull;

// Payload bytes each command needs before it can be carried out (its row's
// least length); 0x44 and 0x46 need their declared number of bytes on top.
std::uint16_t FixedPart(std::uint8_t code) {
  const code::Command* row = code::Find(cmd::kRows, code);
  return row ? row->minLength : 1;
}

}  // namespace

void PartySupervision::Handle(AppConnection& c, std::uint8_t code, const std::uint8_t* payload,
                              std::uint16_t length) {
  // A command cut short is ignored whole, lock check included: its missing
  // bytes would come from an earlier frame.
  std::uint32_t needed = FixedPart(code);
  if (length < needed) return;
  if (code == cmd::kPartyKeys) needed += payload[1];
  if (code == cmd::kPartyData) needed += payload[1] | (payload[2] << 8);
  if (length < needed) return;

  const std::uint8_t p = payload[0];
  if (p >= kFirstRefusedParty) return;
  Mirror& m = pbx_.mirror;
  if (!m.MayUseParty(p, c.connectionId)) {
    LockReply(c, p, 0);
    return;
  }

  TransmitQueue& tx = pbx_.tx;
  switch (code) {
    case cmd::kSuperviseOn: Supervise(c, p, kSuperviseOn); return;
    case cmd::kSuperviseOff: Supervise(c, p, kSuperviseOff); return;
    case cmd::kSuperviseFull: Supervise(c, p, kSuperviseFull); return;
    case cmd::kPartyFeature: tx.SendPbxFeature(payload[1], p); return;
    case cmd::kLock:
      if (payload[1] == 0) {
        m.ReleaseLock(p, c.connectionId);
        return;
      }
      // Checked again as it is taken: the queue worker may have taken the
      // party since the check above.
      LockReply(c, p, m.TakeLockFor(p, c.connectionId) ? 1 : 0);
      return;
    case cmd::kPartyKeys: tx.SendPbxKeysFor(p, payload[1], payload + 2); return;  // 10 keys or more: refused there
    case cmd::kPartyData: {
      const std::uint16_t n = static_cast<std::uint16_t>(payload[1] | (payload[2] << 8));
      if (n <= kMaxDataLength) tx.SendPbxCommandAs(p, payload + 3, n);  // above 1505: refused there
      return;
    }
    default: return;
  }
}

void PartySupervision::Supervise(AppConnection& c, std::uint8_t p, std::uint8_t how) {
  const BuildProfile& profile = pbx_.profile;
  // Where party 95 is driven by feature digits, the queue needs it under
  // the server for as long as the PC answers the queue.
  if (how == kSuperviseOff && p == party::kQueueExtension && profile.queueExtensionByFeatureDigits &&
      pbx_.init.AnswersQueue())
    return;
  pbx_.tx.SendPbxCommand({kExtensionInit, how, p});
  if (profile.plainPartySupervision) return;
  pbx_.init.extensionInitSent[p] = how != kSuperviseOff;
  if (!profile.recordsInitializedExtensions) return;
  if (how == kSuperviseFull) c.fullInitSent = 1;
  if (p < kFirstUnrecordedParty) c.initExtension = how == kSuperviseOff ? AppConnection::kNoExtension : p;
}

void PartySupervision::LockReply(AppConnection& c, std::uint8_t p, std::uint8_t granted) {
  const std::uint8_t reply[2] = {p, granted};
  app_.SendAppFrame(c, msg::kLock, sizeof reply, reply);
}

}  // namespace vorn
