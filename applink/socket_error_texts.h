#pragma once
#include <string>

namespace vorn {

// The operator's texts for socket failures, keyed by the Windows socket error
// number. Each operation has its own column; a code without a text in it is
// shown as the code in decimal.
enum class SocketOperation { kReceive, kSend, kListener };

std::string SocketErrorText(SocketOperation operation, int code);

}  // namespace vorn
