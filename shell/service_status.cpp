#include "shell/service_status.h"

#include <utility>

#include "platform/service_notify.h"

namespace vorn {

namespace {
std::string Counted(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}
}  // namespace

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

std::string ServiceStatus::Text() const {
  AppLink& app = core_.app();
  int loggedOn = 0;
  for (int i = 0; i < app.connectionCount(); ++i) loggedOn += app.connection(i).loggedIn() ? 1 : 0;
  std::string text = app.listenerTrouble().empty() ? std::string() : app.listenerTrouble() + "; ";
  text += core_.pbx().serial.IsOpen() ? (core_.LinkUp() ? "PBX link up" : "PBX link lost") : "no serial port open";
  text += ", mode " + std::to_string(core_.InitMode());
  text += ", " + Counted(loggedOn, "application", "applications") + " logged on";
  text += ", " + Counted(core_.queue().count(), "call", "calls") + " queued";
  return text;
}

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
  message.pop_back();
  notify_(message);
}

void ServiceStatus::Reloading() {
  if (!notify_) return;
  if (ready_) notify_("RELOADING=1\nSTATUS=reloading the settings");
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
