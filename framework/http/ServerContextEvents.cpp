#include "framework/http/ServerContext.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "framework/core/internal/MutexLock.hpp"
#include "framework/http/NetworkStream.hpp"
#include "framework/http/ServerSentEvents.hpp"
#include "framework/runtime/VF_Init.hpp"

namespace Velmor::Framework::Http {

namespace {

using Threading::internal::MutexLock;

// A subscriber over something other than a socket has nothing to wait on and looks again
// this often.
constexpr uint32_t kDisconnectPollMs = 10;
// A subscriber on a socket sleeps in poll until the client sends or hangs up; it wakes this
// often only to notice a socket that a failed broadcast write has ended.
constexpr int kSocketWakeMs = 1000;

// Keeps a response body in the events' list for as long as it lives, whatever ends the wait.
class Subscription {
public:
    Subscription(ServerSentEvents& events, std::shared_ptr<Streams::Stream> body)
        : events(events), body(std::move(body)) {
        MutexLock lock(events.mutex);
        events.streams.push_back(this->body);
    }
    ~Subscription() {
        MutexLock lock(events.mutex);
        auto subscribed = std::find(events.streams.begin(), events.streams.end(), body);
        if (subscribed != events.streams.end()) events.streams.erase(subscribed);
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

private:
    ServerSentEvents& events;
    std::shared_ptr<Streams::Stream> body;
};

// Returns once the connection has ended. On a socket the thread sleeps in poll, which a
// hang-up wakes at once; whatever the client still sends is read and dropped, and the read
// that finds the end is what ends the stream.
void AwaitDeparture(Streams::Stream& connection) {
    auto* socket = dynamic_cast<Streams::NetworkStream*>(&connection);
    if (socket == nullptr) {
        while (!connection.EndOfStream()) VF_Sleep(kDisconnectPollMs);
        return;
    }
    uint8_t discarded[512];
    while (!socket->EndOfStream()) {
        if (socket->DataAvailable(kSocketWakeMs)) socket->Read(discarded, sizeof(discarded));
    }
}

}  // namespace

void ServerContext::SendServerSentEvents(std::shared_ptr<ServerSentEvents> events) {
    if (!events) return;
    responseHeaders.SetValue("X-Accel-Buffering", std::string("no"));
    responseHeaders.SetValue("Content-Type", std::string("text/event-stream"));
    responseHeaders.SetValue("Cache-Control", std::string("no-cache"));
    std::shared_ptr<Streams::Stream> body = OpenResponseStream();
    if (!body || method == "HEAD") return;
    Subscription subscription(*events, body);
    // The socket itself, not the read buffer in front of it, tells that the client has gone.
    AwaitDeparture(*connection);
}

}  // namespace Velmor::Framework::Http
