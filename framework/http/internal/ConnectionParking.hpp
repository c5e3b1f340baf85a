#pragma once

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

namespace Velmor::Framework::Http::internal {

// Accepted connections whose client has sent nothing yet, waited on together by one thread
// so that a silent client holds no serving thread. A connection leaves when its first bytes
// (or its end) arrive, and is then handed to `onReady` on the parking thread, or when its
// deadline passes, and is then closed unanswered. Park and Stop may be called from any
// thread; `onReady` must not block for long.
class ConnectionParking {
public:
    using Clock = std::chrono::steady_clock;

    struct Parked {
        std::shared_ptr<Streams::NetworkStream> connection;
        std::string ip;
        uint16_t port = 0;
        Clock::time_point accepted;
    };

    // At most `capacity` connections wait at once, each until `accepted` + `wait`.
    ConnectionParking(size_t capacity, Clock::duration wait, std::function<void(Parked)> onReady);
    ~ConnectionParking();

    ConnectionParking(const ConnectionParking&) = delete;
    ConnectionParking& operator=(const ConnectionParking&) = delete;

    // Starts the waiting thread; false when the system gave no means to wait.
    bool Start();
    // Takes the connection to wait on; false, leaving `parked` to the caller, when full or
    // not started.
    bool Park(Parked& parked);
    // Closes every waiting connection and waits for the thread to end.
    void Stop();

private:
    void Run();
    // Takes the connection off the waiting set; empty when it is not there.
    std::optional<Parked> Take(int fd);
    void CloseExpired();
    int NextWaitMs();
    void Wake();

    const size_t capacity;
    const Clock::duration wait;
    std::function<void(Parked)> onReady;
    int poller = -1;
    int waker = -1;
    std::unique_ptr<Threading::Thread> thread;
    std::mutex mutex;
    bool stopped = false;
    std::multimap<Clock::time_point, int> deadlines;
    struct Entry {
        Parked parked;
        std::multimap<Clock::time_point, int>::iterator deadline;
    };
    std::unordered_map<int, Entry> waiting;
};

}  // namespace Velmor::Framework::Http::internal
