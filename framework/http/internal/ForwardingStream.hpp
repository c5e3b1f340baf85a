#pragma once

#include <cstdint>
#include <memory>

#include "framework/core/Stream.hpp"

namespace Velmor::Framework::Http::internal {

// A stream that passes reading, writing, flushing, shutting down, the time-outs and Close to
// the stream it wraps, which it keeps alive: the base of wrappers that change a few
// operations of a connection and leave the rest. Seeking is not passed on: it keeps the
// Stream defaults (CanSeek false, position and length 0), as suits a connection. As
// thread-safe as the inner stream.
class ForwardingStream : public Streams::Stream {
public:
    explicit ForwardingStream(std::shared_ptr<Streams::Stream> inner);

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

    // The stream this one reads and writes through.
    const std::shared_ptr<Streams::Stream>& Inner() const { return inner; }

protected:
    const std::shared_ptr<Streams::Stream> inner;
};

}  // namespace Velmor::Framework::Http::internal
