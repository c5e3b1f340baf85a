#pragma once

// Lets a test go on only once another of its threads waits inside poll(2): the state that a
// stream's blocking read reports to the system while it waits for its peer.

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

namespace Velmor::Testing {

// The calling thread's id, as /proc/self/task names it.
inline pid_t CurrentThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Whether the system can tell which call a thread of this process waits in.
inline bool CanSeeWaitingCalls() {
    return std::ifstream("/proc/self/task/" + std::to_string(CurrentThreadId()) + "/syscall").good();
}

// Waits until the thread `threadId` waits inside poll or ppoll; false when the thread ended
// first. Waits for as long as it takes: bound it with FinishesWithin.
inline bool WaitUntilBlockedInPoll(pid_t threadId) {
    const std::string path = "/proc/self/task/" + std::to_string(threadId) + "/syscall";
    for (;;) {
        std::ifstream file(path);
        if (!file) return false;
        // The number of the call the thread waits in, or "running".
        std::string call;
        file >> call;
#ifdef SYS_poll
        if (call == std::to_string(SYS_poll)) return true;
#endif
        if (call == std::to_string(SYS_ppoll)) return true;
        std::this_thread::yield();
    }
}

}  // namespace Velmor::Testing
