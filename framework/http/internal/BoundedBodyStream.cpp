/*
 * Caps how much of a response body a reader can take in, checking the announced length first and
 * then the bytes that really arrive.
 */
#include "framework/http/internal/BoundedBodyStream.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace Velmor::Framework::Http::internal {

void ThrowBodyTooLarge() { throw std::runtime_error("Response body too large"); }

BoundedBodyStream::BoundedBodyStream(std::shared_ptr<Streams::Stream> body, uint64_t maxLength)
    : ForwardingStream(std::move(body)), room(maxLength) {
    const int64_t announced = inner->GetLength();
    if (announced > 0 && static_cast<uint64_t>(announced) > maxLength) ThrowBodyTooLarge();
}

// With no room left, one byte is asked for to learn whether the body goes on.
uint64_t BoundedBodyStream::Read(uint8_t* buffer, uint64_t length) {
    if (length == 0) return 0;
    // With room 3 and length 10 this asks for 3 bytes; with room 0 it asks for 1, where a count of
    // 0 means the end and 1 means too much.
    const uint64_t count = inner->Read(buffer, std::max<uint64_t>(std::min(length, room), 1));
    // Must precede the subtraction, which would wrap round on an unsigned room.
    if (count > room) ThrowBodyTooLarge();
    room -= count;
    return count;
}

int64_t BoundedBodyStream::GetLength() { return inner->GetLength(); }

int64_t BoundedBodyStream::GetPosition() { return inner->GetPosition(); }

}  // namespace Velmor::Framework::Http::internal
