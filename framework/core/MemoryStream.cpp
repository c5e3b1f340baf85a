#include "framework/core/MemoryStream.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Velmor::Framework::Streams {

MemoryStream::MemoryStream(bool writable) : canWrite(writable) {}

MemoryStream::~MemoryStream() = default;

std::vector<uint8_t>& MemoryStream::GetBuffer() { return buffer; }

uint64_t MemoryStream::Read(uint8_t* dest, uint64_t length) {
    // Testing the position first keeps the subtraction below from wrapping.
    if (length == 0 || position >= buffer.size()) return 0;
    uint64_t count = std::min<uint64_t>(length, buffer.size() - position);
    std::memcpy(dest, buffer.data() + position, count);
    position += count;
    return count;
}

uint64_t MemoryStream::Write(const uint8_t* data, uint64_t length) {
    if (!canWrite) return 0;
    // Length is tested first so that the subtraction cannot wrap; passing both tests means the sum
    // below cannot overflow.
    if (length > buffer.max_size() || position > buffer.max_size() - length) {
        throw std::length_error("MemoryStream::Write");
    }
    uint64_t end = position + length;
    if (end > buffer.size()) buffer.resize(end);
    if (length != 0) std::memcpy(buffer.data() + position, data, length);
    position = end;
    return length;
}

bool MemoryStream::CanRead() { return true; }
bool MemoryStream::CanWrite() { return canWrite; }
bool MemoryStream::CanSeek() { return true; }
int64_t MemoryStream::GetPosition() { return static_cast<int64_t>(position); }
int64_t MemoryStream::GetLength() { return static_cast<int64_t>(buffer.size()); }

void MemoryStream::Seek(int64_t offset, SeekOrigin origin) {
    auto distance = static_cast<uint64_t>(offset);
    switch (origin) {
        case SeekOrigin::Begin: position = distance; break;
        case SeekOrigin::Current: position += distance; break;
        case SeekOrigin::End: position = buffer.size() + distance; break;
    }
}

void MemoryStream::Close() { buffer.clear(); }

}  // namespace Velmor::Framework::Streams
