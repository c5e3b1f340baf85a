#include "framework/http/ServerSentEvents.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "framework/core/StreamWriter.hpp"
#include "framework/core/internal/MutexLock.hpp"
#include "framework/http/NetworkStream.hpp"
#include "framework/http/ServerContext.hpp"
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

// `value` with every CR removed and every LF replaced by CR LF and `linePrefix`.
std::string FieldLines(std::string_view linePrefix, std::string_view value) {
    std::string lines(linePrefix);
    for (char ch : value) {
        if (ch == '\r') continue;
        if (ch == '\n') {
            lines += "\r\n";
            lines += linePrefix;
        } else {
            lines.push_back(ch);
        }
    }
    return lines;
}

// `text` without CR and LF: a field name, an event name or an id is one line, and a line
// break in it would start a field of the sender's choosing.
std::string OneLine(std::string_view text) {
    std::string line(text);
    std::erase_if(line, [](char ch) { return ch == '\r' || ch == '\n'; });
    return line;
}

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

void ServerSentEvents::SendEventRaw(const std::string& line) {
    MutexLock lock(mutex);
    for (const auto& stream : streams) {
        try {
            TextStreams::StreamWriter writer(stream);
            writer.newline = "\r\n";
            writer.WriteLine(line);
        } catch (...) {
            // That client has gone; its own request thread notices and unsubscribes it.
        }
    }
}

void ServerSentEvents::SendCustomEvent(const std::string& name, const std::string& value) {
    SendEventRaw(FieldLines(OneLine(name) + ": ", value));
}

void ServerSentEvents::SendId(const std::string& value) { SendCustomEvent("id", OneLine(value)); }

void ServerSentEvents::SendData(const std::string& value) { SendCustomEvent("data", value); }

void ServerSentEvents::SendComment(const std::string& value) { SendCustomEvent("", value); }

void ServerSentEvents::SendRetry(uint32_t milliseconds) { SendCustomEvent("retry", std::to_string(milliseconds)); }

void ServerSentEvents::SendRetry(Date::TimeSpan span) {
    SendRetry(static_cast<uint32_t>(static_cast<uint64_t>(span.TotalSeconds()) * 1000));
}

void ServerSentEvents::SendRetry(std::chrono::milliseconds duration) {
    SendCustomEvent("retry", std::to_string(duration.count()));
}

void ServerSentEvents::SendData(const std::string& data, const std::string& eventName) {
    SendEventRaw("event: " + OneLine(eventName) + "\r\n" + FieldLines("data: ", data));
}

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
