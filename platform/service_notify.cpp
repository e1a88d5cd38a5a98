#include "platform/service_notify.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#if VORN_HAVE_LIBSYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace vorn::platform {

bool NotifyServiceManager(std::string_view state) {
#if VORN_HAVE_LIBSYSTEMD
  // The variable stays set: a restart of the shell in the same process (the
  // tests do so) tells again.
  return sd_notify(0, std::string(state).c_str()) > 0;
#else
  (void)state;
  return false;
#endif
}

bool ServiceWatchdogRequested() {
#if VORN_HAVE_LIBSYSTEMD
  std::uint64_t usec = 0;
  return sd_watchdog_enabled(0, &usec) > 0;
#else
  return false;
#endif
}

bool ServiceNotifySupported() { return VORN_HAVE_LIBSYSTEMD != 0; }

bool ServiceManagerListening() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  return ServiceNotifySupported() && socket != nullptr && *socket != '\0';
}

}  // namespace vorn::platform
