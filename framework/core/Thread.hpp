#pragma once

#include <cstdint>
#include <functional>

#include "framework/core/HiddenField.hpp"
#include "framework/core/TimeSpan.hpp"

namespace Velmor::Framework::Threading {

// A platform thread started on a function object. The new thread runs its own copy of
// the function, so the Thread may be detached and destroyed at once while the function
// and what it captured live on. The owner either joins or detaches; a Thread destroyed
// without either lets the thread run on. An exception that leaves the function ends
// the process, so the function handles its own failures. The object itself is not
// guarded: one owner uses it.
class Thread {
public:
    // Starts a thread running `fn` (which must not be empty); the thread owns it from the
    // start. Throws std::system_error when no thread can be created.
    explicit Thread(std::function<void()> fn);
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Lets the thread run on by itself; does nothing once joined or detached.
    void Detach();
    // Waits without time limit until the thread has ended; returns at once once joined
    // or detached.
    void Join();

private:
    HiddenField field;
};

// A re-entrant lock: the thread that holds it may take it again, and it is released
// when every successful Lock and TryLock has had its Unlock. Safe to use from any
// number of threads; must not be destroyed while held.
class Mutex {
public:
    Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock();
    // Releases one level of the lock; the calling thread must hold it.
    void Unlock();
    // Takes the lock only if that needs no wait; true when taken (also when the calling
    // thread already held it, which then needs one more Unlock).
    [[nodiscard]] bool TryLock();

private:
    friend class Cond;
    HiddenField field;
};

// A condition variable, given its Mutex at each wait, so one Cond may serve several
// mutexes. The caller of a wait holds that mutex exactly once; the wait releases it while
// sleeping and retakes it before returning. A wait may also end without a wake-up, so
// callers test their condition in a loop. Must not be destroyed while waited on.
class Cond {
public:
    Cond();
    Cond(const Cond&) = delete;
    Cond& operator=(const Cond&) = delete;

    // Sleeps until woken; returns at once for a null mutex.
    void Wait(Mutex* mutex);
    // Sleeps until woken or until `milliseconds` have passed; true when woken, false on
    // time-out and for a null mutex.
    bool Wait(Mutex* mutex, uint32_t milliseconds);
    // As above with the limit in whole seconds; a negative span waits 0 ms and a span
    // beyond the 32-bit millisecond count waits the largest count.
    bool Wait(Mutex* mutex, Date::TimeSpan span);
    // Wakes one waiting thread.
    void Signal();
    // Wakes every waiting thread.
    void Broadcast();

private:
    HiddenField field;
};

}  // namespace Velmor::Framework::Threading
