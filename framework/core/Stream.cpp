#include "framework/core/Stream.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace Velmor::Framework::Streams {

namespace {
// Block operations never move more than this per Read or Write call.
constexpr uint64_t kBlockPiece = 1024;
}  // namespace

Stream::~Stream() = default;

bool Stream::EndOfStream() { return false; }
uint64_t Stream::Read(uint8_t*, uint64_t) { return 0; }
uint64_t Stream::Write(const uint8_t*, uint64_t) { return 0; }
bool Stream::CanRead() { return false; }
bool Stream::CanWrite() { return false; }
bool Stream::CanSeek() { return false; }
int64_t Stream::GetPosition() { return 0; }

int64_t Stream::GetLength() {
    if (!CanSeek()) return 0;
    int64_t position = GetPosition();
    Seek(0, SeekOrigin::End);
    int64_t length = GetPosition();
    Seek(position, SeekOrigin::Begin);
    return length;
}

void Stream::Flush() {}
void Stream::Seek(int64_t, SeekOrigin) {}
void Stream::Shutdown(StreamShutdownMode) {}
void Stream::SetSendTimeout(uint64_t) {}
void Stream::SetRecvTimeout(uint64_t) {}
void Stream::Close() {}
uint64_t Stream::WriteBlockPiece() { return kBlockPiece; }

void Stream::SetSendTimeout(Date::TimeSpan timeout) {
    int64_t seconds = timeout.TotalSeconds();
    SetSendTimeout(static_cast<uint64_t>(std::max<int64_t>(seconds, 0)));
}

void Stream::SetRecvTimeout(Date::TimeSpan timeout) {
    int64_t seconds = timeout.TotalSeconds();
    SetRecvTimeout(static_cast<uint64_t>(std::max<int64_t>(seconds, 0)));
}

int Stream::ReadByte() {
    uint8_t value = 0;
    if (Read(&value, 1) == 0) return -1;
    return value;
}

void Stream::WriteByte(uint8_t value) { Write(&value, 1); }

uint64_t Stream::ReadBlock(uint8_t* buffer, uint64_t length) {
    uint64_t total = 0;
    while (length != 0) {
        uint64_t count = Read(buffer + total, std::min(length, kBlockPiece));
        if (count == 0) break;
        total += count;
        length -= count;
    }
    return total;
}

// EndOfStream is not asked here or in the copies: it speaks of the reading side, and a
// socket whose peer has only half-closed is at its end yet still takes every byte. A
// destination that can take no more says so by refusing the write.
void Stream::WriteBlock(const uint8_t* buffer, uint64_t length) {
    const uint64_t piece = WriteBlockPiece();
    while (length != 0) {
        uint64_t count = Write(buffer, std::min(length, piece));
        if (count == 0) throw std::out_of_range("Failed to write!");
        buffer += count;
        length -= count;
    }
}

void Stream::CopyTo(std::shared_ptr<Stream> destination, uint64_t bufferSize) {
    std::vector<uint8_t> buffer(bufferSize);
    for (;;) {
        uint64_t count = Read(buffer.data(), bufferSize);
        destination->WriteBlock(buffer.data(), count);
        if (count == 0) break;
    }
    destination->Flush();
}

void Stream::CopyToLimit(std::shared_ptr<Stream> destination, uint64_t limit, uint64_t bufferSize) {
    std::vector<uint8_t> buffer(bufferSize);
    uint64_t copied = 0;
    while (limit != 0) {
        uint64_t count = Read(buffer.data(), std::min(bufferSize, limit - copied));
        destination->WriteBlock(buffer.data(), count);
        copied += count;
        if (count == 0 || copied >= limit) break;
    }
    destination->Flush();
}

}  // namespace Velmor::Framework::Streams
