#pragma once

namespace Velmor::Framework::internal {

// True once SIGINT or SIGTERM has reached the runtime's handler; it stays true for the
// rest of the process.
bool SignalArrived();

}  // namespace Velmor::Framework::internal
