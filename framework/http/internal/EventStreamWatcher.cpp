/*
 * Fans server-sent bytes out to many long-lived clients while one epoll thread tends all the
 * sockets. A writer sends straight to its socket while nothing is pending and queues the
 * remainder, which the thread flushes when the socket has room. Subscribe creates a subscriber,
 * and Watch then registers it under its id; from there the thread looks ids up, drops what clients
 * send and closes those that leave. Locks nest in one order, subscriber first and watcher second,
 * so nothing may take a subscriber's lock while holding the watcher's.
 */
#include "framework/http/internal/EventStreamWatcher.hpp"

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "framework/http/internal/SocketDescriptor.hpp"

namespace Velmor::Framework::Http::internal {

namespace {

constexpr int kEventsPerWait = 64;
// The poller's entry for the waker; subscribers count from 1.
constexpr uint64_t kWakerId = 0;
// Every subscriber is watched for its client's bytes and hang-up; room only while it has a queue.
constexpr uint32_t kDepartureEvents = EPOLLIN | EPOLLRDHUP;
// epoll reports EPOLLERR and EPOLLHUP without being asked. EPOLLRDHUP counts too, so a client that
// shuts down only its sending side is treated as gone.
constexpr uint32_t kGoneEvents = EPOLLERR | EPOLLHUP | EPOLLRDHUP;
// What a client sends is dropped in pieces of this size, a few per wake-up, so that one
// client sending without pause does not keep the others waiting.
constexpr size_t kDiscardPiece = 16 * 1024;
constexpr int kDiscardsPerWake = 4;

uint32_t WatchedEvents(bool forRoom) { return kDepartureEvents | (forRoom ? uint32_t{EPOLLOUT} : 0u); }

}  // namespace

EventStreamWatcher::Subscriber::Subscriber(EventStreamWatcher& watcher, std::shared_ptr<Streams::NetworkStream> socket,
                                           size_t queueLimit, uint64_t id)
    : watcher(&watcher),
      socket(std::move(socket)),
      fd(SocketDescriptor::Of(*this->socket)),
      queueLimit(queueLimit),
      id(id) {}

// Returns the full length once every byte is sent or queued, and 0 when the subscriber is or
// becomes closed. It does not wait for the client to read.
uint64_t EventStreamWatcher::Subscriber::Write(const uint8_t* buffer, uint64_t length) {
    std::lock_guard lock(mutex);
    if (closed || length == 0) return 0;
    uint64_t taken = 0;
    // Behind a queue, bytes wait their turn; otherwise the socket takes what it can now.
    if (queue.size() == sent) {
        std::optional<uint64_t> now = socket->WriteNow(buffer, length);
        if (now && *now == 0) {
            CloseLocked();
            return 0;
        }
        if (now) taken = *now;
    }
    uint64_t rest = length - taken;
    if (rest == 0) return length;
    // Only unsent bytes count against the limit: with a limit of 1000 and 600 pending, a write of
    // 500 closes the subscriber instead of queueing part of it.
    if (queue.size() - sent + rest > queueLimit) {
        CloseLocked();
        return 0;
    }
    queue.append(reinterpret_cast<const char*>(buffer + taken), rest);
    WatchForRoomLocked(/*wanted=*/true);
    return length;
}

bool EventStreamWatcher::Subscriber::CanWrite() {
    std::lock_guard lock(mutex);
    return !closed;
}

bool EventStreamWatcher::Subscriber::EndOfStream() {
    std::lock_guard lock(mutex);
    return closed;
}

void EventStreamWatcher::Subscriber::AwaitClose() {
    std::unique_lock lock(mutex);
    closedSignal.wait(lock, [this] { return closed; });
}

bool EventStreamWatcher::Subscriber::FlushLocked() {
    while (sent < queue.size()) {
        std::optional<uint64_t> now =
            socket->WriteNow(reinterpret_cast<const uint8_t*>(queue.data()) + sent, queue.size() - sent);
        // An empty result means the socket takes nothing more now, so the rest stays queued; zero
        // means the connection is finished.
        if (!now) break;
        if (*now == 0) return false;
        sent += *now;
    }
    if (sent == queue.size()) {
        queue.clear();
        sent = 0;
        // The poller is level-triggered: still asking for room with nothing to send would make
        // epoll_wait return at once, over and over.
        WatchForRoomLocked(/*wanted=*/false);
    } else if (sent > queue.size() / 2) {
        // Sent bytes are cut off only once they outweigh the rest, so an erase moves fewer bytes
        // than were sent. Of 100 queued, 60 sent leaves 40 moved to the front; at 40 sent, only
        // the offset advances.
        queue.erase(0, sent);
        sent = 0;
    }
    return true;
}

void EventStreamWatcher::Subscriber::WatchForRoomLocked(bool wanted) {
    if (watcher == nullptr || wanted == watchingForRoom) return;
    watchingForRoom = wanted;
    watcher->Change(EPOLL_CTL_MOD, fd, WatchedEvents(wanted), id);
}

// The caller holds this subscriber's lock and a reference to it, since Forget may drop the map's
// own.
void EventStreamWatcher::Subscriber::CloseLocked() {
    closed = true;
    if (watcher != nullptr) {
        // Off the poller before the descriptor closes, so that its number can be reused.
        watcher->Change(EPOLL_CTL_DEL, fd, 0, id);
        watcher->Forget(id);
        watcher = nullptr;
    }
    socket->Close();
    // Swapping with an empty string releases the buffer, which clear() need not do.
    std::string().swap(queue);
    sent = 0;
    closedSignal.notify_all();
}

bool EventStreamWatcher::Subscriber::DiscardInput() {
    uint8_t discard[kDiscardPiece];
    for (int piece = 0; piece < kDiscardsPerWake; ++piece) {
        std::optional<uint64_t> got = socket->ReadNow(discard, sizeof(discard));
        if (!got) return true;
        if (*got == 0) return false;
    }
    return true;
}

// True only when this call closed the subscriber, so one already closed by a failed Write is not
// reported as departed.
bool EventStreamWatcher::Subscriber::Service(uint32_t events) {
    std::lock_guard lock(mutex);
    if (closed) return false;
    bool gone = (events & kGoneEvents) != 0;
    if (!gone && (events & EPOLLIN) != 0) gone = !DiscardInput();
    if (!gone && (events & EPOLLOUT) != 0) gone = !FlushLocked();
    if (gone) CloseLocked();
    return gone;
}

EventStreamWatcher::EventStreamWatcher(Departed departed) : departed(std::move(departed)) {
    poller = ::epoll_create1(EPOLL_CLOEXEC);
    waker = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakerId;
    if (poller < 0 || waker < 0 || ::epoll_ctl(poller, EPOLL_CTL_ADD, waker, &event) != 0) {
        if (poller >= 0) ::close(poller);
        if (waker >= 0) ::close(waker);
        throw std::runtime_error("Failed to watch event-stream subscribers");
    }
    try {
        // Started last, because Run uses the poller at once. If it fails, the descriptors are
        // closed here, as no destructor runs for a constructor that throws.
        thread = std::make_unique<Threading::Thread>([this] { Run(); });
    } catch (...) {
        ::close(poller);
        ::close(waker);
        throw;
    }
}

EventStreamWatcher::~EventStreamWatcher() {
    uint64_t one = 1;
    // An eventfd counter this far from its limit always takes one more.
    (void)!::write(waker, &one, sizeof(one));
    thread->Join();
    std::unordered_map<uint64_t, std::shared_ptr<Subscriber>> left;
    {
        std::lock_guard lock(mutex);
        // Moved out first so that the subscribers' locks are taken without holding the watcher's.
        left.swap(subscribers);
    }
    for (auto& [id, subscriber] : left) {
        std::lock_guard lock(subscriber->mutex);
        if (!subscriber->closed) subscriber->CloseLocked();
    }
    ::close(poller);
    ::close(waker);
}

std::shared_ptr<EventStreamWatcher::Subscriber> EventStreamWatcher::Subscribe(
    std::shared_ptr<Streams::NetworkStream> socket, size_t queueLimit) {
    std::lock_guard lock(mutex);
    return std::shared_ptr<Subscriber>(new Subscriber(*this, std::move(socket), queueLimit, nextId++));
}

void EventStreamWatcher::Watch(const std::shared_ptr<Subscriber>& subscriber, const Streams::Stream* body) {
    std::lock_guard subscriberLock(subscriber->mutex);
    if (subscriber->closed) return;
    subscriber->body = body;
    {
        std::lock_guard lock(mutex);
        // Entered before the poller knows the descriptor, so that its first event finds the
        // subscriber.
        subscribers.emplace(subscriber->id, subscriber);
    }
    epoll_event event{};
    // A Write before Watch may already have queued bytes; its request for room is remembered in
    // watchingForRoom and takes effect here.
    event.events = WatchedEvents(subscriber->watchingForRoom);
    event.data.u64 = subscriber->id;
    if (subscriber->fd < 0 || ::epoll_ctl(poller, EPOLL_CTL_ADD, subscriber->fd, &event) != 0) {
        Forget(subscriber->id);
        // Nothing was registered, so CloseLocked must skip the poller.
        subscriber->watcher = nullptr;
        subscriber->CloseLocked();
    }
}

void EventStreamWatcher::Change(int operation, int fd, uint32_t events, uint64_t id) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = id;
    ::epoll_ctl(poller, operation, fd, &event);
}

std::shared_ptr<EventStreamWatcher::Subscriber> EventStreamWatcher::Find(uint64_t id) {
    std::lock_guard lock(mutex);
    auto found = subscribers.find(id);
    return found == subscribers.end() ? nullptr : found->second;
}

void EventStreamWatcher::Forget(uint64_t id) {
    std::lock_guard lock(mutex);
    subscribers.erase(id);
}

void EventStreamWatcher::Run() {
    std::vector<epoll_event> events(kEventsPerWait);
    for (;;) {
        int count = ::epoll_wait(poller, events.data(), kEventsPerWait, -1);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return;
        for (int i = 0; i < count; ++i) {
            if (events[i].data.u64 == kWakerId) return;
            // Ids increase and are not reused, so a leftover event for a closed subscriber finds
            // nothing, even if its descriptor number is in use again. The local reference keeps
            // the subscriber alive through Service and the callback, which runs with neither lock
            // held.
            std::shared_ptr<Subscriber> subscriber = Find(events[i].data.u64);
            if (subscriber && subscriber->Service(events[i].events)) departed(subscriber->body);
        }
    }
}

}  // namespace Velmor::Framework::Http::internal
