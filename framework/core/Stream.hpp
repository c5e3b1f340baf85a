#pragma once

#include <cstdint>
#include <memory>

#include "framework/core/TimeSpan.hpp"

namespace Velmor::Framework::Streams {

// Reference point of Stream::Seek.
enum class SeekOrigin : uint8_t {
    Begin = 0,
    Current = 1,
    End = 2,
};

// Argument of Stream::Shutdown; only socket streams act on it.
enum class StreamShutdownMode : int32_t {
    Receive = 0,
    Send = 1,
    Both = 2,
};

// The one byte-stream abstraction: files, memory, buffers, sockets, TLS and HTTP bodies
// implement it. Always created with std::make_shared and held through std::shared_ptr;
// a stream layered over another keeps the inner one alive. Every virtual has a default
// that does nothing or answers false/0, so an implementation overrides only what it
// supports. Not thread-safe: one thread at a time, or the owner serialises.
// A class that overrides the seconds form of SetSendTimeout or SetRecvTimeout hides the
// TimeSpan form unless it adds `using Stream::SetSendTimeout;` (and the same for Recv).
class Stream {
public:
    virtual ~Stream();

    // True once the stream can deliver no more. For a socket this is the reading side only:
    // the writers below never take it for a destination that is full.
    virtual bool EndOfStream();
    // Places at most `length` bytes in `buffer` and returns how many; 0 means nothing more now.
    virtual uint64_t Read(uint8_t* buffer, uint64_t length);
    // Takes at most `length` bytes and returns how many; 0 means none were taken.
    virtual uint64_t Write(const uint8_t* buffer, uint64_t length);
    virtual bool CanRead();
    virtual bool CanWrite();
    virtual bool CanSeek();
    virtual int64_t GetPosition();
    // Length of a seekable stream (by seeking to its end and back), else 0.
    virtual int64_t GetLength();
    virtual void Flush();
    virtual void Seek(int64_t offset, SeekOrigin origin);
    virtual void Shutdown(StreamShutdownMode mode);
    // Time-outs in whole seconds.
    virtual void SetSendTimeout(uint64_t seconds);
    virtual void SetRecvTimeout(uint64_t seconds);
    virtual void Close();

    // Time-outs as a span; a negative span counts as 0 seconds.
    void SetSendTimeout(Date::TimeSpan timeout);
    void SetRecvTimeout(Date::TimeSpan timeout);

    // One byte 0..255, or -1 when Read gives nothing.
    int ReadByte();
    // Offers one byte to Write; the result is not looked at.
    void WriteByte(uint8_t value);
    // Fills the buffer in pieces of at most 1024 bytes; returns fewer than `length`
    // only when a Read gave 0.
    uint64_t ReadBlock(uint8_t* buffer, uint64_t length);
    // Writes the whole buffer in pieces of at most 1024 bytes (or WriteBlockPiece), or throws
    // std::out_of_range "Failed to write!" when a piece is refused: it never stops short
    // without an error.
    void WriteBlock(const uint8_t* buffer, uint64_t length);
    // Copies the rest of this stream (until a Read gives 0) into `destination` with
    // WriteBlock, so it throws as that does, then flushes the destination.
    void CopyTo(std::shared_ptr<Stream> destination, uint64_t bufferSize);
    // As CopyTo, stopping after `limit` bytes (0 copies nothing).
    void CopyToLimit(std::shared_ptr<Stream> destination, uint64_t limit, uint64_t bufferSize);

protected:
    // The most bytes WriteBlock offers to one Write: 1024, unless the stream does its own
    // buffering and takes a large block better whole.
    virtual uint64_t WriteBlockPiece();
};

}  // namespace Velmor::Framework::Streams
