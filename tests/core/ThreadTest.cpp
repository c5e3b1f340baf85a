/*
 * Checks the threading types: a Thread that may be joined, detached or simply dropped, a
 * re-entrant Mutex, and a Cond used with that Mutex. HiddenField, an owner of one data object, is
 * tested first. Order between threads is forced by promises, flags and the lock and not by
 * sleeping, so outcomes do not hang on timing. Waiting tests first make sure that the waiter is
 * asleep, then wake it while holding the lock, and mostly bound the wait so that a lost wake-up
 * fails the test.
 */
#include "framework/core/Thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "framework/core/HiddenField.hpp"

namespace {

using Velmor::Framework::HiddenField;
using Velmor::Framework::HiddenFieldData;
using Velmor::Framework::Date::TimeSpan;
using Velmor::Framework::Threading::Cond;
using Velmor::Framework::Threading::Mutex;
using Velmor::Framework::Threading::Thread;

// Long enough never to pass in a healthy run; it only keeps a broken wake-up from hanging.
constexpr uint32_t kSafetyLimitMs = 60000;
// The same limit in the form std::future takes; Cond::Wait gets the plain number.
constexpr std::chrono::milliseconds kSafetyLimit(kSafetyLimitMs);

// Reports its own destruction through a counter of the test, which has to outlive every field that
// holds such data.
struct CountedData : HiddenFieldData {
    explicit CountedData(int* deletions) : deletions(deletions) {}
    ~CountedData() override { ++*deletions; }
    int* deletions;
};

struct OtherData : HiddenFieldData {};

TEST(HiddenFieldTest, OwnsAndDeletesItsData) {
    int deletions = 0;
    {
        HiddenField field(new CountedData(&deletions));
        EXPECT_NE(field.GetField<CountedData>(), nullptr);
        // Asking for a type the data does not have gives null and leaves the data in place.
        EXPECT_EQ(field.GetField<OtherData>(), nullptr);

        auto* same = field.GetField<CountedData>();
        // Setting the pointer the field already holds must not delete it, or the field would be
        // left with a dangling pointer.
        field.SetField(same);
        EXPECT_EQ(deletions, 0);

        // A different object deletes the old one at once, and leaving the block deletes the new
        // one, which makes two.
        field.SetField(new CountedData(&deletions));
        EXPECT_EQ(deletions, 1);
    }
    EXPECT_EQ(deletions, 2);

    HiddenField empty;
    EXPECT_EQ(empty.GetField<CountedData>(), nullptr);
    empty.SetField(nullptr);
    EXPECT_EQ(empty.GetField<CountedData>(), nullptr);
}

TEST(ThreadTest, ConstructorWaitsOnlyForTheStart) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> finished{false};
    // The body cannot finish before release is set, so a constructor that waited for it would hang
    // here. It also makes the first check on finished certain and not a matter of speed. Capturing
    // finished by reference is fine only because Join comes before the end of the test.
    Thread thread([released, &finished] {
        released.wait();
        finished = true;
    });
    EXPECT_FALSE(finished);
    release.set_value();
    thread.Join();
    EXPECT_TRUE(finished);
}

TEST(ThreadTest, JoinAndDetachInAnyOrderAreSafe) {
    // Shared with the detached thread, which may run on after the test has returned.
    auto runs = std::make_shared<std::atomic<int>>(0);
    Thread joinedTwice([runs] { ++*runs; });
    joinedTwice.Join();
    joinedTwice.Join();
    joinedTwice.Detach();

    Thread detachedThenJoined([runs] { ++*runs; });
    detachedThenJoined.Detach();
    detachedThenJoined.Detach();
    detachedThenJoined.Join();

    // Only the joined thread is certain to have run by now. The detached one may still be on its
    // way, since Join after Detach does not wait, so the count is 1 or 2.
    EXPECT_GE(runs->load(), 1);
}

TEST(ThreadTest, DetachedAndDestroyedThreadRunsOnWithItsCaptures) {
    auto result = std::make_shared<std::promise<int>>();
    std::future<int> future = result->get_future();
    auto value = std::make_shared<int>(41);
    {
        Thread thread([value, result] { result->set_value(*value + 1); });
        thread.Detach();
    }
    // Drops the test's own reference. The thread must work from the copy in its captures even
    // though the Thread object is already gone.
    value.reset();
    EXPECT_EQ(future.get(), 42);
}

TEST(ThreadTest, DestroyedWithoutJoinOrDetachLetsTheThreadRunOn) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    {
        // The body is still blocked when the Thread goes out of scope. Its destructor must neither
        // wait for it, which would hang because release is set only afterwards, nor end the
        // program as std::thread does.
        Thread thread([released, done] {
            released.wait();
            done->set_value();
        });
    }
    release.set_value();
    EXPECT_EQ(finished.wait_for(kSafetyLimit), std::future_status::ready);
}

TEST(MutexTest, IsReentrantAndExclusive) {
    Mutex mutex;
    mutex.Lock();
    mutex.Lock();
    // The third hold by this thread, so three Unlock calls are needed before another thread can
    // get in.
    EXPECT_TRUE(mutex.TryLock());

    // The attempt has to come from another thread, because the owner would succeed at any time. If
    // it does succeed, that same thread has to unlock again before it ends.
    auto tryFromOtherThread = [&mutex] {
        bool taken = false;
        Thread other([&] {
            taken = mutex.TryLock();
            if (taken) mutex.Unlock();
        });
        other.Join();
        return taken;
    };
    // Holds go from 3 to 2 to 1 to 0, and only the last step lets the other thread in.
    mutex.Unlock();
    EXPECT_FALSE(tryFromOtherThread());
    mutex.Unlock();
    EXPECT_FALSE(tryFromOtherThread());
    mutex.Unlock();
    EXPECT_TRUE(tryFromOtherThread());
}

TEST(MutexTest, GuardsSharedCountAcrossThreads) {
    constexpr int kThreads = 4;
    constexpr int kIncrements = 20000;
    Mutex mutex;
    long count = 0;
    std::vector<std::unique_ptr<Thread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.push_back(std::make_unique<Thread>([&] {
            for (int i = 0; i < kIncrements; ++i) {
                // Taken twice on purpose, so the inner Unlock must not let another thread in.
                // count is a plain long, and increments that overlapped could be lost and leave it
                // below 80000.
                mutex.Lock();
                mutex.Lock();
                ++count;
                mutex.Unlock();
                mutex.Unlock();
            }
        }));
    }
    for (auto& thread : threads) thread->Join();
    EXPECT_EQ(count, long{kThreads} * kIncrements);
}

TEST(CondTest, NullMutexReturnsAtOnce) {
    Cond cond;
    cond.Wait(nullptr);
    // Gives the same answer as a timeout but must not spend the 100 milliseconds.
    EXPECT_FALSE(cond.Wait(nullptr, 100u));
    EXPECT_FALSE(cond.Wait(nullptr, TimeSpan(100)));
}

TEST(CondTest, UnsignalledShortWaitsTimeOut) {
    Mutex mutex;
    Cond cond;
    mutex.Lock();
    EXPECT_FALSE(cond.Wait(&mutex, 0u));
    EXPECT_FALSE(cond.Wait(&mutex, TimeSpan(0)));
    EXPECT_FALSE(cond.Wait(&mutex, TimeSpan(-5)));
    // Scaling the smallest span to a finer unit would overflow, and a wrapped result could become
    // a long wait. It has to count as already expired.
    EXPECT_FALSE(cond.Wait(&mutex, TimeSpan(std::numeric_limits<int64_t>::min())));
    // The wait gives the lock back held once, as it was.
    EXPECT_TRUE(mutex.TryLock());
    mutex.Unlock();
    // The second Unlock pairs with the Lock at the top, the first with the TryLock.
    mutex.Unlock();
}

// Starts `count` threads that each wait once on `cond` with `wait`, and returns once all
// of them are asleep in it. Each thread records whether its wait reported a wake-up.
class Waiters {
public:
    // The threads keep a pointer to this object, so it must stay in place and Join must be called
    // before it is destroyed: dropping a Thread lets its body run on. wait is called with the lock
    // held and has to release it while sleeping, or the loop below would never see the full count.
    template <typename WaitFn>
    Waiters(Mutex& mutex, int count, WaitFn wait) : mutex(mutex), woken(count) {
        for (int i = 0; i < count; ++i) {
            threads.push_back(std::make_unique<Thread>([this, i, wait] {
                // Written with this-> because the plain name means the constructor's parameter
                // here, which the lambda does not capture.
                this->mutex.Lock();
                ++asleep;
                woken[i] = wait();
                this->mutex.Unlock();
            }));
        }
        // A waiter holds the lock from counting itself until its wait releases it, so
        // once the count is full under the lock every waiter is asleep.
        for (;;) {
            mutex.Lock();
            bool all = asleep == count;
            mutex.Unlock();
            if (all) break;
            std::this_thread::yield();
        }
    }

    std::vector<bool> Join() {
        for (auto& thread : threads) thread->Join();
        // Read only after every thread has ended, so the results need no lock.
        return std::vector<bool>(woken.begin(), woken.end());
    }

private:
    Mutex& mutex;
    int asleep = 0;
    // Sized before the first thread starts, so no element moves while threads write. A char gives
    // each waiter a byte of its own, where vector<bool> packs several results into one.
    std::vector<char> woken;
    std::vector<std::unique_ptr<Thread>> threads;
};

TEST(CondTest, SignalWakesAWaiter) {
    Mutex mutex;
    Cond cond;
    Waiters waiters(mutex, 1, [&] { return cond.Wait(&mutex, kSafetyLimitMs); });
    // The waiter is already asleep when the constructor returns, so the signal cannot come too
    // early and be lost. A missed one would make the wait time out and return false.
    mutex.Lock();
    cond.Signal();
    mutex.Unlock();
    EXPECT_EQ(waiters.Join(), std::vector<bool>{true});
}

TEST(CondTest, BroadcastWakesEveryWaiter) {
    Mutex mutex;
    Cond cond;
    Waiters waiters(mutex, 4, [&] { return cond.Wait(&mutex, kSafetyLimitMs); });
    mutex.Lock();
    // A single call must reach all four. Any waiter it missed would sleep until the limit and put
    // a false in the result.
    cond.Broadcast();
    mutex.Unlock();
    EXPECT_EQ(waiters.Join(), std::vector<bool>(4, true));
}

TEST(CondTest, HugeSpanWaitsForTheWakeUp) {
    Mutex mutex;
    Cond cond;
    // So many seconds do not fit a 64-bit count of milliseconds. A wrapped value could end the
    // wait early with false, and the test would see that.
    Waiters waiters(mutex, 1, [&] { return cond.Wait(&mutex, TimeSpan(std::numeric_limits<int64_t>::max())); });
    mutex.Lock();
    cond.Signal();
    mutex.Unlock();
    EXPECT_EQ(waiters.Join(), std::vector<bool>{true});
}

TEST(CondTest, UntimedWaitReturnsOnSignal) {
    // Shared with the waiter, which is left behind detached if its wait never ends.
    struct Shared {
        Mutex mutex;
        Cond cond;
        bool asleep = false;
        // The condition the waiter really waits for, guarded by the mutex. Checking it in a loop
        // covers a wake-up that comes without a signal.
        bool ready = false;
        std::promise<void> returned;
    };
    auto shared = std::make_shared<Shared>();
    std::future<void> returned = shared->returned.get_future();
    Thread waiter([shared] {
        shared->mutex.Lock();
        shared->asleep = true;
        while (!shared->ready) shared->cond.Wait(&shared->mutex);
        shared->mutex.Unlock();
        shared->returned.set_value();
    });
    // The waiter holds the lock from marking itself until its wait releases it.
    for (bool asleep = false; !asleep; std::this_thread::yield()) {
        shared->mutex.Lock();
        asleep = shared->asleep;
        shared->mutex.Unlock();
    }
    shared->mutex.Lock();
    // Set under the lock and before the signal, so the waiter finds it true once it holds the lock
    // again.
    shared->ready = true;
    shared->cond.Signal();
    shared->mutex.Unlock();
    // ASSERT leaves the test when the limit passes, so Join, which has no limit, is reached only
    // once the waiter is done.
    ASSERT_EQ(returned.wait_for(kSafetyLimit), std::future_status::ready);
    waiter.Join();
}

}  // namespace
