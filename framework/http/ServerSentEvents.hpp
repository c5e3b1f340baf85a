#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/Stream.hpp"
#include "framework/core/Thread.hpp"
#include "framework/core/TimeSpan.hpp"

namespace Velmor::Framework::Http {

namespace internal {
class EventStreamWatcher;
}  // namespace internal

// Broadcasts event-stream ("text/event-stream") fields to every request subscribed through
// ServerContext::SendServerSentEvents. Each writer sends one field, its lines ended by
// CR LF, to every subscribed client in one write per client; none adds the empty line that
// ends an event (send it with SendEventRaw("")). Safe to use from any number of threads: one
// lock serialises all writes, so every client sees the same lines in the same order.
// A subscriber served by HttpServer holds no thread: the object's own watcher thread waits
// on all of its subscribers' sockets. A write to such a subscriber never waits: what its
// socket cannot take at once is queued (up to `subscriberQueueLimit` bytes) and sent as the
// client reads, so a slow client holds up nobody. A subscriber whose write fails (for one
// on a socket also: whose queue would pass the limit) is dropped at once: removed from
// `streams`, its connection closed. A client that hangs up is noticed at once and removed
// the same way. Destroying the object closes the connections of its subscribers. Shared
// through std::shared_ptr among the requests.
// Field names, event names and ids are one line each: every CR and LF in them is stripped,
// so no text passed in can start a field of its own. Values keep their line breaks as
// further lines of the same field.
class ServerSentEvents {
public:
    // The line unchanged, then CR LF: the caller answers for what it holds.
    void SendEventRaw(const std::string& line);
    // "name: value", each line break of the value starting a further "name: " line.
    void SendCustomEvent(const std::string& name, const std::string& value);
    // "id: " and the value as one line.
    void SendId(const std::string& value);
    void SendData(const std::string& value);
    // Lines that start with ": ", which clients ignore.
    void SendComment(const std::string& value);
    void SendRetry(uint32_t milliseconds);
    // The span's whole seconds in milliseconds, modulo 2 to the 32nd power.
    void SendRetry(Date::TimeSpan span);
    void SendRetry(std::chrono::milliseconds duration);
    // "event: " and the name, then the data as "data: " lines.
    void SendData(const std::string& data, const std::string& eventName);

    // The response bodies of the subscribed requests, in the order they subscribed.
    // Guarded by `mutex`.
    std::vector<std::shared_ptr<Streams::Stream>> streams;
    Threading::Mutex mutex;
    // Bytes a subscriber on a socket may have waiting to be sent before it is dropped; read
    // when a request subscribes.
    size_t subscriberQueueLimit = 1024 * 1024;

private:
    friend class ServerContext;

    // Made for the first subscriber on a socket, under `mutex`; destroyed first, so that its
    // thread is gone before `streams` and `mutex` are.
    std::shared_ptr<internal::EventStreamWatcher> watcher;
};

}  // namespace Velmor::Framework::Http
