#pragma once

#include "framework/core/Thread.hpp"

namespace Velmor::Framework::Threading::internal {

// Holds a Mutex for one scope, so it is released on every way out, exceptions included.
class MutexLock {
public:
    explicit MutexLock(Mutex& mutex) : mutex(mutex) { mutex.Lock(); }
    ~MutexLock() { mutex.Unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& mutex;
};

}  // namespace Velmor::Framework::Threading::internal
