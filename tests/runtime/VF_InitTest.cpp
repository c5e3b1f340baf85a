#include "framework/runtime/VF_Init.hpp"

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "framework/runtime/internal/RunningState.hpp"

namespace Velmor::Framework {
namespace {

// Signals and the start-up run change process-wide state for good, so those cases run in
// a freshly started copy of this test program. The child reports a broken expectation on
// standard error and exits with 1.
void Expect(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "failed: %s\n", what);
    std::_Exit(1);
}

bool HandlerInstalled(int signal) {
    struct sigaction current = {};
    sigaction(signal, nullptr, &current);
    return current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
}

class RuntimeStartTest : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    void TearDown() override { VF_SetIsRunning(false); }
};

TEST_F(RuntimeStartTest, InitSetsTheRunningFlagAndQuitClearsIt) {
    EXPECT_EXIT(
        {
            Expect(!VF_IsRunning(), "not running before VF_Init");
            Expect(!HandlerInstalled(SIGINT) && !HandlerInstalled(SIGTERM), "no handlers before VF_Init");
            VF_Init();
            Expect(VF_IsRunning(), "running after VF_Init");
            Expect(HandlerInstalled(SIGINT), "SIGINT handled");
            Expect(HandlerInstalled(SIGTERM), "SIGTERM handled");
            VF_Quit();
            Expect(!VF_IsRunning(), "not running after VF_Quit");
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "^$");
}

TEST_F(RuntimeStartTest, InitWithConsoleIsInit) {
    EXPECT_EXIT(
        {
            VF_InitWithConsole();
            Expect(VF_IsRunning(), "running after VF_InitWithConsole");
            Expect(HandlerInstalled(SIGINT) && HandlerInstalled(SIGTERM), "handlers installed");
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "^$");
}

TEST_F(RuntimeStartTest, EventLoopInitOnlyInstallsTheHandler) {
    EXPECT_EXIT(
        {
            VF_InitEventLoop();
            Expect(HandlerInstalled(SIGINT) && HandlerInstalled(SIGTERM), "handlers installed");
            Expect(!VF_IsRunning(), "running flag untouched");
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "^$");
}

TEST_F(RuntimeStartTest, SignalsAreCaughtAndRemembered) {
    struct Case {
        const char* name;
        int signal;
    };
    for (Case c : {Case{"SIGINT", SIGINT}, Case{"SIGTERM", SIGTERM}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                VF_Init();
                Expect(!internal::SignalArrived(), "no signal yet");
                raise(c.signal);
                Expect(internal::SignalArrived(), "signal noticed");
                Expect(VF_IsRunning(), "the handler itself leaves the running flag alone");
                std::_Exit(0);
            },
            testing::ExitedWithCode(0), "^$");
    }
}

TEST_F(RuntimeStartTest, SocketLayerThatCannotStartIsPrintedNotThrown) {
    EXPECT_EXIT(
        {
            // The report goes to standard output; route it where the death test reads.
            std::fflush(stdout);
            dup2(STDERR_FILENO, STDOUT_FILENO);
            // No descriptor left for a socket.
            struct rlimit none = {};
            setrlimit(RLIMIT_NOFILE, &none);
            VF_Init();
            Expect(VF_IsRunning(), "running despite the failed socket start");
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "^WSAStartup failed: 24\n$");
}

TEST_F(RuntimeStartTest, SetIsRunningWorksWithoutInit) {
    VF_SetIsRunning(true);
    EXPECT_TRUE(VF_IsRunning());
    VF_SetIsRunning(false);
    EXPECT_FALSE(VF_IsRunning());
}

TEST(ConsoleEventsFlagTest, StartsTrueAndFollowsTheSetter) {
    EXPECT_TRUE(VF_GetConsoleEventsEnabled());
    VF_SetConsoleEventsEnabled(false);
    EXPECT_FALSE(VF_GetConsoleEventsEnabled());
    VF_SetConsoleEventsEnabled(true);
    EXPECT_TRUE(VF_GetConsoleEventsEnabled());
}

}  // namespace
}  // namespace Velmor::Framework
