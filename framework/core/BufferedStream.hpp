#pragma once

#include <cstdint>
#include <memory>

#include "framework/core/Stream.hpp"

namespace Velmor::Framework::Streams {

// A read buffer of fixed size in front of another stream, which it keeps alive. Reads
// smaller than the buffer cost at most one read of the inner stream per buffer load; larger
// reads of an empty buffer go straight through. Writes, CanWrite and Close pass through
// unbuffered. It cannot seek and does not flush the inner stream. Bytes buffered but not
// read are lost with it. One thread at a time.
class BufferedStream : public Stream {
public:
    // `inner` must not be null.
    BufferedStream(std::shared_ptr<Stream> inner, uint64_t bufferSize);
    ~BufferedStream() override;

    bool EndOfStream() override;
    uint64_t Read(uint8_t* dest, uint64_t length) override;
    uint64_t Write(const uint8_t* data, uint64_t length) override;
    bool CanRead() override;
    bool CanWrite() override;
    void Close() override;

private:
    bool HasBuffered() const { return offset < filled; }

    std::shared_ptr<Stream> inner;
    std::unique_ptr<uint8_t[]> buffer;
    uint64_t bufferSize;
    uint64_t offset = 0;
    uint64_t filled = 0;
};

}  // namespace Velmor::Framework::Streams
