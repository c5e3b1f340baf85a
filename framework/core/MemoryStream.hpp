#pragma once

#include <cstdint>
#include <vector>

#include "framework/core/Stream.hpp"

namespace Velmor::Framework::Streams {

// A stream over a growable byte vector. Reads and writes happen at one position, which may
// lie beyond the stored bytes: a write there first fills the gap with zero bytes, a read
// there gives 0. Always readable and seekable; EndOfStream is always false. Close empties
// the bytes and leaves the stream usable. One thread at a time.
class MemoryStream : public Stream {
public:
    explicit MemoryStream(bool writable);
    ~MemoryStream() override;

    // The stored bytes themselves, to read or change in place.
    std::vector<uint8_t>& GetBuffer();

    uint64_t Read(uint8_t* buffer, uint64_t length) override;
    // Overwrites the bytes at the position, growing the vector as needed; 0 when not writable.
    // Throws std::length_error when the end would lie beyond what a vector can hold.
    uint64_t Write(const uint8_t* buffer, uint64_t length) override;
    bool CanRead() override;
    bool CanWrite() override;
    bool CanSeek() override;
    int64_t GetPosition() override;
    int64_t GetLength() override;
    // Any offset is taken, even one before the start (it wraps the unsigned position).
    void Seek(int64_t offset, SeekOrigin origin) override;
    void Close() override;

private:
    std::vector<uint8_t> buffer;
    uint64_t position = 0;
    bool canWrite;
};

}  // namespace Velmor::Framework::Streams
