#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "framework/core/Stream.hpp"

namespace Velmor::Framework::Streams {

// A stream over a runtime-library FILE: either a file it opens itself by path, or a FILE
// handed to it (standard input or output). It closes the FILE only when it owns it.
// A failed open is not thrown: the stream is left without a file and answers false to
// CanRead, CanWrite and CanSeek, so callers test those after construction. Runtime errors
// of the FILE show as short counts, never as exceptions. One thread at a time.
class FileStream : public Stream {
public:
    // Opens `path` with the runtime's fopen and `mode` unchanged ("rb", "w", "a+", ...).
    // A directory counts as a failed open.
    FileStream(std::filesystem::path path, std::string mode);
    // Wraps an open FILE; the flags come from `mode`, then `canSeek` replaces the seek flag.
    FileStream(FILE* file, bool owns, std::string mode, bool canSeek);
    ~FileStream() override;

    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    // Sets the read, write and seek flags from a mode text; the FILE is not touched.
    void SetMode(std::string mode);

    // The same as Stream::ReadByte, taken straight from the FILE's buffer without a virtual
    // call: text readers over a file come here once per character.
    int ReadByte() {
        if (file == nullptr || !canRead) ThrowCannotRead();
        int c = getc_unlocked(file);
        return c == EOF ? -1 : c;
    }

    // Appends the bytes up to and including the next line feed, or up to the end of the file,
    // found in the FILE's own buffer; nothing after the line feed is taken. The same failure
    // as ReadByte when the stream cannot read.
    void ReadThroughLineFeed(std::string& text);

    bool EndOfStream() override;
    // Throws std::runtime_error "Cannot read from stream" when reading is not allowed.
    uint64_t Read(uint8_t* buffer, uint64_t length) override;
    // Throws std::runtime_error "Cannot write to stream" when writing is not allowed.
    uint64_t Write(const uint8_t* buffer, uint64_t length) override;
    bool CanRead() override;
    bool CanWrite() override;
    bool CanSeek() override;
    int64_t GetPosition() override;
    void Flush() override;
    void Seek(int64_t offset, SeekOrigin origin) override;
    // Closes an owned FILE; a stream that does not own its FILE stays open and usable.
    void Close() override;

protected:
    // The FILE buffers writes itself: WriteBlock hands it the whole block in one call, which
    // it may pass to the system without copying.
    uint64_t WriteBlockPiece() override;

private:
    [[noreturn]] static void ThrowCannotRead();

    bool canRead = false;
    bool canWrite = false;
    bool canSeek = false;
    bool owns = false;
    FILE* file = nullptr;
    // getdelim's buffer for ReadThroughLineFeed, kept from line to line.
    char* lineBuffer = nullptr;
    size_t lineCapacity = 0;
};

}  // namespace Velmor::Framework::Streams
