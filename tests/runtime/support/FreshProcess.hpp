#pragma once

// Signals and the runtime's start-up change process-wide state for good, so those cases
// run in a freshly started copy of the test program (a "threadsafe" death test). The child
// checks with ExpectInChild, which reports a broken expectation on standard error and
// exits with 1; a child that got through ends with std::_Exit(0).

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

namespace Velmor::Tests {

inline void ExpectInChild(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "failed: %s\n", what);
    std::_Exit(1);
}

class FreshProcessTest : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

}  // namespace Velmor::Tests
