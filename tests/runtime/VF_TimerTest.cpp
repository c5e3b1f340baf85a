/*
 * Checks when timers fire without ever sleeping: the intervals are chosen so that a timer is due
 * at every update, at one update only, or at none. Most timers live in a registry owned by the
 * case, which calls Update itself, while those made through VF_Timer belong to the process-wide
 * registry that the event loop updates. A timer lives as long as its handle, so the cases keep
 * handles in variables even where they never use them again.
 */
#include "framework/runtime/VF_Timer.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/runtime/VF_EventLoop.hpp"

namespace Velmor::Framework {
namespace {

using namespace std::chrono_literals;

// An interval that has passed since the steady clock's start but will not pass again
// while the test runs: such a timer is due at its first update and never after.
int64_t OnceInterval() {
    // With the clock at 5000 ms the interval is 5000: the first update finds that much time gone
    // since 0, and after firing the timer is next due near 10000. The cast drops the fraction, so
    // the interval is never longer than the time already passed.
    auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count();
}

// A registry of its own, so each case sees only its own timers.
class TimerTest : public testing::Test {
protected:
    // Enabling comes last, when callback and interval are in place. The caller has to keep the
    // returned handle, because dropping it ends the timer.
    std::shared_ptr<VF_Timer_Handle> Make(std::function<void()> fn, int64_t interval, bool enabled) {
        auto handle = VF_Timer_Handler::Make(handler);
        handle->SetCallback(std::move(fn));
        handle->SetIntervalFromMilliseconds(interval);
        handle->SetEnabled(enabled);
        return handle;
    }

    std::shared_ptr<VF_Timer_Handler> handler = std::make_shared<VF_Timer_Handler>();
    int fired = 0;
    std::function<void()> count = [this] { ++fired; };
};

TEST_F(TimerTest, NewHandleIsDisabledWithNoInterval) {
    auto handle = VF_Timer();
    EXPECT_FALSE(handle->GetEnabled());
    EXPECT_EQ(handle->GetIntervalMilliseconds(), 0);
}

TEST_F(TimerTest, IntervalInMillisecondsOrAsADuration) {
    auto handle = VF_Timer_Handler::Make(handler);
    handle->SetIntervalFromDuration(250ms);
    EXPECT_EQ(handle->GetIntervalMilliseconds(), 250);
    handle->SetIntervalFromMilliseconds(-5);
    EXPECT_EQ(handle->GetIntervalDuration(), -5ms);

    // These two belong to the process-wide registry. No loop pass runs while they exist, so count
    // is not called even though the second is enabled.
    auto byCount = VF_Timer(count, 100, /*enabled=*/false);
    EXPECT_EQ(byCount->GetIntervalMilliseconds(), 100);
    EXPECT_FALSE(byCount->GetEnabled());
    auto byDuration = VF_Timer(count, 2s, /*enabled=*/true);
    EXPECT_EQ(byDuration->GetIntervalMilliseconds(), 2000);
    EXPECT_TRUE(byDuration->GetEnabled());
}

TEST_F(TimerTest, FiresAtTheFirstUpdateThenWaitsForItsInterval) {
    auto handle = Make(count, OnceInterval(), /*enabled=*/true);
    handler->Update();
    EXPECT_EQ(fired, 1);
    handler->Update();
    EXPECT_EQ(fired, 1);
}

TEST_F(TimerTest, IntervalOfZeroOrBelowFiresAtEveryUpdate) {
    // The smallest value is there for the arithmetic: turning it into finer units would overflow
    // if done plainly. Each handle is released at the end of its turn, so one timer alone accounts
    // for the 3 firings.
    for (int64_t interval : {int64_t{0}, int64_t{-1}, std::numeric_limits<int64_t>::min()}) {
        SCOPED_TRACE(interval);
        fired = 0;
        auto handle = Make(count, interval, /*enabled=*/true);
        for (int i = 0; i < 3; ++i) handler->Update();
        EXPECT_EQ(fired, 3);
    }
}

TEST_F(TimerTest, LargestIntervalNeverFires) {
    // This many milliseconds does not fit into a 64-bit count of nanoseconds. A wrapped result
    // could turn negative, and the timer would then fire at once like those in the case above.
    auto handle = Make(count, std::numeric_limits<int64_t>::max(), /*enabled=*/true);
    handler->Update();
    EXPECT_EQ(fired, 0);
}

TEST_F(TimerTest, DisabledTimerWaitsForSetEnabled) {
    auto handle = Make(count, 0, /*enabled=*/false);
    handler->Update();
    EXPECT_EQ(fired, 0);
    handle->SetEnabled(true);
    handler->Update();
    EXPECT_EQ(fired, 1);
    handle->SetEnabled(false);
    handler->Update();
    EXPECT_EQ(fired, 1);
}

TEST_F(TimerTest, EmptyCallbackNeverFiresAndLeavesTheLastFiringAlone) {
    auto handle = Make(nullptr, OnceInterval(), /*enabled=*/true);
    handler->Update();
    // Had the empty pass counted as a firing, the interval would not have passed yet.
    handle->SetCallback(count);
    handler->Update();
    EXPECT_EQ(fired, 1);
}

TEST_F(TimerTest, ReleasingTheHandleStopsTheTimerAndDropsItsCallback) {
    // The test holds one reference and the callback another. A count of 1 after the reset shows
    // that the callback was destroyed and not merely skipped.
    auto sentinel = std::make_shared<int>(0);
    auto handle = Make([this, sentinel] { ++fired; }, 0, /*enabled=*/true);
    handler->Update();
    EXPECT_EQ(fired, 1);
    handle.reset();
    EXPECT_EQ(sentinel.use_count(), 1) << "the callback goes with the handle";
    handler->Update();
    EXPECT_EQ(fired, 1);
}

TEST_F(TimerTest, DueTimersFireInTheOrderTheyWereMade) {
    std::string order;
    auto a = Make([&] { order += 'a'; }, 0, /*enabled=*/true);
    auto b = Make([&] { order += 'b'; }, 0, /*enabled=*/true);
    auto c = Make([&] { order += 'c'; }, 0, /*enabled=*/true);
    auto d = Make([&] { order += 'd'; }, 0, /*enabled=*/true);
    handler->Update();
    EXPECT_EQ(order, "abcd");
    // Removing b from the middle must keep the others in order. A registry that filled the gap
    // with its last entry would fire "adc" here and not "acd".
    b.reset();
    handler->Update();
    EXPECT_EQ(order, "abcdacd");
    auto e = Make([&] { order += 'e'; }, 0, /*enabled=*/true);
    a.reset();
    handler->Update();
    EXPECT_EQ(order, "abcdacdcde");
}

TEST_F(TimerTest, CallbackMayReleaseItselfAndMakeTimersThatWaitForTheNextUpdate) {
    std::shared_ptr<VF_Timer_Handle> self;
    std::shared_ptr<VF_Timer_Handle> made;
    // The callback releases its own handle and then goes on using its captures, so the update has
    // to keep it alive until it returns. It also reaches the registry from inside Update, on the
    // same thread, and must not block there. The new timer is due at once, yet the pass under way
    // leaves it alone.
    self = Make(
        [&] {
            self.reset();
            made = Make(count, 0, /*enabled=*/true);
        },
        0, /*enabled=*/true);
    handler->Update();
    EXPECT_EQ(self, nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(fired, 0);
    handler->Update();
    EXPECT_EQ(fired, 1);
}

TEST_F(TimerTest, ThrowingCallbackSkipsTheRestOfThePassAndReleasesTheLock) {
    auto thrower = Make([] { throw std::runtime_error("boom"); }, OnceInterval(), /*enabled=*/true);
    auto later = Make(count, OnceInterval(), /*enabled=*/true);
    EXPECT_THROW(handler->Update(), std::runtime_error);
    EXPECT_EQ(fired, 0);

    // Another thread must get at the timers now.
    std::thread other([&] { later->SetEnabled(true); });
    // If the throw had left the lock held, the other thread would wait for it and this join would
    // not return: a failure here shows as a hang.
    other.join();
    // The interval of later will not pass again during the test, so a skipped firing is lost and
    // not made up for.
    handler->Update();
    EXPECT_EQ(fired, 0) << "its firing was counted in the pass that threw";
}

TEST_F(TimerTest, ProcessWideTimersFireOnTheLoopPass) {
    std::thread::id firedOn;
    auto handle = VF_Timer([&] { firedOn = std::this_thread::get_id(); }, 0ms, /*enabled=*/true);
    // A single pass updates the process-wide registry on the calling thread and does not need the
    // running flag.
    VF_RunEventLoopItteration();
    EXPECT_EQ(firedOn, std::this_thread::get_id());
}

}  // namespace
}  // namespace Velmor::Framework
