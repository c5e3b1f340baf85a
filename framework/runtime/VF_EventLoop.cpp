#include "framework/runtime/VF_EventLoop.hpp"

#include <deque>
#include <utility>

#include "framework/core/Thread.hpp"
#include "framework/core/internal/MutexLock.hpp"
#include "framework/runtime/VF_Init.hpp"
#include "framework/runtime/internal/RunningState.hpp"
#include "framework/runtime/internal/TimerRegistry.hpp"

namespace Velmor::Framework {

namespace {

// The queue of calls and its lock, built at their first use: static initialisers of
// other files may queue calls before this file's globals would have been constructed.
struct QueuedCalls {
    Threading::Mutex invokings_mtx;
    std::deque<std::function<void()>> invokings;
};

QueuedCalls& GetQueuedCalls() {
    static QueuedCalls queued;
    return queued;
}

// Runs and destroys each call in turn; the ones after a call that throws die with `calls`.
void RunQueuedCalls(std::deque<std::function<void()>> calls) {
    while (!calls.empty()) {
        std::function<void()> call = std::move(calls.front());
        calls.pop_front();
        call();
    }
}

}  // namespace

void VF_Invoke(std::function<void()> fn) {
    QueuedCalls& queued = GetQueuedCalls();
    Threading::internal::MutexLock lock(queued.invokings_mtx);
    queued.invokings.push_back(std::move(fn));
}

void VF_RunEventLoop() {
    VF_InitEventLoop();
    while (VF_IsRunning()) VF_RunEventLoopItteration();
}

void VF_RunEventLoopItteration() {
    std::deque<std::function<void()>> calls;
    {
        QueuedCalls& queued = GetQueuedCalls();
        Threading::internal::MutexLock lock(queued.invokings_mtx);
        calls.swap(queued.invokings);
    }
    // Calls queued from here on wait for the next pass.
    RunQueuedCalls(std::move(calls));
    if (internal::SignalArrived()) VF_SetIsRunning(false);
    // Linux threads have no message queue, so there is no quit message to look for:
    // other threads end the loop with VF_Quit.
    internal::FireDueTimers();
    VF_Sleep(1);
}

}  // namespace Velmor::Framework
