#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "framework/core/Stream.hpp"
#include "framework/http/HttpServer.hpp"
#include "framework/http/NetworkStream.hpp"
#include "framework/http/internal/ForwardingStream.hpp"

namespace Velmor::Framework::Http::internal {

// The connection of one server request as its reader and writers see it. Bytes read from
// the socket before the request reached its thread (Prepend) come first. Until the head has
// been read it gives no byte past a deadline: a read then answers 0 and TimedOut turns true
// (only for a socket, which can be waited on; other streams read as they are). After the
// head, a request that announced "Expect: 100-continue" gets its "HTTP/1.1 100 Continue" line
// just before the first read that needs the connection, unless a response was written first.
// Reads of the body are bounded by the body time-outs: past them a read throws "Connection
// timed out" and TimedOut turns true. While a read waits for the body, or a write for the
// client to take the response, the serving thread leaves the serving cap (LeaveServingCap).
// Everything else passes straight to the inner stream. One thread at a time, except that
// once the head is read one thread may write while another reads (a WebSocket session).
class ServerConnection : public ForwardingStream {
public:
    using Clock = std::chrono::steady_clock;

    // `socket` is the inner stream when it is a socket, else null; `timeouts` bound the head
    // from `accepted`, and the body, when there is a socket.
    ServerConnection(std::shared_ptr<Streams::Stream> inner, Streams::NetworkStream* socket,
                     const ConnectionTimeouts& timeouts, Clock::time_point accepted);

    // `connection` as a server serves it: with the send time-out set on a socket, and the
    // head and body bounded by `timeouts`, the head from `accepted`.
    static std::shared_ptr<ServerConnection> Guard(std::shared_ptr<Streams::Stream> connection,
                                                   const ConnectionTimeouts& timeouts, Clock::time_point accepted);
    // A time-out field as a duration; zero for one that sets no limit.
    static std::chrono::milliseconds Limit(const Date::TimeSpan& timeout);

    // Bytes that came from the inner stream already: reads give them before anything else.
    void Prepend(std::string bytes);
    // The head is complete: reads are no longer bounded by its deadline, and
    // `expectContinue` arms the interim answer. `requestBytes` is the size of the whole
    // request, head and body, or -1 when only the body itself tells where it ends.
    void EndHead(bool expectContinue, int64_t requestBytes);
    bool TimedOut() const { return timedOut; }
    // Something else keeps the connection from now on: the server ends the request without
    // closing or lingering on it.
    void HandOver() { handedOver = true; }
    bool HandedOver() const { return handedOver; }
    // Whether exactly the bytes of the request have come from the inner stream: neither
    // part of its body nor anything after it is left to arrive or to be read.
    bool ReceivedJustTheRequest() const { return requestBytes >= 0 && received == static_cast<uint64_t>(requestBytes); }

    bool EndOfStream() override;
    uint64_t Read(uint8_t* buffer, uint64_t length) override;
    uint64_t Write(const uint8_t* buffer, uint64_t length) override;
    bool CanRead() override;

private:
    // Waits for bytes until the deadline; false, and timed out, when none came.
    bool AwaitHeadBytes();
    // Waits for body bytes within the body bounds; false, and timed out, past one of them.
    bool AwaitBodyBytes();
    // Whether the request's body may still be under way on the socket.
    bool InBody() const {
        return !inHead && socket != nullptr && (requestBytes < 0 || received < static_cast<uint64_t>(requestBytes));
    }
    uint64_t ReadBody(uint8_t* buffer, uint64_t length);
    uint64_t TakePrefix(uint8_t* buffer, uint64_t length);

    Streams::NetworkStream* socket;
    // No deadline when the head has no limit.
    Clock::time_point headDeadline = Clock::time_point::max();
    std::chrono::milliseconds bodyIdle;
    uint64_t bodyBytesPerSpan = 0;
    std::string prefix;
    size_t prefixTaken = 0;
    bool inHead = true;
    bool timedOut = false;
    bool handedOver = false;
    // Written by the writer, tested by the reader.
    std::atomic<bool> continuePending = false;
    int64_t requestBytes = -1;
    uint64_t received = 0;
    // When body bytes last came, and where the span that measures the body's rate began.
    Clock::time_point lastBodyBytes;
    Clock::time_point spanStart;
    uint64_t receivedAtSpanStart = 0;
};

}  // namespace Velmor::Framework::Http::internal
