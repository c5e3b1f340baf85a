#pragma once

#include <cstdint>
#include <memory>

#include "framework/core/Stream.hpp"
#include "framework/http/internal/ForwardingStream.hpp"

namespace Velmor::Framework::Http::internal {

// Throws std::runtime_error "Response body too large".
[[noreturn]] void ThrowBodyTooLarge();

// A received body that may bring at most `maxLength` bytes, for readers that keep all of it
// in memory: a body announcing more throws at construction, and the read that finds a byte
// past the bound throws instead of answering it. A body that stops at the bound reads as
// complete. Keeps the body alive; one thread at a time.
class BoundedBodyStream : public ForwardingStream {
public:
    BoundedBodyStream(std::shared_ptr<Streams::Stream> body, uint64_t maxLength);

    uint64_t Read(uint8_t* buffer, uint64_t length) override;
    int64_t GetLength() override;
    int64_t GetPosition() override;

private:
    uint64_t room;
};

}  // namespace Velmor::Framework::Http::internal
