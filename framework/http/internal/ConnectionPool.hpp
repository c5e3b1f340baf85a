#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace Velmor::Framework::Http::internal {

class LeaveServingCap;

// The threads that serve a server's connections, kept from one connection to the next so
// that a connection costs no thread start. A thread with nothing to do waits for the next
// connection in the listener's accept itself and serves what it accepts, so a connection
// needs no hand-over between threads. At most `capacity` threads count against the cap: when
// all of them serve, nobody accepts (the listener too waits while work is queued for them)
// and the system's queue holds the next connections. A thread that only waits for its peer
// leaves the cap for that while (LeaveServingCap) and no longer counts. Other work
// (connections whose request head arrived while they waited without a thread) is queued for
// the next free thread. Idle threads beyond those accepting end after a while. Stop ends
// accepting, drops queued work unrun and lets running work finish. Every operation may be
// called from any thread; the threads hold the pool alive.
class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
public:
    using Work = std::function<void()>;
    using Clock = std::chrono::steady_clock;
    // Waits for the next connection and gives the work of serving it, or empty work when
    // none came. Called by several threads at once; `servesItself` tells whether the
    // calling thread goes on to serve the work, or only hands it over.
    using Accept = std::function<Work(bool servesItself)>;

    // `acceptors` threads at most, and always fewer than `capacity`, wait in `accept` at the
    // same time.
    ConnectionPool(size_t capacity, size_t acceptors, Accept accept);

    // Accepts on the calling thread until stopped and hands what it accepts to the pool;
    // the loop of the listener thread, which the server's owner waits for.
    void RunListener();
    // Runs `work` on an idle thread, a new one, or the first to come free. Work must not
    // throw. Dropped, unrun, once stopped or when not even one thread can be started. Work
    // still queued at `due`, because every thread of the cap is busy, runs `refuse` instead
    // in the next RefuseOverdue; it must not block for long.
    void Submit(Work work, Clock::time_point due = Clock::time_point::max(), Work refuse = nullptr);
    // Refuses the queued work that is past due, on the calling thread, and tells when the
    // next queued work falls due (the largest time point when none does).
    Clock::time_point RefuseOverdue();
    // Waits `pause` unless stopped first; false once stopped.
    bool Pause(std::chrono::milliseconds pause);
    void Stop();
    bool Stopped();
    // Once stopped: waits until no thread is inside `accept` any more. Accepts still under way
    // must be made to return (the listener shut down) or this waits for them.
    void AwaitAcceptsEnded();

private:
    friend class LeaveServingCap;

    // The calling pool thread stops counting against the cap, and another may start in its
    // place; Rejoin counts it again.
    void Leave();
    void Rejoin();
    // Called with the lock held: makes sure some thread goes on accepting.
    void KeepAccepting(std::unique_lock<std::mutex>& lock);
    // Counts an accept that returned; the lock is held.
    void EndAccept();
    // Accepts one connection and serves it; the lock is held on entry and on return.
    void AcceptOnce(std::unique_lock<std::mutex>& lock);
    void RunQueued(std::unique_lock<std::mutex>& lock);
    // Called with the lock held, which it releases: one more thread unless at the cap.
    void AddThread(std::unique_lock<std::mutex>& lock);
    void StartThread();
    void RunThread();

    const size_t capacity;
    const size_t acceptors;
    const Accept accept;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable stoppedSignal;
    std::condition_variable acceptEnded;
    struct Queued {
        Work work;
        Clock::time_point due;
        Work refuse;
    };
    std::deque<Queued> queue;
    // Threads that count against the cap: all but those inside a LeaveServingCap.
    size_t threads = 0;
    size_t idle = 0;
    size_t accepting = 0;
    bool stopped = false;
};

// Constructed on a thread of a server's pool, that thread stops counting against the
// server's serving cap until the guard ends, so that a connection which only waits for its
// peer (a long-lived session, a body that has not arrived) does not keep short requests
// from being served; the pool starts or wakes another thread when work would otherwise wait.
// When the guard ends the thread counts again at once, even when the cap is full by then:
// it finishes the work it is doing, and then ends instead of taking more while the pool is
// above its cap. A no-op on a thread that is not a pool thread, and inside another guard.
// Construct and destroy on the same thread.
class LeaveServingCap {
public:
    LeaveServingCap();
    ~LeaveServingCap();

    LeaveServingCap(const LeaveServingCap&) = delete;
    LeaveServingCap& operator=(const LeaveServingCap&) = delete;

private:
    ConnectionPool* pool;
};

}  // namespace Velmor::Framework::Http::internal
