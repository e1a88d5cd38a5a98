#pragma once
#include <string_view>

namespace vorn::platform {

// Tells the service manager how the service stands ("READY=1" once it
// serves, "STOPPING=1" as the shutdown begins), when the manager asked to
// hear it by setting $NOTIFY_SOCKET. Without that variable, or in a build
// without the service manager's library, nothing is sent. True when the
// message went out.
bool NotifyServiceManager(std::string_view state);

// Whether the manager watches the service (WatchdogSec=) and wants
// WATCHDOG=1 from it at least every half of that time.
bool ServiceWatchdogRequested();

// Whether this build can send the messages at all.
bool ServiceNotifySupported();

// Whether a service manager listens ($NOTIFY_SOCKET names one, and this
// build can send to it).
bool ServiceManagerListening();

}  // namespace vorn::platform
