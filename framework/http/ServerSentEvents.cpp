#include "framework/http/ServerSentEvents.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "framework/core/StreamWriter.hpp"
#include "framework/core/internal/MutexLock.hpp"
#include "framework/http/ServerContext.hpp"
#include "framework/runtime/VF_Init.hpp"

namespace Velmor::Framework::Http {

namespace {

using Threading::internal::MutexLock;

constexpr uint32_t kDisconnectPollMs = 10;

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
    SendEventRaw(FieldLines(name + ": ", value));
}

void ServerSentEvents::SendId(const std::string& value) { SendCustomEvent("id", value); }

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
    SendEventRaw("event: " + eventName + "\r\n" + FieldLines("data: ", data));
}

void ServerContext::SendServerSentEvents(std::shared_ptr<ServerSentEvents> events) {
    if (!events) return;
    responseHeaders.SetValue("X-Accel-Buffering", std::string("no"));
    responseHeaders.SetValue("Content-Type", std::string("text/event-stream"));
    responseHeaders.SetValue("Cache-Control", std::string("no-cache"));
    std::shared_ptr<Streams::Stream> body = OpenResponseStream();
    if (!body || method == "HEAD") return;
    {
        MutexLock lock(events->mutex);
        events->streams.push_back(body);
    }
    // The socket itself, not the read buffer in front of it, tells that the client has gone.
    while (!connection->EndOfStream()) VF_Sleep(kDisconnectPollMs);
    MutexLock lock(events->mutex);
    auto subscribed = std::find(events->streams.begin(), events->streams.end(), body);
    if (subscribed != events->streams.end()) events->streams.erase(subscribed);
}

}  // namespace Velmor::Framework::Http
