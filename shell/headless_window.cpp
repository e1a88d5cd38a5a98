#include "shell/headless_window.h"

#include "platform/log.h"

namespace vorn {

void HeadlessWindow::AskTerms(std::function<void(bool)> answered) {
  platform::LogError(std::string("the terms of use have not been accepted, and without a display they cannot be "
                                 "shown: start once with '") +
                     profile_.executable +
                     " --accept-terms' (it prints them and records the acceptance), or once with a display; "
                     "not starting");
  answered(false);
}

}  // namespace vorn
