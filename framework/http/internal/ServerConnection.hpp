#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "framework/core/Stream.hpp"
#include "framework/http/NetworkStream.hpp"

namespace Velmor::Framework::Http::internal {

// The connection of one server request as its reader and writers see it. Until the head has
// been read it gives no byte past a deadline: a read then answers 0 and TimedOut turns true
// (only for a socket, which can be waited on; other streams read as they are). After the
// head, a request that announced "Expect: 100-continue" gets its "HTTP/1.1 100 Continue" line
// just before the first read that needs the connection, unless a response was written first.
// Everything else passes straight to the inner stream. One thread at a time.
class ServerConnection : public Streams::Stream {
public:
    using Clock = std::chrono::steady_clock;

    // `socket` is the inner stream when it is a socket, else null; `headDeadline` bounds the
    // head when there is a socket.
    ServerConnection(std::shared_ptr<Streams::Stream> inner, Streams::NetworkStream* socket,
                     Clock::time_point headDeadline);

    // The head is complete: reads are no longer bounded, and `expectContinue` arms the
    // interim answer.
    void EndHead(bool expectContinue);
    bool TimedOut() const { return timedOut; }
    // The stream this one reads and writes through.
    const std::shared_ptr<Streams::Stream>& Inner() const { return inner; }

    bool EndOfStream() override;
    uint64_t Read(uint8_t* buffer, uint64_t length) override;
    uint64_t Write(const uint8_t* buffer, uint64_t length) override;
    bool CanRead() override;
    bool CanWrite() override;
    void Flush() override;
    void Shutdown(Streams::StreamShutdownMode mode) override;
    void SetSendTimeout(uint64_t seconds) override;
    void SetRecvTimeout(uint64_t seconds) override;
    using Stream::SetRecvTimeout;
    using Stream::SetSendTimeout;
    void Close() override;

private:
    // Waits for bytes until the deadline; false, and timed out, when none came.
    bool AwaitHeadBytes();

    std::shared_ptr<Streams::Stream> inner;
    Streams::NetworkStream* socket;
    Clock::time_point headDeadline;
    bool inHead = true;
    bool timedOut = false;
    bool continuePending = false;
};

}  // namespace Velmor::Framework::Http::internal
