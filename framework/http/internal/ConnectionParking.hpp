#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "framework/core/Thread.hpp"
#include "framework/http/NetworkStream.hpp"
#include "framework/http/internal/RequestHeadScan.hpp"

namespace Velmor::Framework::Http::internal {

// Accepted connections whose request head is not complete yet, waited on together by one
// thread so that a silent or slow client holds no serving thread. The thread reads what
// arrives without waiting and keeps it with the connection. A connection leaves once a
// serving thread can take over (its head complete or past a head bound, and a small body
// the head announces there too, or the client gone), and is then handed to `onReady` on the
// waiting thread with the bytes it sent, or when its deadline passes (the head's, and for a
// small body one span of the body's from the end of the head), and is then closed unanswered. As many connections wait
// as the process may hold descriptors. Park and Stop may be called from any thread; `onReady` must not block for long.
class ConnectionParking {
public:
    using Clock = std::chrono::steady_clock;

    struct Parked {
        std::shared_ptr<Streams::NetworkStream> connection;
        std::string ip;
        uint16_t port = 0;
        Clock::time_point accepted;
        // What the client has sent so far, and how far it has been looked at.
        std::string head;
        RequestHeadScan scan;
        // Once the head is complete: the bytes to gather, head and small body, before a
        // thread takes over.
        std::optional<size_t> gatherTo;
    };

    // Each connection waits until `accepted` + `wait`, and for its small body `bodyWait`
    // longer from the end of the head; zero waits without a deadline. The
    // waiting thread also calls `onTick` once the time point it last answered has come, and
    // soon after a Nudge; it must not block for long.
    ConnectionParking(Clock::duration wait, Clock::duration bodyWait, std::function<void(Parked)> onReady,
                      std::function<Clock::time_point()> onTick);
    ~ConnectionParking();

    ConnectionParking(const ConnectionParking&) = delete;
    ConnectionParking& operator=(const ConnectionParking&) = delete;

    // Reads what the client has sent, without waiting, onto `parked.head`; true once a
    // serving thread can take over.
    static bool Gather(Parked& parked);
    // Bodies up to this size are gathered with the head.
    static constexpr size_t kSmallBody = 8 * 1024;

    // Starts the waiting thread; false when the system gave no means to wait.
    bool Start();
    // Takes the connection to wait on; false, leaving `parked` to the caller, when full or
    // not started.
    bool Park(Parked& parked);
    // Closes every waiting connection and waits for the thread to end.
    void Stop();
    // Makes the waiting thread call `onTick` soon.
    void Nudge();

private:
    struct Entry {
        Parked parked;
        std::multimap<Clock::time_point, int>::iterator deadline;
        // Whether the deadline is already the body's.
        bool bodyDeadline = false;
    };

    void Run();
    // Reads what came for `fd` and hands the connection on once it is ready.
    void Advance(int fd);
    // Takes the connection off the waiting set; empty when it is not there.
    std::optional<Parked> Take(int fd);
    void CloseExpired();
    // The deadline of a connection that waits for `parked`, from now on; max for none.
    Clock::time_point DeadlineOf(const Parked& parked) const;
    int NextWaitMs();
    void Wake();

    const Clock::duration wait;
    const Clock::duration bodyWait;
    const size_t capacity;
    std::function<void(Parked)> onReady;
    std::function<Clock::time_point()> onTick;
    // When `onTick` wants to be called next; touched by the waiting thread alone.
    Clock::time_point nextTick = Clock::time_point::max();
    // Set by Nudge: `onTick` is due whatever `nextTick` says.
    std::atomic<bool> tickDue = false;
    int poller = -1;
    int waker = -1;
    std::unique_ptr<Threading::Thread> thread;
    std::mutex mutex;
    bool stopped = false;
    std::multimap<Clock::time_point, int> deadlines;
    std::unordered_map<int, Entry> waiting;
};

}  // namespace Velmor::Framework::Http::internal
