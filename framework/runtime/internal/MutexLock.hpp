#pragma once

#include "framework/core/Thread.hpp"

namespace Velmor::Framework::internal {

// Holds a Mutex for one scope, so it is released on every way out, exceptions included.
class MutexLock {
public:
    explicit MutexLock(Threading::Mutex& mutex) : mutex(mutex) { mutex.Lock(); }
    ~MutexLock() { mutex.Unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Threading::Mutex& mutex;
};

}  // namespace Velmor::Framework::internal
