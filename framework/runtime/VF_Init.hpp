#pragma once

#include <cstdint>

namespace Velmor::Framework {

// Start-up of the runtime and its process-wide running state.
//
// An application calls VF_Init once, early and before it opens any socket: it readies
// SQLite, the local time zone that DateTime reads and the socket layer, installs the
// handler for SIGINT and SIGTERM and sets the running flag that the event loop and the
// HTTP server's listener poll. Nothing here throws. The running flag may be read and
// changed from any thread; VF_Init itself takes no lock and belongs on the main thread.

// Initialises SQLite, loads the time zone, installs the SIGINT/SIGTERM handler, ignores
// SIGPIPE (a write to a peer that has gone fails instead of ending the process; programs
// started from this one inherit that), sets the running flag and starts the socket layer. A socket layer that cannot
// start is reported by one line on standard output ("WSAStartup failed: " and the system's error code); the runtime
// goes on and later socket operations fail.
void VF_Init();
// The same as VF_Init.
void VF_InitWithConsole();
// Nothing to do on this platform.
void VF_InitConsole();
// Installs the SIGINT/SIGTERM handler and nothing else.
void VF_InitEventLoop();

// The running flag. Once SIGINT or SIGTERM has arrived, every later pass of the event
// loop clears it again, so a loop cannot be restarted after a signal.
bool VF_IsRunning();
void VF_SetIsRunning(bool running);
// Clears the running flag: the event loop ends after the pass under way, the HTTP
// server's listener at its next check.
void VF_Quit();

// Suspends the calling thread for at least `milliseconds`.
void VF_Sleep(uint32_t milliseconds);

// A flag for applications that react to console events; true at start. Nothing in the
// framework reads it.
bool VF_GetConsoleEventsEnabled();
void VF_SetConsoleEventsEnabled(bool enabled);

}  // namespace Velmor::Framework
