#include "tests/runtime/support/EarlyRuntimeCalls.hpp"

#include <cstdlib>

#include "framework/runtime/VF_EventLoop.hpp"

namespace Velmor::Tests {

EarlyRuntimeCalls& GetEarlyRuntimeCalls() {
    static EarlyRuntimeCalls calls;
    return calls;
}

namespace {

// Test objects are linked before the framework's library, so this runs ahead of the
// runtime's own static initialisers.
struct MakeEarlyRuntimeCalls {
    MakeEarlyRuntimeCalls() {
        if (std::getenv(kEarlyRuntimeCallsVariable) == nullptr) return;
        EarlyRuntimeCalls& calls = GetEarlyRuntimeCalls();
        Framework::VF_Invoke([&calls] { ++calls.invoked; });
        calls.timer = Framework::VF_Timer([&calls] { ++calls.fired; }, 0, /*enabled=*/true);
    }
} makeEarlyRuntimeCalls;

}  // namespace

}  // namespace Velmor::Tests
