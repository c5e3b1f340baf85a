#include "framework/http/ServerSentEvents.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "framework/core/StreamWriter.hpp"
#include "framework/core/internal/MutexLock.hpp"

namespace Velmor::Framework::Http {

namespace {

using Threading::internal::MutexLock;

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

}  // namespace

void ServerSentEvents::SendEventRaw(const std::string& line) {
    MutexLock lock(mutex);
    // The predicate runs once per stream, in order: it writes the line and tells whether
    // the write failed. A subscriber on a socket closed its connection as its write failed.
    std::erase_if(streams, [&line](const std::shared_ptr<Streams::Stream>& stream) {
        try {
            TextStreams::StreamWriter writer(stream);
            writer.newline = "\r\n";
            writer.WriteLine(line);
            return false;
        } catch (...) {
            return true;
        }
    });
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

}  // namespace Velmor::Framework::Http
