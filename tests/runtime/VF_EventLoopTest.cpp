/*
 * Checks how queued calls, timers, the running flag and signals meet in a pass of the process-wide
 * event loop. The EventLoopTest cases run in the test process itself and drain the shared queue
 * afterwards. Cases that raise signals or depend on static initialisation run their body in a
 * child through EXPECT_EXIT, because a caught signal and early queued calls would otherwise leak
 * into other cases. A child passes when it reaches _Exit(0) and has written nothing to standard
 * error.
 */
#include "framework/runtime/VF_EventLoop.hpp"

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <signal.h>

#include "framework/runtime/VF_Init.hpp"
#include "framework/runtime/VF_Timer.hpp"
#include "tests/filesystem/support/ScopedVariable.hpp"
#include "tests/runtime/support/EarlyRuntimeCalls.hpp"
#include "tests/runtime/support/FreshProcess.hpp"

namespace Velmor::Framework {
namespace {

using Tests::ExpectInChild;

// The queue, the running flag and the signal handlers are process-wide: each case leaves
// them as it found them.
class EventLoopTest : public testing::Test {
protected:
    void SetUp() override {
        // A null new action makes sigaction read the current one without changing it.
        sigaction(SIGINT, nullptr, &savedInterrupt);
        sigaction(SIGTERM, nullptr, &savedTerminate);
    }
    void TearDown() override {
        // The flag is cleared first, then one pass runs whatever the case left queued. Such a call
        // may capture the fixture, as the one in the first case does, so it has to run while log
        // still exists.
        VF_SetIsRunning(false);
        VF_RunEventLoopItteration();
        sigaction(SIGINT, &savedInterrupt, nullptr);
        sigaction(SIGTERM, &savedTerminate, nullptr);
    }

    struct sigaction savedInterrupt = {};
    struct sigaction savedTerminate = {};

    std::string log;
};

TEST_F(EventLoopTest, LoopWithoutTheRunningFlagReturnsWithoutAPass) {
    VF_Invoke([&] { log += 'x'; });
    VF_RunEventLoop();
    EXPECT_EQ(log, "");
}

TEST_F(EventLoopTest, CallsFromAnotherThreadRunOnceInOrderOnTheLoopThread) {
    std::thread::id ranOn;
    std::thread worker([&] {
        VF_Invoke([&] { log += 'a'; });
        VF_Invoke([&] {
            log += 'b';
            ranOn = std::this_thread::get_id();
        });
    });
    // Joining before the pass puts both calls in the queue first, so the order "ab" does not
    // depend on thread timing.
    worker.join();
    VF_RunEventLoopItteration();
    EXPECT_EQ(log, "ab");
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    VF_RunEventLoopItteration();
    EXPECT_EQ(log, "ab");
}

TEST_F(EventLoopTest, CallQueuedByACallRunsInTheNextPass) {
    VF_Invoke([&] {
        log += 'a';
        VF_Invoke([&] { log += 'b'; });
    });
    // The inner call is queued while this pass is under way and so waits for the next one: log
    // goes from "a" to "ab".
    VF_RunEventLoopItteration();
    EXPECT_EQ(log, "a");
    VF_RunEventLoopItteration();
    EXPECT_EQ(log, "ab");
}

TEST_F(EventLoopTest, QuitFromACallEndsTheLoopAfterThatPassFiresItsTimers) {
    int passes = 0;
    // An interval of 0 is due at every pass, so the count equals the number of passes. The handle
    // must stay in scope, since releasing it stops the timer.
    auto timer = VF_Timer([&] { ++passes; }, 0, /*enabled=*/true);
    VF_SetIsRunning(true);
    VF_Invoke(VF_Quit);
    VF_RunEventLoop();
    EXPECT_FALSE(VF_IsRunning());
    EXPECT_EQ(passes, 1) << "the pass that saw VF_Quit still fired the timer";
}

TEST_F(EventLoopTest, ThrowingCallDropsTheRestOfItsPassButNotLaterCalls) {
    VF_Invoke([&] {
        VF_Invoke([&] { log += 'c'; });
        throw std::runtime_error("boom");
    });
    // This call belongs to the same pass as the throwing one and is lost with it. The call for 'c'
    // was queued during the pass, so it survives to the next one.
    VF_Invoke([&] { log += 'b'; });
    EXPECT_THROW(VF_RunEventLoopItteration(), std::runtime_error);
    VF_RunEventLoopItteration();
    EXPECT_EQ(log, "c");
}

TEST_F(EventLoopTest, EmptyCallThrowsBadFunctionCall) {
    // Queuing an empty call is accepted; the exception comes only when the pass invokes it.
    VF_Invoke(nullptr);
    EXPECT_THROW(VF_RunEventLoopItteration(), std::bad_function_call);
}

class EventLoopSignalTest : public Tests::FreshProcessTest {};

TEST_F(EventLoopSignalTest, SignalEndsTheLoopAndEveryLaterRunAfterOnePass) {
    EXPECT_EXIT(
        {
            int passes = 0;
            auto timer = VF_Timer([&] { ++passes; }, 0, /*enabled=*/true);
            VF_Init();
            VF_Invoke([] { raise(SIGINT); });
            VF_RunEventLoop();
            ExpectInChild(passes == 1, "the loop ended after the pass that saw the signal");
            ExpectInChild(!VF_IsRunning(), "the signal cleared the running flag");

            VF_SetIsRunning(true);
            VF_RunEventLoop();
            ExpectInChild(passes == 2, "a restarted loop runs one pass");
            ExpectInChild(!VF_IsRunning(), "and clears the flag again");
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "^$");
}

// VF_Init is not called here, so one of the runtime calls in the child has to install the handler.
// Under the default action SIGTERM would kill the child and the exit code check would fail.
TEST_F(EventLoopSignalTest, SigtermEndsTheLoopToo) {
    EXPECT_EXIT(
        {
            VF_SetIsRunning(true);
            VF_Invoke([] { raise(SIGTERM); });
            VF_RunEventLoop();
            ExpectInChild(!VF_IsRunning(), "SIGTERM cleared the running flag");
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "^$");
}

class StaticInitialisationTest : public Tests::FreshProcessTest {};

// A call queued and a timer made from another file's static initialiser, before the
// runtime's own state may have been built, are kept and run at the first pass.
TEST_F(StaticInitialisationTest, CallsAndTimersFromStaticInitialisersRun) {
    // This has to be set before the child starts: the static initialiser reads the variable ahead
    // of main and makes its calls only if it exists.
    Tests::ScopedVariable early(Tests::kEarlyRuntimeCallsVariable, "1");
    EXPECT_EXIT(
        {
            Tests::EarlyRuntimeCalls& calls = Tests::GetEarlyRuntimeCalls();
            ExpectInChild(calls.timer != nullptr, "the static initialiser ran");
            VF_SetIsRunning(true);
            VF_RunEventLoopItteration();
            ExpectInChild(calls.invoked == 1, "the queued call ran once");
            ExpectInChild(calls.fired == 1, "the timer fired");
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace Velmor::Framework
