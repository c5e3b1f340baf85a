#pragma once

// A static initialiser in EarlyRuntimeCalls.cpp queues a call and starts a timer of the
// process-wide registry before main, at a point of static initialisation that may come
// before the runtime's own. It acts only in a process started with the variable below
// set, so the test program itself never depends on it; a test sets the variable and
// checks the outcome in a freshly started copy (FreshProcess.hpp).

#include <memory>

#include "framework/runtime/VF_Timer.hpp"

namespace Velmor::Tests {

inline constexpr const char* kEarlyRuntimeCallsVariable = "VELMOR_EARLY_RUNTIME_CALLS";

struct EarlyRuntimeCalls {
    // How often the queued call and the timer's callback have run.
    int invoked = 0;
    int fired = 0;
    // Null unless the static initialiser ran.
    std::shared_ptr<Framework::VF_Timer_Handle> timer;
};

EarlyRuntimeCalls& GetEarlyRuntimeCalls();

}  // namespace Velmor::Tests
