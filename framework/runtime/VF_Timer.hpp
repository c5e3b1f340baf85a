#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Velmor::Framework {

class VF_Timer_Handler;

// One repeating timer: while enabled it runs its callback on the event loop's thread about
// every `interval` milliseconds, the next firing measured from the pass that fired it.
// The application owns the handle through a std::shared_ptr; the registry holds it weakly,
// so releasing the last reference stops the timer. A new handle is disabled, with an
// interval of 0 and no callback. Any thread may use the setters and getters; callbacks
// run with no lock held, so they may create, change or release timers, their own included.
class VF_Timer_Handle {
public:
    // A handle bound to `handler`, which it keeps alive; only VF_Timer_Handler::Make
    // registers it for firing.
    explicit VF_Timer_Handle(std::shared_ptr<VF_Timer_Handler> handler);
    VF_Timer_Handle(const VF_Timer_Handle&) = delete;
    VF_Timer_Handle& operator=(const VF_Timer_Handle&) = delete;

    // An empty callback never fires.
    void SetCallback(std::function<void()> fn);
    void SetEnabled(bool enabled);
    bool GetEnabled();
    // An interval of 0 or below fires at every pass.
    void SetIntervalFromMilliseconds(int64_t milliseconds);
    void SetIntervalFromDuration(std::chrono::milliseconds duration);
    int64_t GetIntervalMilliseconds();
    std::chrono::milliseconds GetIntervalDuration();

private:
    friend class VF_Timer_Handler;

    std::shared_ptr<VF_Timer_Handler> handler;
    std::function<void()> callback;
    int64_t interval = 0;
    // Steady-clock milliseconds of the last firing; 0 makes the first firing due as soon
    // as the clock reads at least the interval.
    int64_t lastFire = 0;
    bool enabled = false;
};

// A registry of timers, fired by Update. The event loop drives the process-wide one that
// VF_Timer uses; Update belongs on one thread, registration works from any.
class VF_Timer_Handler {
public:
    // A new handle bound to `handler` (not null), registered after the ones before it.
    static std::shared_ptr<VF_Timer_Handle> Make(std::shared_ptr<VF_Timer_Handler> handler);
    // Fires every enabled timer whose interval has passed, once each, in the order of
    // registration, and forgets released handles. An exception from a callback leaves
    // Update; the callbacks after it in this pass are skipped until they are due again.
    void Update();

private:
    std::vector<std::weak_ptr<VF_Timer_Handle>> timers;
};

// The process-wide registry is built at its first use, so these may also be called from
// static initialisers before main.
// A disabled timer of the process-wide registry, for the caller to set up.
std::shared_ptr<VF_Timer_Handle> VF_Timer();
// A timer of the process-wide registry running `fn` every `milliseconds`.
std::shared_ptr<VF_Timer_Handle> VF_Timer(std::function<void()> fn, int64_t milliseconds, bool enabled);
std::shared_ptr<VF_Timer_Handle> VF_Timer(std::function<void()> fn, std::chrono::milliseconds duration, bool enabled);

}  // namespace Velmor::Framework
