#pragma once

#include <functional>

namespace Velmor::Framework {

// The runtime's event loop, run by one thread (normally the main one after VF_Init).
// Each pass runs the calls queued so far, ends the run when a signal has arrived, fires
// the due timers of VF_Timer and sleeps 1 ms. Queued calls and timer callbacks run with
// no lock held, so they may queue calls, work on timers or call VF_Quit.

// Queues a copy of `fn` for the loop's next pass; safe from any thread, the loop's own
// included, and from static initialisers before main. An empty `fn` makes that pass throw std::bad_function_call.
void VF_Invoke(std::function<void()> fn);

// Installs the SIGINT/SIGTERM handler, then runs passes while the running flag is set
// before each; it never sets the flag itself, so without VF_Init or VF_SetIsRunning(true)
// it returns at once. An exception from a queued call or a timer leaves the loop; the calls
// taken out for that pass and not yet run are dropped.
void VF_RunEventLoop();

// One pass of the loop, for an application that runs a loop of its own.
void VF_RunEventLoopItteration();

}  // namespace Velmor::Framework
