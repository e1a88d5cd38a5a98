#include "appcmd/session_cleanup.h"

#include <algorithm>

#include "appcmd/feature_commands.h"
#include "pbx/init_mode.h"
#include "pbx/protocol_codes.h"

namespace vorn {

namespace {
constexpr int kStandingRequests = 3;  // bits 0, 1, 2: requests 200, 205, 206
// initExtension values from here on name no extension the removal undoes.
constexpr std::uint8_t kFirstKeptExtension = party::kQueueExtension;
}  // namespace

SessionCleanup::~SessionCleanup() {
  if (checkTimer_ != 0) pbx_.loop.KillTimer(checkTimer_);
}

bool SessionCleanup::SupervisedByAnother(std::uint8_t extension) {
  for (int i = 0; i < app_.connectionCount(); ++i)
    if (app_.connection(i).initExtension == extension) return true;
  return false;
}

bool SessionCleanup::KeptByServer(std::uint8_t extension) const {
  if (!pbx_.init.AnswersQueue()) return false;
  if (extension == party::kQueueExtension) return true;
  const Mirror& m = pbx_.mirror;
  const PartyCode* end = m.attendantList + std::min(m.attendantCount, Mirror::kExtensions);
  return std::find(m.attendantList, end, extension) != end;
}

bool SessionCleanup::ActionArmed(std::uint8_t extension) const {
  return features_.HandOnPending(extension) ||
         pbx_.mirror.extensionStateTable[extension].onIdleAction != party::kNone;
}

void SessionCleanup::ConnectionRemoved(const AppConnection& removed) {
  if (!pbx_.profile.cleansUpAfterRemoval) {
    WithdrawWhatNobodyElseHolds(removed);
    return;
  }
  const std::uint8_t p = removed.initExtension;
  if (p < kFirstKeptExtension && !SupervisedByAnother(p) && !KeptByServer(p)) SwitchOffWhenDone(p);
  if (!removed.loggedIn()) return;
  if (checkTimer_ == 0) {
    heldStanding_ = 0;
    heldFullInit_ = false;
  }
  // What every connection on the table held, the removed one with them.
  heldStanding_ |= removed.standingRequests;
  heldFullInit_ = heldFullInit_ || (removed.fullInitSent & 0xFF) != 0;
  for (int i = 0; i < app_.connectionCount(); ++i) {
    const AppConnection& c = app_.connection(i);
    heldStanding_ |= c.standingRequests;
    heldFullInit_ = heldFullInit_ || (c.fullInitSent & 0xFF) != 0;
  }
  if (checkTimer_ == 0) {
    checkTimer_ = pbx_.loop.SetTimer(kCheckDelayMs, [this] {
      AppLink::Scope scope(app_);
      AfterRemovalCheck();
    });
  }
}

void SessionCleanup::AfterRemovalCheck() {
  pbx_.loop.KillTimer(checkTimer_);
  checkTimer_ = 0;
  std::uint8_t standing = 0;
  bool fullInit = false;
  bool applicationLeft = false;
  for (int i = 0; i < app_.connectionCount(); ++i) {
    const AppConnection& c = app_.connection(i);
    standing |= c.standingRequests;
    fullInit = fullInit || (c.fullInitSent & 0xFF) != 0;
    applicationLeft = applicationLeft || c.loggedIn() != 0;
  }
  if (!fullInit && heldFullInit_) pbx_.init.SetInitMode(InitMode::kModeConsole);
  // Only what was held and is held no longer: a request made since the
  // removals (by a newcomer, say) is not withdrawn behind its back.
  WithdrawRequests(static_cast<std::uint8_t>(heldStanding_ & ~standing));
  if (applicationLeft) return;
  // A connection still logging on (or a probe) is left alone: rebuilding the
  // listener would close it.
  if (app_.connectionCount() == 0) app_.RebuildListener();
  for (int i = 0; i < Mirror::kExtensions; ++i)
    if (!KeptByServer(static_cast<std::uint8_t>(i))) pbx_.init.extensionInitSent[i] = false;
  // For this run only: the operator's stored mode is what the next start
  // finds.
  if (pbx_.init.AnswersQueue()) pbx_.init.SetInitModeForThisRun(InitMode::kModeNotAnswering);
}

void SessionCleanup::SwitchOffWhenDone(std::uint8_t extension) {
  if (!ActionArmed(extension)) {
    SwitchOff(extension);
    return;
  }
  const auto waiting = [extension](const auto& w) { return w->party == extension; };
  if (std::any_of(switchOffs_.begin(), switchOffs_.end(), waiting)) return;
  auto it = switchOffs_.insert(switchOffs_.end(), std::make_unique<SwitchOffWait>(pbx_.loop, extension));
  using Step = platform::Wait::Step;
  (*it)->wait.Start(
      kArmedActionWaitMs, kArmedActionCheckMs,
      [this, extension] { return ActionArmed(extension) ? Step::kPending : Step::kSucceeded; },
      [this, it, extension](platform::Wait::Outcome) {
        switchOffs_.erase(it);
        // Another application may have taken the extension over meanwhile,
        // or the mode made it the server's.
        if (!SupervisedByAnother(extension) && !KeptByServer(extension)) SwitchOff(extension);
      });
}

void SessionCleanup::SwitchOff(std::uint8_t extension) {
  pbx_.tx.SendPbxCommand({code::pbxcmd::kExtensionInit, code::supervision::kOff, extension});
  pbx_.init.extensionInitSent[extension] = false;
}

void SessionCleanup::WithdrawWhatNobodyElseHolds(const AppConnection& removed) {
  std::uint8_t others = 0;
  for (int i = 0; i < app_.connectionCount(); ++i) others |= app_.connection(i).standingRequests;
  WithdrawRequests(static_cast<std::uint8_t>(removed.standingRequests & ~others));
  if (app_.connectionCount() == 0) app_.RebuildListener();
}

void SessionCleanup::WithdrawRequests(std::uint8_t requests) {
  for (int n = 0; n < kStandingRequests; ++n)
    if (requests & (1u << n)) pbx_.tx.SendPbxCommand({code::pbxcmd::kWithdrawRequest, static_cast<std::uint8_t>(n)});
}

}  // namespace vorn
