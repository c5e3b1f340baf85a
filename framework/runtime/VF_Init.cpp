#include "framework/runtime/VF_Init.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sqlite3.h>

#include "framework/runtime/internal/RunningState.hpp"

namespace Velmor::Framework {

namespace {

std::atomic<bool> isRunning = false;
// Written from the signal handler, where only a lock-free atomic may be touched.
std::atomic<bool> isRunningSig = true;
static_assert(std::atomic<bool>::is_always_lock_free);
std::atomic<bool> gaming_console_events = true;

void _sigInt(int /*signal*/) { isRunningSig.store(false); }

void InstallSignalHandler() {
    struct sigaction action = {};
    action.sa_handler = _sigInt;
    sigemptyset(&action.sa_mask);
    // Interrupted calls carry on, as with signal(); the loop notices the flag by polling.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// A write to a pipe or socket whose reader has gone raises SIGPIPE, which ends the
// process by default; a server or tool that writes through a FileStream to such a peer
// should see a failed write instead.
void IgnoreBrokenPipes() {
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

// Linux sockets need no start-up call. What can still keep a process from networking is
// being refused a socket at all (a descriptor limit, a sandbox without sockets), so the
// start takes one socket and gives it back. 0 when that works, else the error code.
int StartSocketLayer() {
    int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return errno;
    ::close(sock);
    return 0;
}

}  // namespace

namespace internal {

bool SignalArrived() { return !isRunningSig.load(); }

}  // namespace internal

void VF_Init() {
    sqlite3_initialize();
    tzset();
    InstallSignalHandler();
    IgnoreBrokenPipes();
    isRunning.exchange(true);
    if (int code = StartSocketLayer(); code != 0) {
        std::printf("WSAStartup failed: %d\n", code);
        std::fflush(stdout);
    }
}

void VF_InitWithConsole() { VF_Init(); }

void VF_InitConsole() {}

void VF_InitEventLoop() { InstallSignalHandler(); }

bool VF_IsRunning() { return isRunning.load(); }

void VF_SetIsRunning(bool running) { isRunning.exchange(running); }

void VF_Quit() { isRunning.exchange(false); }

void VF_Sleep(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

bool VF_GetConsoleEventsEnabled() { return gaming_console_events.load(); }

void VF_SetConsoleEventsEnabled(bool enabled) { gaming_console_events.store(enabled); }

}  // namespace Velmor::Framework
