/*
 * Turns the server's state into messages for the service manager, driven by a one-second timer on
 * the loop. Each tick compares a fresh status text with the last one sent, and stays silent when
 * neither that, readiness nor the watchdog calls for a message. A reload passes through the same
 * tick, and stopping shuts it off for good.
 */
#include "shell/service_status.h"

#include <utility>

#include "platform/service_notify.h"
#include "status/server_figures.h"

namespace vorn {

ServiceStatus::ServiceStatus(platform::EventLoop& loop, ServerCore& core, Notify notify)
    : loop_(loop), core_(core), notify_(std::move(notify)) {}

ServiceStatus::~ServiceStatus() {
  if (timer_) loop_.KillTimer(timer_);
}

void ServiceStatus::Start() {
  if (!notify_) return;
  watchdog_ = platform::ServiceWatchdogRequested();
  if (!timer_) timer_ = loop_.SetTimer(kPeriodMs, [this] { Tick(); });
  Tick();
}

std::string ServiceStatus::Text() const { return FiguresText(ReadFigures(core_.pbx(), core_.app(), core_.queue())); }

void ServiceStatus::Tick() {
  if (stopping_) return;
  const std::string text = Text();
  std::string message;
  if (!ready_ && core_.app().listening()) {
    ready_ = true;
    message = "READY=1\n";
  }
  if (text != sent_) {
    sent_ = text;
    message += "STATUS=" + text + "\n";
  }
  if (watchdog_) message += "WATCHDOG=1\n";
  if (message.empty()) return;
  // Every part ends in a newline, so dropping the last one leaves "READY=1\nSTATUS=x".
  message.pop_back();
  notify_(message);
}

void ServiceStatus::Reloading() {
  if (!notify_) return;
  if (ready_) notify_("RELOADING=1\nSTATUS=reloading the settings");
  // Forgotten so that the next Tick states the status again, even when it is the same as before
  // the reload.
  sent_.clear();
}

void ServiceStatus::Reloaded() {
  if (!notify_) return;
  // READY=1 ends the reload; before the first it would be the start's.
  if (ready_) notify_("READY=1");
  Tick();
}

void ServiceStatus::Stopping() {
  if (timer_) loop_.KillTimer(timer_);
  timer_ = 0;
  stopping_ = true;
  if (notify_) notify_("STOPPING=1");
}

}  // namespace vorn
