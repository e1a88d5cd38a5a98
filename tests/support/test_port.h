#pragma once
#include <cstdint>

namespace vorn::test {

// A TCP port for a server a test starts in another process, free now and
// kept from every other test that asks while this process runs. A port the
// kernel hands out at random (bind to port 0) is a race: between the pick
// and the server's bind, the local end of any outgoing connection on the
// machine may take it, and under a parallel run one does now and then.
// These come from below the kernel's range for such local ends, and each is
// claimed with a lock file held until the process ends, so two tests never
// get the same one.
std::uint16_t FreePort();

}  // namespace vorn::test
