#include "framework/core/FileStream.hpp"

#include <cstdlib>
#include <limits>
#include <stdexcept>

#include <stdio.h>
#include <sys/stat.h>

namespace Velmor::Framework::Streams {

namespace {

// fopen succeeds on a directory here, but such a stream can neither be read nor written.
bool IsDirectory(FILE* file) {
    struct stat info {};
    // Asks the open descriptor rather than the path, so the answer concerns what was really
    // opened; a failing fstat counts as not a directory.
    return fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

void FileStream::ThrowCannotRead() { throw std::runtime_error("Cannot read from stream"); }

FileStream::FileStream(std::filesystem::path path, std::string mode) {
    SetMode(mode);
    owns = true;
    file = std::fopen(path.c_str(), mode.c_str());
    if (file != nullptr && IsDirectory(file)) {
        std::fclose(file);
        file = nullptr;
    }
}

FileStream::FileStream(FILE* file, bool owns, std::string mode, bool canSeek) : owns(owns), file(file) {
    SetMode(mode);
    // Has to follow SetMode, which overwrites the seek flag from the mode text.
    this->canSeek = canSeek;
}

FileStream::~FileStream() {
    Close();
    // getdelim allocates this buffer with malloc, so it needs free, not delete; it is released
    // even when the FILE is not owned.
    std::free(lineBuffer);
}

void FileStream::SetMode(std::string mode) {
    canRead = false;
    canWrite = false;
    canSeek = true;
    if (mode.empty()) return;
    switch (mode[0]) {
        case 'r': canRead = true; break;
        case 'w': canWrite = true; break;
        case 'a':
            canWrite = true;
            canSeek = false;
            break;
        default: break;
    }
    bool update = (mode.size() > 1 && mode[1] == '+') || mode.compare(1, 2, "b+") == 0;
    if (update) {
        canRead = true;
        canWrite = true;
    }
}

void FileStream::ReadThroughLineFeed(std::string& text) {
    if (file == nullptr || !canRead) ThrowCannotRead();
    const ssize_t length = getdelim(&lineBuffer, &lineCapacity, '\n', file);
    // getdelim gives -1 at the end of the file or on an error, and the text then stays as it was.
    if (length > 0) text.append(lineBuffer, static_cast<size_t>(length));
}

// The indicator is set only once a read has run into the end, so after the last byte is read this
// can still be false.
bool FileStream::EndOfStream() { return file == nullptr || std::feof(file) != 0; }

uint64_t FileStream::Read(uint8_t* buffer, uint64_t length) {
    // A single byte takes the cheaper ReadByte path, which does its own permission check; both end
    // of file and a read error come back as 0 bytes.
    if (length == 1) {
        int c = ReadByte();
        if (c < 0) return 0;
        buffer[0] = static_cast<uint8_t>(c);
        return 1;
    }
    if (!CanRead()) ThrowCannotRead();
    return std::fread(buffer, 1, length, file);
}

uint64_t FileStream::Write(const uint8_t* buffer, uint64_t length) {
    if (!CanWrite()) throw std::runtime_error("Cannot write to stream");
    // An update stream read to its end still carries the end-of-file indicator, which
    // WriteBlock would take for a full destination. A zero seek clears it but keeps the
    // error indicator; streams that cannot seek fall back to clearing both.
    if (std::feof(file) != 0 && fseeko(file, 0, SEEK_CUR) != 0) std::clearerr(file);
    return std::fwrite(buffer, 1, length, file);
}

uint64_t FileStream::WriteBlockPiece() { return std::numeric_limits<uint64_t>::max(); }

bool FileStream::CanRead() { return file != nullptr && canRead; }
bool FileStream::CanWrite() { return file != nullptr && canWrite; }
bool FileStream::CanSeek() { return file != nullptr && canSeek; }

int64_t FileStream::GetPosition() { return file == nullptr ? 0 : ftello(file); }

void FileStream::Flush() {
    if (file != nullptr) std::fflush(file);
}

void FileStream::Seek(int64_t offset, SeekOrigin origin) {
    if (file == nullptr) return;
    int whence = SEEK_END;
    if (origin == SeekOrigin::Begin) whence = SEEK_SET;
    if (origin == SeekOrigin::Current) whence = SEEK_CUR;
    fseeko(file, offset, whence);
}

void FileStream::Close() {
    if (file == nullptr || !owns) return;
    std::fclose(file);
    // Clearing the pointer makes a second Close, such as the destructor's, do nothing.
    file = nullptr;
}

}  // namespace Velmor::Framework::Streams
