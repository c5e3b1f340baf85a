/*
 * Checks what starting the runtime changes in the process: the running flag, the signal handlers,
 * and how failing sockets and broken pipes are dealt with. The cases that start the runtime do so
 * in a child process, since handlers, limits and remembered signals would otherwise carry over to
 * later cases. Inside the child ExpectInChild does the checking, and the parent compares the exit
 * code and the text on standard error.
 */
#include "framework/runtime/VF_Init.hpp"

#include <cstdio>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "framework/core/FileStream.hpp"
#include "framework/runtime/internal/RunningState.hpp"
#include "tests/runtime/support/FreshProcess.hpp"

namespace Velmor::Framework {
namespace {

bool HandlerInstalled(int signal) {
    // Reads the current action without replacing it. Anything other than the default or ignore
    // counts as a handler, whoever installed it.
    struct sigaction current = {};
    sigaction(signal, nullptr, &current);
    return current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
}

using Tests::ExpectInChild;

class RuntimeStartTest : public Tests::FreshProcessTest {};

TEST_F(RuntimeStartTest, InitSetsTheRunningFlagAndQuitClearsIt) {
    EXPECT_EXIT(
        {
            ExpectInChild(!VF_IsRunning(), "not running before VF_Init");
            ExpectInChild(!HandlerInstalled(SIGINT) && !HandlerInstalled(SIGTERM), "no handlers before VF_Init");
            VF_Init();
            ExpectInChild(VF_IsRunning(), "running after VF_Init");
            ExpectInChild(HandlerInstalled(SIGINT), "SIGINT handled");
            ExpectInChild(HandlerInstalled(SIGTERM), "SIGTERM handled");
            VF_Quit();
            ExpectInChild(!VF_IsRunning(), "not running after VF_Quit");
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "^$");
}

TEST_F(RuntimeStartTest, InitWithConsoleIsInit) {
    EXPECT_EXIT(
        {
            VF_InitWithConsole();
            ExpectInChild(VF_IsRunning(), "running after VF_InitWithConsole");
            ExpectInChild(HandlerInstalled(SIGINT) && HandlerInstalled(SIGTERM), "handlers installed");
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "^$");
}

// Installing handlers is separate from the running flag: after this call alone VF_RunEventLoop
// would still return without a pass.
TEST_F(RuntimeStartTest, EventLoopInitOnlyInstallsTheHandler) {
    EXPECT_EXIT(
        {
            VF_InitEventLoop();
            ExpectInChild(HandlerInstalled(SIGINT) && HandlerInstalled(SIGTERM), "handlers installed");
            ExpectInChild(!VF_IsRunning(), "running flag untouched");
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "^$");
}

// The handler only records that a signal came; clearing the running flag is left to the event
// loop. That is why the flag is still true straight after raise.
TEST_F(RuntimeStartTest, SignalsAreCaughtAndRemembered) {
    struct Case {
        const char* name;
        int signal;
    };
    // Each signal gets its own child, because the check for "no signal yet" would otherwise meet
    // the mark left by the first one.
    for (Case c : {Case{"SIGINT", SIGINT}, Case{"SIGTERM", SIGTERM}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                VF_Init();
                ExpectInChild(!internal::SignalArrived(), "no signal yet");
                raise(c.signal);
                ExpectInChild(internal::SignalArrived(), "signal noticed");
                ExpectInChild(VF_IsRunning(), "the handler itself leaves the running flag alone");
                std::_Exit(0);
            },
            testing::ExitedWithCode(0), "^$");
    }
}

TEST_F(RuntimeStartTest, SocketLayerThatCannotStartIsPrintedNotThrown) {
    // The order matters: the flush sends earlier text to the old output so that it cannot spoil
    // the comparison, and dup2 needs the limit still in place to succeed. A limit of 0 stops new
    // descriptors but leaves open ones working, so the message still gets out. Opening a socket
    // then fails with EMFILE, which is 24 on Linux.
    EXPECT_EXIT(
        {
            // The report goes to standard output; route it where the death test reads.
            std::fflush(stdout);
            dup2(STDERR_FILENO, STDOUT_FILENO);
            // No descriptor left for a socket.
            struct rlimit none = {};
            setrlimit(RLIMIT_NOFILE, &none);
            VF_Init();
            ExpectInChild(VF_IsRunning(), "running despite the failed socket start");
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "^WSAStartup failed: 24\n$");
}

// A peer that has gone away is a failed write for the program, not the end of it.
TEST_F(RuntimeStartTest, WriteToAClosedPipeFailsWithoutKillingTheProcess) {
    // With the read end closed a write raises SIGPIPE, whose default action ends the process, so
    // VF_Init has to have changed that for Write to return 0. Buffering is off so that the byte
    // reaches the pipe during Write and not at a later flush.
    EXPECT_EXIT(
        {
            VF_Init();
            int ends[2];
            ExpectInChild(pipe(ends) == 0, "pipe made");
            close(ends[0]);
            FILE* file = fdopen(ends[1], "wb");
            setvbuf(file, nullptr, _IONBF, 0);
            Streams::FileStream stream(file, /*owns=*/true, "wb", /*canSeek=*/false);
            const uint8_t byte = 'x';
            ExpectInChild(stream.Write(&byte, 1) == 0, "the write reports that nothing was written");
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "^$");
}

// This case runs in the test process, so it has to finish with the flag back at false.
TEST_F(RuntimeStartTest, SetIsRunningWorksWithoutInit) {
    VF_SetIsRunning(true);
    EXPECT_TRUE(VF_IsRunning());
    VF_SetIsRunning(false);
    EXPECT_FALSE(VF_IsRunning());
}

// The flag is process-wide: the first check relies on no earlier change, and the case ends with
// the value it started from.
TEST(ConsoleEventsFlagTest, StartsTrueAndFollowsTheSetter) {
    EXPECT_TRUE(VF_GetConsoleEventsEnabled());
    VF_SetConsoleEventsEnabled(false);
    EXPECT_FALSE(VF_GetConsoleEventsEnabled());
    VF_SetConsoleEventsEnabled(true);
    EXPECT_TRUE(VF_GetConsoleEventsEnabled());
}

}  // namespace
}  // namespace Velmor::Framework
