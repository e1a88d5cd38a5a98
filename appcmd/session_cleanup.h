#pragma once
#include <cstdint>
#include <list>
#include <memory>

#include "applink/app_link.h"
#include "applink/removal_observer.h"
#include "pbx/pbx_link.h"
#include "platform/event_loop.h"
#include "platform/wait.h"

namespace vorn {

class FeatureCommands;

// What an application leaves behind at the PBX when its connection goes,
// undone once nobody else still needs it.
//
// At once: the supervision of the extension it initialised is switched off
// ([0x1E, 0, p], and extensionInitSent[p] cleared), unless another
// connection still supervises that extension, or the server keeps it under
// its control itself: in modes 2 and 4, the attendants and party 95. An
// action a hand-on (0x54) has armed for the extension finishes first: the
// switch-off waits until the hand-on has hung the party up and the action
// has been carried out at its idle report (at most 5 s), since the PBX
// ignores both for an extension no longer supervised.
//
// One second after the first removal of a burst, the after-removal check:
// the standing requests that only the removed applications held are
// withdrawn ([0x21, n]); the initialization mode goes to 0 when nobody keeps
// the full initialisation; and when no logged-on application is left, the
// listener is rebuilt, the extensionInitSent flags cleared (but for those
// the server keeps itself) and a PC that answered the queue (mode 2 or 4)
// stops doing so for the rest of this run (mode 3, not stored: the next
// start uses the mode the operator or an application chose). Accepts do
// not cancel the check; they only change what it finds on the table.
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
  // The longest a switch-off waits for an armed action to finish.
  static constexpr std::uint32_t kArmedActionWaitMs = 5000;
  static constexpr std::uint32_t kArmedActionCheckMs = 10;

  SessionCleanup(AppLink& app, PbxLink& pbx, const FeatureCommands& features)
      : app_(app), pbx_(pbx), features_(features) {}
  ~SessionCleanup() override;
  SessionCleanup(const SessionCleanup&) = delete;
  SessionCleanup& operator=(const SessionCleanup&) = delete;

  void ConnectionRemoved(const AppConnection& removed) override;

  bool checkPending() const { return checkTimer_ != 0; }

 private:
  struct SwitchOffWait {
    SwitchOffWait(platform::EventLoop& loop, std::uint8_t p) : wait(loop), party(p) {}
    platform::Wait wait;
    std::uint8_t party;
  };

  void AfterRemovalCheck();
  bool SupervisedByAnother(std::uint8_t extension);
  // In modes 2 and 4 the server keeps the attendants and party 95 under its
  // control for its own work; no application's departure undoes that.
  bool KeptByServer(std::uint8_t extension) const;
  // A hand-on for the extension still waits, or has armed an action not
  // yet carried out.
  bool ActionArmed(std::uint8_t extension) const;
  // Switches the supervision of an extension nobody needs any more off, at
  // once or once its armed action has finished.
  void SwitchOffWhenDone(std::uint8_t extension);
  void SwitchOff(std::uint8_t extension);
  // The older build's whole removal.
  void WithdrawWhatNobodyElseHolds(const AppConnection& removed);
  // [0x21, n] for each standing request n whose bit is in `requests`.
  void WithdrawRequests(std::uint8_t requests);

  AppLink& app_;
  PbxLink& pbx_;
  const FeatureCommands& features_;
  platform::TimerHandle checkTimer_ = 0;
  // What the table held when the removals of the pending check came, the
  // removed connections included.
  std::uint8_t heldStanding_ = 0;
  bool heldFullInit_ = false;
  std::list<std::unique_ptr<SwitchOffWait>> switchOffs_;
};

}  // namespace vorn
