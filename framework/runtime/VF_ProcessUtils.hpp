#pragma once

#include <cstdint>
#include <string>

namespace Velmor::Framework {

// Small services of the runtime, safe to call from any thread.

// `bytes` in the largest unit that fits, the quotient truncated: "1 Byte", "512 Bytes",
// "1023 kiB" or "16383 PiB" with units of 1024 (`binary`), "999 kB" or "18446 PB" with
// units of 1000.
std::string VF_FileSize(uint64_t bytes, bool binary);

// The full path of the running executable, or "" when it cannot be had whole.
std::string VF_GetExecutableName();

// Connects a TCP socket to 127.0.0.1:`port` and closes it at once, which wakes a listener
// blocked in accept. A refused connection is not reported.
void VF_ConnectToSelf(uint16_t port);

}  // namespace Velmor::Framework
