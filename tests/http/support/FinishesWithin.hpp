#pragma once

// Bounds a call that the code under test is meant to bound itself: a time-out that does not
// fire fails the test instead of hanging it.

#include <chrono>
#include <functional>
#include <future>
#include <utility>

namespace Velmor::Testing {

// Runs `work` on a thread of its own and waits at most `limit` for it. When it is still
// running then, `release` is called to unblock it (close the peer, the listener) and the
// answer is false; the thread is joined either way.
inline bool FinishesWithin(std::chrono::seconds limit, std::function<void()> work, std::function<void()> release) {
    std::future<void> done = std::async(std::launch::async, std::move(work));
    if (done.wait_for(limit) == std::future_status::ready) {
        done.get();
        return true;
    }
    release();
    done.wait();
    return false;
}

}  // namespace Velmor::Testing
