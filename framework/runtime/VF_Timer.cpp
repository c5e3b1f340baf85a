#include "framework/runtime/VF_Timer.hpp"

#include <utility>

#include "framework/core/Thread.hpp"
#include "framework/core/internal/MutexLock.hpp"
#include "framework/runtime/internal/TimerRegistry.hpp"

namespace Velmor::Framework {

namespace {

using Threading::internal::MutexLock;

// Both are built at their first use: static initialisers of other files may make timers
// before this file's globals would have been constructed. The lock is built first, so it
// outlives the registry at exit.

// Guards every registry's list and the settable fields of every handle.
Threading::Mutex& TimersMutex() {
    static Threading::Mutex timers_mtx;
    return timers_mtx;
}

// The process-wide registry that VF_Timer and the event loop use.
const std::shared_ptr<VF_Timer_Handler>& TimerHandler() {
    TimersMutex();
    static const std::shared_ptr<VF_Timer_Handler> timer_handler = std::make_shared<VF_Timer_Handler>();
    return timer_handler;
}

int64_t SteadyMilliseconds() {
    auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count();
}

}  // namespace

VF_Timer_Handle::VF_Timer_Handle(std::shared_ptr<VF_Timer_Handler> handler) : handler(std::move(handler)) {}

void VF_Timer_Handle::SetCallback(std::function<void()> fn) {
    MutexLock lock(TimersMutex());
    callback = std::move(fn);
}

void VF_Timer_Handle::SetEnabled(bool enabled) {
    MutexLock lock(TimersMutex());
    this->enabled = enabled;
}

bool VF_Timer_Handle::GetEnabled() {
    MutexLock lock(TimersMutex());
    return enabled;
}

void VF_Timer_Handle::SetIntervalFromMilliseconds(int64_t milliseconds) {
    MutexLock lock(TimersMutex());
    interval = milliseconds;
}

void VF_Timer_Handle::SetIntervalFromDuration(std::chrono::milliseconds duration) {
    SetIntervalFromMilliseconds(duration.count());
}

int64_t VF_Timer_Handle::GetIntervalMilliseconds() {
    MutexLock lock(TimersMutex());
    return interval;
}

std::chrono::milliseconds VF_Timer_Handle::GetIntervalDuration() {
    return std::chrono::milliseconds(GetIntervalMilliseconds());
}

std::shared_ptr<VF_Timer_Handle> VF_Timer_Handler::Make(std::shared_ptr<VF_Timer_Handler> handler) {
    auto handle = std::make_shared<VF_Timer_Handle>(handler);
    MutexLock lock(TimersMutex());
    handler->timers.push_back(handle);
    return handle;
}

void VF_Timer_Handler::Update() {
    const int64_t now = SteadyMilliseconds();
    std::vector<std::function<void()>> due;
    {
        MutexLock lock(TimersMutex());
        // Released handles drop out while the live ones keep their order.
        size_t kept = 0;
        for (size_t i = 0; i < timers.size(); ++i) {
            std::shared_ptr<VF_Timer_Handle> handle = timers[i].lock();
            if (!handle) continue;
            if (kept != i) timers[kept] = std::move(timers[i]);
            ++kept;
            // The difference, not a sum, so that even the largest interval cannot overflow.
            if (handle->enabled && handle->callback && now - handle->lastFire >= handle->interval) {
                handle->lastFire = now;
                due.push_back(handle->callback);
            }
        }
        timers.resize(kept);
    }
    // Outside the lock, so a callback may work on timers, its own included.
    for (auto& callback : due) callback();
}

std::shared_ptr<VF_Timer_Handle> VF_Timer() { return VF_Timer_Handler::Make(TimerHandler()); }

std::shared_ptr<VF_Timer_Handle> VF_Timer(std::function<void()> fn, int64_t milliseconds, bool enabled) {
    auto handle = VF_Timer();
    handle->SetCallback(std::move(fn));
    handle->SetIntervalFromMilliseconds(milliseconds);
    handle->SetEnabled(enabled);
    return handle;
}

std::shared_ptr<VF_Timer_Handle> VF_Timer(std::function<void()> fn, std::chrono::milliseconds duration, bool enabled) {
    return VF_Timer(std::move(fn), duration.count(), enabled);
}

namespace internal {

void FireDueTimers() { TimerHandler()->Update(); }

}  // namespace internal

}  // namespace Velmor::Framework
