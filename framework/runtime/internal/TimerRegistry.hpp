#pragma once

namespace Velmor::Framework::internal {

// Fires the due timers of the process-wide registry; run by each pass of the event loop.
void FireDueTimers();

}  // namespace Velmor::Framework::internal
