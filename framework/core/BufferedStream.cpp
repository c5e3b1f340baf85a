/*
 * Serves small reads from a block fetched ahead, and asks the inner stream only once that block is
 * used up, so bytes keep their order.
 */
#include "framework/core/BufferedStream.hpp"

#include <algorithm>
#include <cstring>

namespace Velmor::Framework::Streams {

BufferedStream::BufferedStream(std::shared_ptr<Stream> inner, uint64_t bufferSize)
    : inner(std::move(inner)), buffer(new uint8_t[bufferSize]), bufferSize(bufferSize) {}

BufferedStream::~BufferedStream() = default;

bool BufferedStream::EndOfStream() { return !HasBuffered() && inner->EndOfStream(); }

uint64_t BufferedStream::Read(uint8_t* dest, uint64_t length) {
    // `dest` may be null when nothing is asked for; memcpy must not see it then.
    if (HasBuffered()) {
        if (length == 0) return 0;
        // May return less than asked rather than touch the inner stream: with 10 bytes left, a
        // request for 50 gets 10.
        uint64_t count = std::min(length, filled - offset);
        std::memcpy(dest, buffer.get() + offset, count);
        offset += count;
        return count;
    }
    if (length >= bufferSize) return inner->Read(dest, length);
    filled = inner->Read(buffer.get(), bufferSize);
    uint64_t count = std::min(filled, length);
    if (count != 0) std::memcpy(dest, buffer.get(), count);
    // After an empty inner read both offset and filled are 0, so the buffer counts as empty and
    // the next read asks again.
    offset = count;
    return count;
}

uint64_t BufferedStream::Write(const uint8_t* data, uint64_t length) { return inner->Write(data, length); }

bool BufferedStream::CanRead() { return HasBuffered() || inner->CanRead(); }
bool BufferedStream::CanWrite() { return inner->CanWrite(); }
void BufferedStream::Close() { inner->Close(); }

}  // namespace Velmor::Framework::Streams
