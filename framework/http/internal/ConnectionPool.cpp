#include "framework/http/internal/ConnectionPool.hpp"

#include <system_error>
#include <utility>

#include "framework/core/Thread.hpp"

namespace Velmor::Framework::Http::internal {

namespace {
// A thread left without work this long ends; a burst of connections does not keep its
// threads for good.
constexpr auto kIdleThreadLife = std::chrono::seconds(10);
}  // namespace

ConnectionPool::ConnectionPool(size_t capacity) : capacity(capacity) {}

bool ConnectionPool::WaitForRoom() {
    std::unique_lock lock(mutex);
    roomMade.wait(lock, [this] { return stopped || running + queue.size() < capacity; });
    return !stopped;
}

bool ConnectionPool::Pause(std::chrono::milliseconds pause) {
    std::unique_lock lock(mutex);
    return !roomMade.wait_for(lock, pause, [this] { return stopped; });
}

void ConnectionPool::Submit(Work work) {
    std::unique_lock lock(mutex);
    if (stopped) return;
    queue.push_back(std::move(work));
    // Every idle thread takes one piece of queued work; only work beyond them needs a thread.
    if (queue.size() <= idle) {
        workArrived.notify_one();
        return;
    }
    if (threads >= capacity) return;
    ++threads;
    lock.unlock();
    StartThread();
}

void ConnectionPool::StartThread() {
    try {
        Threading::Thread thread([pool = shared_from_this()] { pool->RunThread(); });
        thread.Detach();
    } catch (const std::system_error&) {
        std::deque<Work> dropped;
        std::lock_guard lock(mutex);
        --threads;
        // With no thread at all the work would wait for ever; the next connection may fare
        // better.
        if (threads == 0) dropped.swap(queue);
    }
}

void ConnectionPool::RunThread() {
    std::unique_lock lock(mutex);
    for (;;) {
        ++idle;
        bool woken = workArrived.wait_for(lock, kIdleThreadLife, [this] { return stopped || !queue.empty(); });
        --idle;
        if (!woken || stopped) break;
        Work work = std::move(queue.front());
        queue.pop_front();
        ++running;
        lock.unlock();
        work();
        work = nullptr;
        lock.lock();
        --running;
        roomMade.notify_one();
    }
    --threads;
}

void ConnectionPool::Stop() {
    std::deque<Work> dropped;
    {
        std::lock_guard lock(mutex);
        stopped = true;
        dropped.swap(queue);
    }
    workArrived.notify_all();
    roomMade.notify_all();
}

}  // namespace Velmor::Framework::Http::internal
