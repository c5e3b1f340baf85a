#include "framework/core/Thread.hpp"

#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

namespace Velmor::Framework::Threading {

namespace {

class ThreadHiddenFieldData final : public HiddenFieldData {
public:
    ~ThreadHiddenFieldData() override {
        // The handle goes with the object; an unjoined thread runs on by itself.
        if (handle.joinable()) handle.detach();
    }

    std::thread handle;
};

class MutexHiddenFieldData final : public HiddenFieldData {
public:
    std::recursive_mutex criticalSection;
};

class MutexCondHiddenFieldData final : public HiddenFieldData {
public:
    std::condition_variable_any conditionVariable;
};

// The span's whole seconds as milliseconds, clamped to what a 32-bit count can hold.
uint32_t ClampToMilliseconds(Date::TimeSpan span) {
    constexpr int64_t kMaxSeconds = std::numeric_limits<uint32_t>::max() / 1000;
    int64_t seconds = span.TotalSeconds();
    if (seconds <= 0) return 0;
    if (seconds > kMaxSeconds) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(seconds * 1000);
}

}  // namespace

Thread::Thread(std::function<void()> fn) {
    auto* data = new ThreadHiddenFieldData();
    field.SetField(data);
    // The new thread owns the function from the start, so nothing waits for it to take a
    // copy. An empty function raises std::bad_function_call there, which ends the process.
    data->handle = std::thread(std::move(fn));  // throws std::system_error when it cannot start
}

void Thread::Detach() {
    auto* data = field.GetField<ThreadHiddenFieldData>();
    if (data != nullptr && data->handle.joinable()) data->handle.detach();
}

void Thread::Join() {
    auto* data = field.GetField<ThreadHiddenFieldData>();
    if (data != nullptr && data->handle.joinable()) data->handle.join();
}

Mutex::Mutex() : field(new MutexHiddenFieldData()) {}

void Mutex::Lock() { field.GetField<MutexHiddenFieldData>()->criticalSection.lock(); }

void Mutex::Unlock() { field.GetField<MutexHiddenFieldData>()->criticalSection.unlock(); }

bool Mutex::TryLock() { return field.GetField<MutexHiddenFieldData>()->criticalSection.try_lock(); }

Cond::Cond() : field(new MutexCondHiddenFieldData()) {}

void Cond::Wait(Mutex* mutex) {
    if (mutex == nullptr) return;
    auto& lock = mutex->field.GetField<MutexHiddenFieldData>()->criticalSection;
    field.GetField<MutexCondHiddenFieldData>()->conditionVariable.wait(lock);
}

bool Cond::Wait(Mutex* mutex, uint32_t milliseconds) {
    if (mutex == nullptr) return false;
    auto& lock = mutex->field.GetField<MutexHiddenFieldData>()->criticalSection;
    auto& condition = field.GetField<MutexCondHiddenFieldData>()->conditionVariable;
    return condition.wait_for(lock, std::chrono::milliseconds(milliseconds)) == std::cv_status::no_timeout;
}

bool Cond::Wait(Mutex* mutex, Date::TimeSpan span) { return Wait(mutex, ClampToMilliseconds(span)); }

void Cond::Signal() { field.GetField<MutexCondHiddenFieldData>()->conditionVariable.notify_one(); }

void Cond::Broadcast() { field.GetField<MutexCondHiddenFieldData>()->conditionVariable.notify_all(); }

}  // namespace Velmor::Framework::Threading
