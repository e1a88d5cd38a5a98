#include "applink/app_connection.h"

#include <cstring>

#include "applink/app_link.h"

namespace vorn {

AppConnection::AppConnection(platform::EventLoop& loop, AppLink& link, FrameReceiver::Accept accept)
    : platform::AsyncSocket(loop), receiver(accept), link_(link) {
  subscriptions.fill(kAllSubscribed);
}

// Each notification hands over to the link and touches nothing afterwards:
// the link may have released and freed this record by the time it returns.
void AppConnection::OnReceive(int error) { link_.HandleReceive(*this, error); }
void AppConnection::OnSend(int error) { link_.HandleSendReady(*this, error); }
void AppConnection::OnClose(int error) { link_.ReleaseConnection(*this); }

bool AppConnection::QueueForSend(const std::uint8_t* data, std::size_t size) {
  if (sendStart_ == sendEnd_) sendStart_ = sendEnd_ = 0;
  if (sendEnd_ - sendStart_ + size > sendBuffer_.size()) return false;
  if (sendEnd_ + size > sendBuffer_.size()) {
    std::memmove(sendBuffer_.data(), sendBuffer_.data() + sendStart_, sendEnd_ - sendStart_);
    sendEnd_ -= sendStart_;
    sendStart_ = 0;
  }
  std::memcpy(sendBuffer_.data() + sendEnd_, data, size);
  sendEnd_ += size;
  return true;
}

}  // namespace vorn
