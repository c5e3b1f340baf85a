#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace Velmor::Framework::Http::internal {

// The threads that serve a server's connections, kept from one connection to the next so
// that a connection costs no thread start. At most `capacity` threads exist; work beyond
// them waits in a queue, and the listener waits for room before it accepts more. A thread
// idle for a while ends. Stop drops the queued work unrun and lets running work finish.
// Every operation may be called from any thread; the threads hold the pool alive.
class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
public:
    using Work = std::function<void()>;

    explicit ConnectionPool(size_t capacity);

    // Waits until less than `capacity` work is running or queued; false once stopped.
    bool WaitForRoom();
    // Waits `pause` unless stopped first; false once stopped.
    bool Pause(std::chrono::milliseconds pause);
    // Runs `work` on an idle thread, a new one, or the first to come free. Work must not
    // throw. Dropped, unrun, once stopped or when not even one thread can be started.
    void Submit(Work work);
    void Stop();

private:
    void StartThread();
    void RunThread();

    const size_t capacity;
    std::mutex mutex;
    std::condition_variable workArrived;
    std::condition_variable roomMade;
    std::deque<Work> queue;
    size_t threads = 0;
    size_t idle = 0;
    size_t running = 0;
    bool stopped = false;
};

}  // namespace Velmor::Framework::Http::internal
