#pragma once
#include <cstdint>

#include "appcmd/app_events.h"
#include "applink/app_link.h"
#include "pbx/app_messages.h"
#include "pbx/transmit_queue.h"

namespace vorn {

// Held for the length of one command: if the transmit ring refused any of
// the frames the command queued (the ring was full), the application that
// sent it hears that its command was not delivered, status 7, instead of
// waiting for an effect that never comes.
class RefusedFramesNotice {
 public:
  RefusedFramesNotice(AppLink& app, AppConnection& connection, const TransmitQueue& tx)
      : app_(app), connection_(connection), tx_(tx), before_(tx.refusedFull()) {}
  ~RefusedFramesNotice() {
    if (tx_.refusedFull() != before_ && !connection_.released())
      SendStatus(app_, connection_, status::kRequestRefused);
  }
  RefusedFramesNotice(const RefusedFramesNotice&) = delete;
  RefusedFramesNotice& operator=(const RefusedFramesNotice&) = delete;

 private:
  AppLink& app_;
  AppConnection& connection_;
  const TransmitQueue& tx_;
  std::uint64_t before_;
};

}  // namespace vorn
