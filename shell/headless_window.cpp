#include "shell/headless_window.h"

#include <cstdlib>

#include "platform/locations.h"
#include "platform/log.h"

namespace vorn {

namespace {

// What to run by hand so that the acceptance lands where this start reads
// it. Under the service the settings folder is the unit's and the user is
// its own, which has no display: run as root with neither, the command
// would accept the terms in root's folder and the service would go on
// refusing.
std::string AcceptTermsHint(const char* executable) {
  const char* windir = std::getenv("VORN_WINDIR");
  if (windir == nullptr || *windir == '\0') return "start once with '" + std::string(executable) + " --accept-terms'";
  return "start once as the user " + platform::CurrentUserName() + " with 'env VORN_WINDIR=" + windir + " " + executable +
         " --headless --accept-terms'";
}

}  // namespace

void HeadlessWindow::AskTerms(std::function<void(bool)> answered) {
  platform::LogError("the terms of use have not been accepted, and without a display they cannot be shown: " +
                     AcceptTermsHint(profile_.executable) +
                     " (it prints them and records the acceptance), or once with a display; not starting");
  answered(false);
}

}  // namespace vorn
