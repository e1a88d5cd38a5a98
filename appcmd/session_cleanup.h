#pragma once
#include <cstdint>

#include "applink/app_link.h"
#include "applink/removal_observer.h"
#include "pbx/pbx_link.h"
#include "platform/event_loop.h"

namespace vorn {

// What an application leaves behind at the PBX when its connection goes,
// undone once nobody else still needs it.
//
// At once: the supervision of the extension it initialised is switched off
// ([0x1E, 0, p], and extensionInitSent[p] cleared), unless another
// connection still supervises that extension.
//
// One second after the first removal of a burst, the after-removal check:
// the standing requests that only the removed applications held are
// withdrawn ([0x21, n]); the initialization mode goes to 0 when nobody keeps
// the full initialisation; and when no logged-on application is left, the
// listener is rebuilt, every extensionInitSent flag cleared and a PC that
// answered the queue (mode 2 or 4) stops doing so (mode 3). Accepts do not
// cancel the check; they only change what it finds on the table.
//
// A connection that never logged on is no application: its removal arms no
// check, so a port probe leaves no trace on the PBX or in the stored mode.
//
// The older build keeps no record of what its applications initialised and
// has no check: at once, the standing requests the removed connection held
// and no other connection on the table holds are withdrawn, and the listener
// is rebuilt when the table is empty. Supervision and mode stay as they were.
class SessionCleanup final : public RemovalObserver {
 public:
  static constexpr std::uint32_t kCheckDelayMs = 1000;

  SessionCleanup(AppLink& app, PbxLink& pbx) : app_(app), pbx_(pbx) {}
  ~SessionCleanup() override;
  SessionCleanup(const SessionCleanup&) = delete;
  SessionCleanup& operator=(const SessionCleanup&) = delete;

  void ConnectionRemoved(const AppConnection& removed) override;

  bool checkPending() const { return checkTimer_ != 0; }

 private:
  void AfterRemovalCheck();
  bool SupervisedByAnother(std::uint8_t extension);
  // The older build's whole removal.
  void WithdrawWhatNobodyElseHolds(const AppConnection& removed);
  // [0x21, n] for each standing request n whose bit is in `requests`.
  void WithdrawRequests(std::uint8_t requests);

  AppLink& app_;
  PbxLink& pbx_;
  platform::TimerHandle checkTimer_ = 0;
  // What the table held when the removals of the pending check came, the
  // removed connections included.
  std::uint8_t heldStanding_ = 0;
  bool heldFullInit_ = false;
};

}  // namespace vorn
