/*
 * Checks an enumerator that pulls paths one at a time from a callback, which fills in a path and
 * returns true, or returns false at the end. Tests drive it directly through MoveNext, current and
 * IsDone, or through iterators that advance the enumerator they point to. A second callback
 * releases the source when the last copy is gone. Copies share the source and the finished state
 * but not the current path.
 */
#include "framework/filesystem/VFSPathEnumerator.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Velmor::Framework::Filesystem::VFSPath;
using Velmor::Framework::Filesystem::VFSPathEnumerator;
using Velmor::Framework::Filesystem::VFSPathEnumeratorItterator;

// A producer of fixed paths that counts how often it is asked and released.
struct Producer {
    // The callbacks from Make capture this object by address, so it must stay in place and outlive
    // the enumerators made from it. They also share next, which is why copies take turns.
    std::vector<std::string> paths;
    size_t next = 0;
    int calls = 0;
    int destroys = 0;

    VFSPathEnumerator Make() {
        return VFSPathEnumerator(
            [this](VFSPath& out) {
                ++calls;
                // At the end the output path is left alone and next stays put, so further calls
                // keep returning false while still being counted.
                if (next == paths.size()) return false;
                out = VFSPath(paths[next++]);
                return true;
            },
            [this] { ++destroys; });
    }
};

// With no callback behind it, the enumerator counts as finished from the start, before any
// advance.
TEST(VFSPathEnumeratorTest, EmptyEnumeratorYieldsNothing) {
    VFSPathEnumerator empty;
    EXPECT_TRUE(empty.IsDone());
    EXPECT_FALSE(empty.MoveNext());
    EXPECT_TRUE(empty.begin() == empty.end());
    int bodies = 0;
    for ([[maybe_unused]] VFSPath& path : empty) ++bodies;
    EXPECT_EQ(bodies, 0);
}

// Two paths cost three calls, the third being the one that returns false. The finished state does
// not block MoveNext, which asks the callback a fourth time.
TEST(VFSPathEnumeratorTest, RangeLoopWalksEveryPathThenAsksAgainAfterTheEnd) {
    Producer producer{{"/a/one", "/a/two"}};
    VFSPathEnumerator enumerator = producer.Make();
    std::vector<std::string> seen;
    for (VFSPath& path : enumerator) seen.push_back(path.ToString());
    EXPECT_EQ(seen, (std::vector<std::string>{"/a/one", "/a/two"}));
    EXPECT_TRUE(enumerator.IsDone());
    EXPECT_EQ(producer.calls, 3);
    EXPECT_FALSE(enumerator.MoveNext());
    EXPECT_EQ(producer.calls, 4);
}

// Having nothing to yield is found out only by asking: IsDone turns true after the first failed
// MoveNext, even for an empty list.
TEST(VFSPathEnumeratorTest, NotDoneBeforeTheFirstAdvance) {
    Producer producer;
    VFSPathEnumerator enumerator = producer.Make();
    EXPECT_FALSE(enumerator.IsDone());
    EXPECT_EQ(enumerator.current, VFSPath());
    EXPECT_FALSE(enumerator.MoveNext());
    EXPECT_TRUE(enumerator.IsDone());
}

// The first copy takes /first and the second takes /second from the same list. The failed third
// call goes through the first copy, yet the second reports done too, and the first keeps its last
// path.
TEST(VFSPathEnumeratorTest, CopiesShareTheProducerAndKeepTheirOwnPath) {
    Producer producer{{"/first", "/second"}};
    VFSPathEnumerator one = producer.Make();
    VFSPathEnumerator two = one;
    ASSERT_TRUE(one.MoveNext());
    ASSERT_TRUE(two.MoveNext());
    EXPECT_EQ(one.current.ToString(), "/first");
    EXPECT_EQ(two.current.ToString(), "/second");
    EXPECT_FALSE(one.MoveNext());
    EXPECT_TRUE(two.IsDone());
    EXPECT_EQ(one.current.ToString(), "/first");
}

// The release callback runs even if no path was ever asked for.
TEST(VFSPathEnumeratorTest, DestroyRunsOnceWhenTheLastCopyGoes) {
    Producer never;
    { VFSPathEnumerator enumerator = never.Make(); }
    EXPECT_EQ(never.destroys, 1);
    EXPECT_EQ(never.calls, 0);

    Producer shared{{"/x"}};
    VFSPathEnumerator* heapCopy = nullptr;
    {
        VFSPathEnumerator enumerator = shared.Make();
        for ([[maybe_unused]] VFSPath& path : enumerator) {
        }
        // The heap copy belongs to the caller. It keeps the source alive past the inner scope, so
        // the release waits for the delete, and it knows that the loop has already reached the
        // end.
        heapCopy = enumerator.MakePointer();
    }
    EXPECT_EQ(shared.destroys, 0);
    EXPECT_TRUE(heapCopy->IsDone());
    delete heapCopy;
    EXPECT_EQ(shared.destroys, 1);
}

// An iterator without an enumerator can still be dereferenced: it gives the root path, while the
// arrow gives null.
TEST(VFSPathEnumeratorTest, EndIteratorDereferencesToRootAndNull) {
    VFSPathEnumeratorItterator end;
    EXPECT_EQ((*end).ToString(), "/");
    EXPECT_EQ(end.operator->(), nullptr);
}

// An iterator equals the end once its enumerator is done, even when the right side points to that
// same enumerator. With the end on the left, != still holds after exhaustion, so loops must keep
// the live iterator on the left, as a range loop does.
TEST(VFSPathEnumeratorTest, ComparisonConsultsOnlyTheLeftOperand) {
    Producer producer{{"/only"}};
    VFSPathEnumerator enumerator = producer.Make();
    // The call to begin already fetches the first path, so the increment below is the second
    // request and hits the end.
    VFSPathEnumeratorItterator live = enumerator.begin();
    VFSPathEnumeratorItterator end = enumerator.end();
    EXPECT_TRUE(live != end);
    EXPECT_EQ(live->ToString(), "/only");
    live++;
    EXPECT_TRUE(enumerator.IsDone());
    EXPECT_TRUE(live == end);
    EXPECT_FALSE(live != end);
    EXPECT_TRUE(end != live);
    EXPECT_TRUE(live == VFSPathEnumeratorItterator(&enumerator));
    EXPECT_TRUE(end == VFSPathEnumeratorItterator());
}

// Postfix increment returns no copy of the old position, so an expression like *it++ would read
// the new path, here /b.
TEST(VFSPathEnumeratorTest, PostfixAdvanceReturnsTheIteratorItself) {
    Producer producer{{"/a", "/b"}};
    VFSPathEnumerator enumerator = producer.Make();
    VFSPathEnumeratorItterator it = enumerator.begin();
    EXPECT_EQ(&(it++), &it);
    EXPECT_EQ((*it).ToString(), "/b");
}

// Construction accepts empty callbacks, and the throw comes with the first advance. Calling begin
// throws as well because it advances at once.
TEST(VFSPathEnumeratorTest, EmptyProducerThrowsAndChangesNothing) {
    VFSPathEnumerator enumerator{std::function<bool(VFSPath&)>(), std::function<void()>()};
    EXPECT_THROW(enumerator.MoveNext(), std::bad_function_call);
    EXPECT_THROW(enumerator.begin(), std::bad_function_call);
    VFSPathEnumeratorItterator it(&enumerator);
    EXPECT_THROW(++it, std::bad_function_call);
    EXPECT_FALSE(enumerator.IsDone());
    EXPECT_EQ(enumerator.current, VFSPath());
}

// After an exception IsDone stays false, which lets a caller tell a failed listing from a finished
// one. The release callback may be null.
TEST(VFSPathEnumeratorTest, ProducerExceptionsPassWithoutEndingTheSequence) {
    VFSPathEnumerator enumerator([](VFSPath&) -> bool { throw std::runtime_error("listing failed"); }, nullptr);
    EXPECT_THROW(enumerator.MoveNext(), std::runtime_error);
    EXPECT_FALSE(enumerator.IsDone());
}

}  // namespace
