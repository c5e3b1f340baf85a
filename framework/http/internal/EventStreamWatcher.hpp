#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "framework/core/Stream.hpp"
#include "framework/core/Thread.hpp"
#include "framework/http/NetworkStream.hpp"

namespace Velmor::Framework::Http::internal {

// The sockets of one events object's subscribers, watched together by one thread of the
// watcher's own, so that a subscriber holds no thread while it waits for events and a
// broadcast never waits on a subscriber's socket. Writing to a subscriber sends what its
// socket takes at once and queues the rest, up to a bound; the watcher sends the queue as the
// socket makes room, takes in and drops what the client sends, and closes the connection of
// a client that hangs up. A subscriber whose queue would pass its bound, or whose socket
// fails, is closed at once. Every operation may be called from any thread.
class EventStreamWatcher {
public:
    // The stream that one subscriber's response body is written to.
    class Subscriber : public Streams::Stream {
    public:
        // Everything, queued or sent; 0 once closed, and for a write that closes it.
        uint64_t Write(const uint8_t* buffer, uint64_t length) override;
        bool CanWrite() override;
        bool EndOfStream() override;
        // Returns once the subscriber is closed, whoever closed it.
        void AwaitClose();

    private:
        friend class EventStreamWatcher;

        Subscriber(EventStreamWatcher& watcher, std::shared_ptr<Streams::NetworkStream> socket, size_t queueLimit,
                   uint64_t id);
        // With `mutex` held: sends what the socket takes now; false when it failed.
        bool FlushLocked();
        // With `mutex` held: asks the watcher to report room on the socket, or stop reporting it.
        void WatchForRoomLocked(bool wanted);
        void CloseLocked();
        // Takes in and drops what the client sent; false when it has gone.
        bool DiscardInput();
        // Handles what the poller reported; true when that closed the subscriber.
        bool Service(uint32_t events);

        std::mutex mutex;
        std::condition_variable closedSignal;
        // Null once closed: the watcher is not to be touched after that.
        EventStreamWatcher* watcher;
        std::shared_ptr<Streams::NetworkStream> socket;
        const int fd;
        const size_t queueLimit;
        const uint64_t id;
        const Streams::Stream* body = nullptr;
        std::string queue;
        // Bytes at the front of `queue` already sent.
        size_t sent = 0;
        bool watchingForRoom = false;
        bool closed = false;
    };

    // Told on the watcher's thread, holding no lock of the watcher's, the body of a
    // subscriber that left because its client went away or its socket failed while the
    // watcher sent to it. A subscriber closed by a write is not reported: the writer knows.
    using Departed = std::function<void(const Streams::Stream* body)>;

    // Starts the thread; throws std::runtime_error when the system gives no means to watch.
    explicit EventStreamWatcher(Departed departed);
    // Stops the thread and closes every subscriber, reporting none.
    ~EventStreamWatcher();

    EventStreamWatcher(const EventStreamWatcher&) = delete;
    EventStreamWatcher& operator=(const EventStreamWatcher&) = delete;

    // A subscriber on `socket` that queues up to `queueLimit` bytes, not watched yet.
    std::shared_ptr<Subscriber> Subscribe(std::shared_ptr<Streams::NetworkStream> socket, size_t queueLimit);
    // Watches the subscriber from now on; its departure is reported with `body`. A socket
    // that cannot be watched closes the subscriber at once.
    void Watch(const std::shared_ptr<Subscriber>& subscriber, const Streams::Stream* body);

private:
    void Run();
    std::shared_ptr<Subscriber> Find(uint64_t id);
    void Forget(uint64_t id);
    void Change(int operation, int fd, uint32_t events, uint64_t id);

    Departed departed;
    int poller = -1;
    int waker = -1;
    std::mutex mutex;
    uint64_t nextId = 1;
    std::unordered_map<uint64_t, std::shared_ptr<Subscriber>> subscribers;
    std::unique_ptr<Threading::Thread> thread;
};

}  // namespace Velmor::Framework::Http::internal
