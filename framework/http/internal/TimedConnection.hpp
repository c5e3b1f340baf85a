#pragma once

#include <cstdint>
#include <memory>

#include "framework/core/Stream.hpp"
#include "framework/http/NetworkStream.hpp"
#include "framework/http/internal/ForwardingStream.hpp"

namespace Velmor::Framework::Http::internal {

// Throws std::runtime_error "Connection timed out".
[[noreturn]] void ThrowTimedOut();

// The HTTP client's connection: the plain or TLS stream the exchange talks through, over the
// socket whose time-outs bound every wait. A read or write that ends because the socket's
// time-out ran out throws "Connection timed out" instead of answering 0, so a stalled server
// fails the exchange rather than passing for one that closed. Keeps both streams alive; as
// thread-safe as the stream it talks through.
class TimedConnection : public ForwardingStream {
public:
    TimedConnection(std::shared_ptr<Streams::Stream> connection, std::shared_ptr<Streams::NetworkStream> socket);

    uint64_t Read(uint8_t* buffer, uint64_t length) override;
    uint64_t Write(const uint8_t* buffer, uint64_t length) override;

private:
    std::shared_ptr<Streams::NetworkStream> socket;
};

}  // namespace Velmor::Framework::Http::internal
