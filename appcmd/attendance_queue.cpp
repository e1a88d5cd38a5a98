#include "appcmd/attendance_queue.h"

#include "appcmd/queue_worker.h"
#include "pbx/pbx_link.h"

namespace vorn {

AttendanceQueue::AttendanceQueue(PbxLink& link)
    : link_(link),
      self_(std::make_shared<AttendanceQueue*>(this)),
      body_(std::make_unique<QueueWorker>(link, *this)) {}

AttendanceQueue::~AttendanceQueue() { Stop(); }

int AttendanceQueue::AddQueuedCall(std::uint8_t line) {
  VORN_ASSERT_ON_LOOP_THREAD(link_.loop);
  // The PBX names no line with 0xEE; nothing beyond the table is a call.
  if (line >= Mirror::kLineSlots) return 0;
  // Outside modes 2 and 4 the call is the attendants' own.
  if (!link_.init.AnswersQueue()) return 0;
  deliverDigit_ = link_.mirror.pbxConfig[queue_code::kDeliverDigitByte];
  bool start = false;
  {
    std::lock_guard lock(mu_);
    if (stop_.load() || IndexLocked(line) >= 0) return 0;
    if (count_ == kCapacity) {
      ++counts.refused;
      return 0;
    }
    answering_ = true;
    entries_[count_++] = line;
    ++counts.queued;
    // Under the lock, so that the worker's keys for this call can only
    // follow the initialization into the transmit queue. Where party 95 is
    // driven by feature digits, the initialization mode has put it under
    // the server already, and the queue neither initializes it nor, once
    // empty, switches it off (queueInitSent stays clear).
    if (!link_.profile.queueExtensionByFeatureDigits && !link_.init.extensionInitSent[kQueueExtension]) {
      queueInitSent_ = true;
      link_.init.SendExtensionInit(kQueueExtension);
    }
    if (!workerRunning_) workerRunning_ = start = true;
  }
  if (start) {
    // The worker before has found the queue empty and is only returning:
    // the join does not wait for any sleep.
    worker_.reset();
    worker_ = std::make_unique<platform::WorkerThread>(link_.loop, [body = body_.get()] { body->Run(); });
  }
  return 1;
}

void AttendanceQueue::Stop() {
  {
    std::lock_guard lock(mu_);
    stop_.store(true);
  }
  // A worker waiting for room in the transmit ring returns too: the ring
  // would only empty from this thread, which now waits for the join.
  if (worker_) link_.tx.StopWaiters();
  worker_.reset();
  std::lock_guard lock(mu_);
  workerRunning_ = false;
}

void AttendanceQueue::ModeSet() {
  VORN_ASSERT_ON_LOOP_THREAD(link_.loop);
  std::lock_guard lock(mu_);
  answering_ = link_.init.AnswersQueue();
}

bool AttendanceQueue::Answering() const {
  std::lock_guard lock(mu_);
  return answering_;
}

bool AttendanceQueue::NextOrFinish(std::uint8_t& line) {
  bool switchOff = false;
  {
    std::lock_guard lock(mu_);
    // The mode has left 2 and 4: the calls not yet in hand are left to the
    // attendants.
    if (!answering_ && count_ != 0 && !stop_.load()) {
      counts.left += static_cast<std::uint64_t>(count_);
      count_ = 0;
      switchOff = queueInitSent_;
    }
    if (count_ != 0 && !stop_.load()) {
      line = entries_[0];
      return true;
    }
    workerRunning_ = false;
  }
  if (switchOff) PostSwitchOff();
  return false;
}

void AttendanceQueue::RemoveQueuedCall(std::uint8_t line) {
  bool switchOff = false;
  {
    std::lock_guard lock(mu_);
    const int i = IndexLocked(line);
    if (i < 0) return;
    for (int k = i; k + 1 < count_; ++k) entries_[k] = entries_[k + 1];
    --count_;
    switchOff = count_ == 0 && queueInitSent_;
  }
  if (switchOff) PostSwitchOff();
}

void AttendanceQueue::PostSwitchOff() {
  // The GUI thread sends it, in order with the initialization a new call
  // would send from there.
  std::weak_ptr<AttendanceQueue*> self = self_;
  link_.loop.Post([self] {
    if (auto q = self.lock()) (*q)->SwitchOffQueueExtension();
  });
}

void AttendanceQueue::SwitchOffQueueExtension() {
  std::lock_guard lock(mu_);
  if (count_ != 0 || !queueInitSent_ || stop_.load()) return;
  queueInitSent_ = false;
  link_.tx.SendPbxCommand({code::pbxcmd::kExtensionInit, code::supervision::kOff, kQueueExtension});
  // Party 95 is no longer under the server: the next call must put it
  // there again before its keys can work.
  link_.init.extensionInitSent[kQueueExtension] = false;
}

int AttendanceQueue::IndexLocked(std::uint8_t line) const {
  for (int i = 0; i < count_; ++i)
    if (entries_[i] == line) return i;
  return -1;
}

int AttendanceQueue::count() const {
  std::lock_guard lock(mu_);
  return count_;
}

bool AttendanceQueue::Contains(std::uint8_t line) const {
  std::lock_guard lock(mu_);
  return IndexLocked(line) >= 0;
}

std::uint8_t AttendanceQueue::Entry(int i) const {
  std::lock_guard lock(mu_);
  return i >= 0 && i < count_ ? entries_[i] : party::kNone;
}

bool AttendanceQueue::WorkerRunning() const {
  std::lock_guard lock(mu_);
  return workerRunning_;
}

bool AttendanceQueue::queueInitSent() const {
  std::lock_guard lock(mu_);
  return queueInitSent_;
}

}  // namespace vorn
