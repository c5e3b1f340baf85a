#include "framework/http/ServerContext.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "framework/core/internal/MutexLock.hpp"
#include "framework/http/HttpStream.hpp"
#include "framework/http/NetworkStream.hpp"
#include "framework/http/ServerSentEvents.hpp"
#include "framework/http/internal/EventStreamWatcher.hpp"
#include "framework/runtime/VF_Init.hpp"

namespace Velmor::Framework::Http {

namespace {

using Threading::internal::MutexLock;
using Subscriber = internal::EventStreamWatcher::Subscriber;

// A subscriber over something other than a socket has nothing to wait on and looks again
// this often.
constexpr uint32_t kDisconnectPollMs = 10;

// Removes `body` from the subscribed streams, if it is still there.
void Unsubscribe(ServerSentEvents& events, const Streams::Stream* body) {
    MutexLock lock(events.mutex);
    auto subscribed =
        std::find_if(events.streams.begin(), events.streams.end(),
                     [body](const std::shared_ptr<Streams::Stream>& stream) { return stream.get() == body; });
    if (subscribed != events.streams.end()) events.streams.erase(subscribed);
}

// The events' watcher, made for their first subscriber on a socket. Called with the events'
// mutex held. The watcher's thread ends before the events object is gone, so it may refer to it.
internal::EventStreamWatcher& WatcherOf(ServerSentEvents& events,
                                        std::shared_ptr<internal::EventStreamWatcher>& watcher) {
    if (!watcher) {
        watcher = std::make_shared<internal::EventStreamWatcher>(
            [&events](const Streams::Stream* body) { Unsubscribe(events, body); });
    }
    return *watcher;
}

// Keeps a response body in the events' list for as long as it lives, whatever ends the wait.
class Subscription {
public:
    Subscription(ServerSentEvents& events, std::shared_ptr<Streams::Stream> body) : events(events), body(body.get()) {
        MutexLock lock(events.mutex);
        events.streams.push_back(std::move(body));
    }
    ~Subscription() { Unsubscribe(events, body); }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

private:
    ServerSentEvents& events;
    const Streams::Stream* body;
};

}  // namespace

void ServerContext::SendServerSentEvents(std::shared_ptr<ServerSentEvents> events) {
    if (!events) return;
    responseHeaders.SetValue("X-Accel-Buffering", std::string("no"));
    responseHeaders.SetValue("Content-Type", std::string("text/event-stream"));
    responseHeaders.SetValue("Cache-Control", std::string("no-cache"));
    auto socket = std::dynamic_pointer_cast<Streams::NetworkStream>(connection);
    if (!socket) {
        std::shared_ptr<Streams::Stream> body = OpenResponseStream();
        if (!body || method == "HEAD") return;
        Subscription subscription(*events, body);
        // The connection itself, not the read buffer in front of it, tells that the client
        // has gone.
        while (!connection->EndOfStream()) VF_Sleep(kDisconnectPollMs);
        return;
    }
    // The body goes straight to the socket, framed as OpenResponseStream frames it, through
    // a subscriber that never waits; it holds nothing of this context.
    std::shared_ptr<Subscriber> subscriber;
    std::shared_ptr<Streams::Stream> body = OpenResponseStream([&](int64_t length, bool http11) {
        {
            MutexLock lock(events->mutex);
            subscriber = WatcherOf(*events, events->watcher).Subscribe(socket, events->subscriberQueueLimit);
        }
        return std::make_shared<HttpStream>(subscriber, length, /*recv=*/false, http11);
    });
    if (!body || !subscriber) return;
    {
        MutexLock lock(events->mutex);
        events->streams.push_back(body);
        events->watcher->Watch(subscriber, body.get());
    }
    if (handOverConnection) {
        handOverConnection();
        return;
    }
    subscriber->AwaitClose();
    // The watcher may not have taken it off the list yet; the caller finds it gone.
    Unsubscribe(*events, body.get());
}

}  // namespace Velmor::Framework::Http
