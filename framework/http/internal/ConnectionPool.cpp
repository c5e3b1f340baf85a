#include "framework/http/internal/ConnectionPool.hpp"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "framework/core/Thread.hpp"

namespace Velmor::Framework::Http::internal {

namespace {
// A thread left without work this long ends; a burst of connections does not keep its
// threads for good.
constexpr auto kIdleThreadLife = std::chrono::seconds(10);
// How often a listener held back by a full pool looks again whether a thread came free.
constexpr auto kFullPoolRecheck = std::chrono::milliseconds(5);

// The pool whose thread this is, while the thread counts against its cap; null on every
// other thread.
thread_local ConnectionPool* servingPool = nullptr;
}  // namespace

// One thread of the cap always stays out of accept: queued work must not wait for a
// connection to arrive before some thread takes it. With a cap of one, only the listener
// thread accepts.
ConnectionPool::ConnectionPool(size_t capacity, size_t acceptors, Accept accept)
    : capacity(capacity),
      acceptors(std::min(acceptors, capacity - std::min<size_t>(capacity, 1))),
      accept(std::move(accept)) {}

void ConnectionPool::RunListener() {
    // This thread never serves: a long request must not keep the server's owner waiting
    // for it to end.
    std::unique_lock lock(mutex);
    while (!stopped) {
        // With every thread serving and work already waiting for them, one more accept would
        // only lengthen the queue, each entry holding a descriptor; the system's queue holds
        // the next connections instead.
        if (threads >= capacity && queue.size() >= idle) {
            stoppedSignal.wait_for(lock, kFullPoolRecheck, [this] { return stopped; });
            continue;
        }
        ++accepting;
        lock.unlock();
        Work work = accept(/*servesItself=*/false);
        lock.lock();
        EndAccept();
        if (!work || stopped) continue;
        lock.unlock();
        Submit(std::move(work));
        lock.lock();
    }
}

void ConnectionPool::AcceptOnce(std::unique_lock<std::mutex>& lock) {
    ++accepting;
    lock.unlock();
    Work work = accept(/*servesItself=*/true);
    lock.lock();
    EndAccept();
    if (!work || stopped) return;
    KeepAccepting(lock);
    lock.unlock();
    work();
    work = nullptr;
    lock.lock();
}

void ConnectionPool::RunQueued(std::unique_lock<std::mutex>& lock) {
    Work work = std::move(queue.front().work);
    queue.pop_front();
    lock.unlock();
    work();
    work = nullptr;
    lock.lock();
}

ConnectionPool::Clock::time_point ConnectionPool::RefuseOverdue() {
    std::vector<Work> refusals;
    Clock::time_point next = Clock::time_point::max();
    {
        std::lock_guard lock(mutex);
        Clock::time_point now = Clock::now();
        for (auto entry = queue.begin(); entry != queue.end();) {
            if (stopped || entry->due > now) {
                next = std::min(next, entry->due);
                ++entry;
                continue;
            }
            if (entry->refuse) refusals.push_back(std::move(entry->refuse));
            entry = queue.erase(entry);
        }
    }
    for (Work& refuse : refusals) refuse();
    return next;
}

void ConnectionPool::KeepAccepting(std::unique_lock<std::mutex>& lock) {
    if (stopped || accepting != 0) return;
    // An idle thread wakes to accept; the condition it waits for is that nobody accepts.
    if (idle > queue.size()) {
        wake.notify_one();
        return;
    }
    AddThread(lock);
    lock.lock();
}

void ConnectionPool::Submit(Work work, Clock::time_point due, Work refuse) {
    std::unique_lock lock(mutex);
    if (stopped) return;
    queue.push_back(Queued{std::move(work), due, std::move(refuse)});
    // Every idle thread takes one piece of queued work; only work beyond them needs a thread.
    if (queue.size() <= idle) {
        // Woken after the lock is released, the thread does not have to wait for it again.
        lock.unlock();
        wake.notify_one();
        return;
    }
    AddThread(lock);
}

void ConnectionPool::AddThread(std::unique_lock<std::mutex>& lock) {
    if (threads >= capacity) {
        lock.unlock();
        return;
    }
    ++threads;
    lock.unlock();
    StartThread();
}

void ConnectionPool::StartThread() {
    try {
        Threading::Thread thread([pool = shared_from_this()] { pool->RunThread(); });
        thread.Detach();
    } catch (const std::system_error&) {
        std::lock_guard lock(mutex);
        --threads;
    }
}

void ConnectionPool::RunThread() {
    servingPool = this;
    std::unique_lock lock(mutex);
    // A thread that came back from outside the cap while the pool was full gives way.
    while (!stopped && threads <= capacity) {
        if (!queue.empty()) {
            RunQueued(lock);
            continue;
        }
        if (accepting < acceptors) {
            AcceptOnce(lock);
            continue;
        }
        ++idle;
        bool woken = wake.wait_for(lock, kIdleThreadLife,
                                   [this] { return stopped || !queue.empty() || (accepting == 0 && acceptors != 0); });
        --idle;
        if (!woken) break;
    }
    --threads;
}

bool ConnectionPool::Pause(std::chrono::milliseconds pause) {
    std::unique_lock lock(mutex);
    return !stoppedSignal.wait_for(lock, pause, [this] { return stopped; });
}

void ConnectionPool::Stop() {
    std::deque<Queued> dropped;
    {
        std::lock_guard lock(mutex);
        stopped = true;
        dropped.swap(queue);
    }
    wake.notify_all();
    stoppedSignal.notify_all();
}

bool ConnectionPool::Stopped() {
    std::lock_guard lock(mutex);
    return stopped;
}

void ConnectionPool::Leave() {
    std::unique_lock lock(mutex);
    --threads;
    if (stopped) return;
    // Queued work that no idle thread will take needs the place this thread gave up.
    if (queue.size() > idle) {
        AddThread(lock);
        return;
    }
    KeepAccepting(lock);
}

void ConnectionPool::Rejoin() {
    std::lock_guard lock(mutex);
    ++threads;
}

LeaveServingCap::LeaveServingCap() : pool(servingPool) {
    if (pool == nullptr) return;
    servingPool = nullptr;
    pool->Leave();
}

LeaveServingCap::~LeaveServingCap() {
    if (pool == nullptr) return;
    pool->Rejoin();
    servingPool = pool;
}

void ConnectionPool::EndAccept() {
    --accepting;
    if (accepting == 0 && stopped) acceptEnded.notify_all();
}

void ConnectionPool::AwaitAcceptsEnded() {
    std::unique_lock lock(mutex);
    acceptEnded.wait(lock, [this] { return stopped && accepting == 0; });
}

}  // namespace Velmor::Framework::Http::internal
