#pragma once

#include <cstdint>
#include <memory>

#include "framework/core/Stream.hpp"

namespace Velmor::Framework::Http {

// The mark of the exceptions a reading HttpStream throws because the sender broke the
// chunked coding, as opposed to a connection that ended: a chunk size that is no
// hexadecimal number or passes 64 bits, a framing line past 64 KiB, a bare CR in one, chunk
// data not followed by its line end, a trailer section past 1 MiB. A server answers them
// with 400. Each also derives from the std:: class of its text (std::invalid_argument or
// std::out_of_range for "stoull", std::runtime_error for the others), so handlers that
// catch those see it as before.
class MalformedChunkedBody {
public:
    virtual ~MalformedChunkedBody();
};

// The body of one HTTP/1.x message as a Stream over the connection, for reading a received
// body (`recv` true) or framing one being sent. The framing follows from `length` and
// `http1_1`: a length of 0 or more bounds the body; -1 means chunked coding on HTTP/1.1 and
// "until the connection ends" otherwise. The connection is kept alive, never closed.
// Reading throws std::runtime_error ("Incomplete Read ...") when the connection ends
// inside the body, for a chunked body anywhere before its last chunk, and a
// MalformedChunkedBody for a chunked body that breaks its coding: "stoull" for a chunk
// size that is no number (std::invalid_argument) or passes 64 bits (std::out_of_range);
// "Chunk line too long" or "Chunk trailer section too long" (std::runtime_error) for a
// chunk line or a trailer section too long to be framing. A size line holds hexadecimal
// digits, after blanks if any, then nothing but blanks and ";" extensions. A single Read
// never crosses a chunk boundary. Lines of the chunk framing are read one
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
    // Consumes the line end that follows a chunk's data.
    void ReadChunkDataEnd();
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
