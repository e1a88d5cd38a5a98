#pragma once
#include <string>

namespace vorn {

// The log's line for a listening socket that could not be made: where
// ("TCP port 2000", "UDP port 2001 on ::1"), the reason as Linux words it,
// and what the administrator can do about it. `portKey` is the settings key
// that chooses the port ("Porta", "Debug"). The alarm window keeps its own
// texts (socket_error_texts.h); this is for the journal.
std::string DescribeBindFailure(const std::string& where, int code, const std::string& reason,
                                const char* portKey);

// "TCP port 2000", with " on ADDRESS" when one is set, else " on every address".
std::string ListenPlace(const char* protocol, int port, const std::string& address);

}  // namespace vorn
