#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "framework/core/Stream.hpp"
#include "framework/http/HttpServer.hpp"
#include "framework/http/NetworkStream.hpp"
#include "framework/http/internal/ForwardingStream.hpp"

namespace Velmor::Framework::Http::internal {

// The connection of one server request as its reader and writers see it. Until the head has
// been read it gives no byte past a deadline: a read then answers 0 and TimedOut turns true
// (only for a socket, which can be waited on; other streams read as they are). After the
// head, a request that announced "Expect: 100-continue" gets its "HTTP/1.1 100 Continue" line
// just before the first read that needs the connection, unless a response was written first.
// Everything else passes straight to the inner stream. One thread at a time.
class ServerConnection : public ForwardingStream {
public:
    using Clock = std::chrono::steady_clock;

    // `socket` is the inner stream when it is a socket, else null; `headDeadline` bounds the
    // head when there is a socket.
    ServerConnection(std::shared_ptr<Streams::Stream> inner, Streams::NetworkStream* socket,
                     Clock::time_point headDeadline);

    // Bytes are known to be waiting, so the next read need not wait for them.
    void MarkReadable() { readable = true; }
    // `connection` as a server serves it: with the send time-out set on a socket, and the
    // head bounded from `accepted`.
    static std::shared_ptr<ServerConnection> Guard(std::shared_ptr<Streams::Stream> connection,
                                                   const ConnectionTimeouts& timeouts, Clock::time_point accepted);
    // The head time-out as a duration; a negative one counts as none.
    static std::chrono::seconds HeadTime(const ConnectionTimeouts& timeouts);

    // The head is complete: reads are no longer bounded, and `expectContinue` arms the
    // interim answer. `requestBytes` is the size of the whole request, head and body, or -1
    // when only the body itself tells where it ends.
    void EndHead(bool expectContinue, int64_t requestBytes);
    bool TimedOut() const { return timedOut; }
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

    Streams::NetworkStream* socket;
    Clock::time_point headDeadline;
    bool inHead = true;
    bool readable = false;
    bool timedOut = false;
    bool continuePending = false;
    int64_t requestBytes = -1;
    uint64_t received = 0;
};

}  // namespace Velmor::Framework::Http::internal
