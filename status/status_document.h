#pragma once
#include <string>

#include "status/status_sources.h"

namespace vorn {

// The status page's data, /status.json: the lamps, the link, the mode, the
// PBX clock, every extension and line with its state (named as vornclient
// names them), the applications, the queue and the last alarms, and the
// figures the service manager hears. Nothing secret: no password, no digest.
//
// `changeKey`, when given, gets the document without what flickers with
// every byte on the link (the Rx and Tx lamps), so the live page is pushed
// a new document only when something a person reads has changed.
std::string StatusDocument(const StatusSources& sources, std::string* changeKey = nullptr);

}  // namespace vorn
