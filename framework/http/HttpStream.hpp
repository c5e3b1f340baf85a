#pragma once

#include <cstdint>
#include <memory>

#include "framework/core/Stream.hpp"

namespace Velmor::Framework::Http {

// The body of one HTTP/1.x message as a Stream over the connection, for reading a received
// body (`recv` true) or framing one being sent. The framing follows from `length` and
// `http1_1`: a length of 0 or more bounds the body; -1 means chunked coding on HTTP/1.1 and
// "until the connection ends" otherwise. The connection is kept alive, never closed.
// Reading throws std::runtime_error ("Incomplete Read ...") when the connection ends
// inside the body, for a chunked body anywhere before its last chunk, and
// std::invalid_argument / std::out_of_range ("stoull") for a chunk size that is no number;
// a chunk line or a trailer section too long to be framing throws std::runtime_error
// "Chunk line too long" or "Chunk trailer section too long".
// A single Read never crosses a chunk boundary. Lines of the chunk framing are read one
// byte at a time, so no byte past the body leaves the connection. One thread at a time.
class HttpStream : public Streams::Stream {
public:
    HttpStream(std::shared_ptr<Streams::Stream> strm, int64_t length, bool recv, bool http1_1);
    // A writing chunked body that was not closed gets its last chunk here.
    ~HttpStream() override;

    HttpStream(const HttpStream&) = delete;
    HttpStream& operator=(const HttpStream&) = delete;

    uint64_t Read(uint8_t* buffer, uint64_t count) override;
    // Length-bounded: never more than the rest of the length. Chunked: one chunk per call.
    uint64_t Write(const uint8_t* buffer, uint64_t count) override;
    bool CanRead() override;
    bool CanWrite() override;
    bool EndOfStream() override;
    int64_t GetPosition() override;
    // The body length, -1 when unknown.
    int64_t GetLength() override;
    // Writes the last chunk of a chunked body being written; does nothing otherwise. Failures
    // while writing it are dropped.
    void Close() override;

private:
    bool IsChunked() const { return length < 0 && http1_1; }
    bool ChunkHasBytes() const { return chunkOffset < chunkLength; }
    uint64_t ReadBounded(uint8_t* buffer, uint64_t count);
    uint64_t ReadToClose(uint8_t* buffer, uint64_t count);
    uint64_t ReadChunked(uint8_t* buffer, uint64_t count);
    // Reads the next chunk-size line into chunkLength; false at the end of the body.
    bool ReadChunkSize();
    // Consumes the trailer section after the last chunk, up to its blank line.
    void SkipTrailers();
    void WriteLastChunk();

    std::shared_ptr<Streams::Stream> strm;
    uint64_t chunkOffset = 0;
    uint64_t chunkLength = 0;
    int64_t length;
    int64_t position = 0;
    bool recv;
    bool http1_1;
    bool done = false;
};

}  // namespace Velmor::Framework::Http
