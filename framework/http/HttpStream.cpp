#include "framework/http/HttpStream.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include "framework/core/internal/Ascii.hpp"
#include "framework/http/internal/HttpLines.hpp"

namespace Velmor::Framework::Http {

namespace {

using internal::LineRead;

constexpr const char* kChunkLineTooLong = "Chunk line too long";
constexpr const char* kTrailerTooLong = "Chunk trailer section too long";
constexpr const char* kBareCR = "Chunk line with a bare CR";
constexpr const char* kNoDataEnd = "Chunk data not followed by a line end";
constexpr const char* kBadSize = "stoull";
constexpr std::string_view kBlanks = " \t";

template <typename Error>
class ChunkedCodingError : public Error, public MalformedChunkedBody {
public:
    explicit ChunkedCodingError(const char* what) : Error(what) {}
};

// One line of the chunk framing into `line` without its line end (LF, or CR LF). Throws
// when the line outgrows its limit or holds another CR, which some peers end a line at.
LineRead ReadFramingLine(Streams::Stream& strm, std::string& line, size_t limit, const char* tooLong) {
    LineRead result = internal::ReadRawLine(strm, line, limit);
    if (result == LineRead::TooLong) throw ChunkedCodingError<std::runtime_error>(tooLong);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find('\r') != std::string::npos) throw ChunkedCodingError<std::runtime_error>(kBareCR);
    return result;
}

// The chunk size of a size line. Stricter than std::stoull, whose leniency other peers do
// not share, so that they would find another size: a sign ("-1" would be the largest
// size), a "0x" prefix and text after the digits other than an extension are refused.
uint64_t ParseChunkSize(std::string_view line) {
    using Framework::internal::IsHexDigit;
    size_t at = std::min(line.find_first_not_of(kBlanks), line.size());
    if (at == line.size() || !IsHexDigit(line[at])) throw ChunkedCodingError<std::invalid_argument>(kBadSize);
    uint64_t size = 0;
    for (; at < line.size() && IsHexDigit(line[at]); ++at) {
        if (size > std::numeric_limits<uint64_t>::max() >> 4) throw ChunkedCodingError<std::out_of_range>(kBadSize);
        size = size << 4 | Framework::internal::HexDigitValue(line[at]);
    }
    at = std::min(line.find_first_not_of(kBlanks, at), line.size());
    if (at != line.size() && line[at] != ';') throw ChunkedCodingError<std::invalid_argument>(kBadSize);
    return size;
}

}  // namespace

MalformedChunkedBody::~MalformedChunkedBody() = default;

HttpStream::HttpStream(std::shared_ptr<Streams::Stream> strm, int64_t length, bool recv, bool http1_1)
    : strm(std::move(strm)), length(length), recv(recv), http1_1(http1_1) {}

HttpStream::~HttpStream() {
    // This also runs for received and unchunked bodies; WriteLastChunk itself leaves those alone.
    if (!done) WriteLastChunk();
}

uint64_t HttpStream::Read(uint8_t* buffer, uint64_t count) {
    if (count == 0 || done || !recv || length == 0) return 0;
    if (length > 0) return ReadBounded(buffer, count);
    if (!http1_1) return ReadToClose(buffer, count);
    return ReadChunked(buffer, count);
}

uint64_t HttpStream::ReadBounded(uint8_t* buffer, uint64_t count) {
    if (position >= length) return 0;
    uint64_t rest = static_cast<uint64_t>(length - position);
    uint64_t got = strm->Read(buffer, std::min(count, rest));
    if (got == 0) {
        throw std::runtime_error("Incomplete Read: " + std::to_string(position) + " bytes read, " +
                                 std::to_string(rest) + " more expected");
    }
    position += static_cast<int64_t>(got);
    return got;
}

uint64_t HttpStream::ReadToClose(uint8_t* buffer, uint64_t count) {
    uint64_t got = strm->Read(buffer, count);
    // Here the end of the connection is the regular end of the body, so it is recorded instead of
    // thrown.
    if (got == 0) done = true;
    position += static_cast<int64_t>(got);
    return got;
}

uint64_t HttpStream::ReadChunked(uint8_t* buffer, uint64_t count) {
    bool freshChunk = false;
    if (!ChunkHasBytes()) {
        if (!ReadChunkSize()) return 0;
        chunkOffset = 0;
        freshChunk = true;
    }
    uint64_t got = strm->Read(buffer, std::min(count, chunkLength - chunkOffset));
    if (got == 0) {
        if (freshChunk) {
            throw std::runtime_error("Incomplete Read (chunked): connection closed after chunk size, 0 of " +
                                     std::to_string(chunkLength) + " bytes");
        }
        throw std::runtime_error("Incomplete Read (chunked): " + std::to_string(chunkOffset) + " of " +
                                 std::to_string(chunkLength) + " bytes in current chunk");
    }
    position += static_cast<int64_t>(got);
    chunkOffset += got;
    if (!ChunkHasBytes()) ReadChunkDataEnd();
    return got;
}

// Anything but the line end here means the size did not match the data: read on, the data
// would be taken for the next size line. A connection that ends here is reported by the
// next size line.
void HttpStream::ReadChunkDataEnd() {
    uint8_t byte;
    if (strm->Read(&byte, 1) == 0) return;
    if (byte == '\r' && strm->Read(&byte, 1) == 0) return;
    if (byte != '\n') throw ChunkedCodingError<std::runtime_error>(kNoDataEnd);
}

bool HttpStream::ReadChunkSize() {
    std::string line;
    // Only the last chunk ends a chunked body; a connection that ends before it has cut
    // the body short, however many whole chunks came.
    if (ReadFramingLine(*strm, line, internal::kMaxHttpLine, kChunkLineTooLong) == LineRead::EndOfInput) {
        throw std::runtime_error("Incomplete Read (chunked): connection closed before the last chunk, " +
                                 std::to_string(position) + " bytes read");
    }
    if (line.empty()) {
        done = true;
        return false;
    }
    chunkLength = ParseChunkSize(line);
    if (chunkLength != 0) return true;
    SkipTrailers();
    done = true;
    return false;
}

void HttpStream::SkipTrailers() {
    size_t budget = internal::kMaxHttpHead;
    for (;;) {
        std::string line;
        LineRead result = ReadFramingLine(*strm, line, std::min(budget, internal::kMaxHttpLine), kTrailerTooLong);
        if (result == LineRead::EndOfInput || line.empty()) return;
        budget -= std::min(budget, line.size() + 1);
        if (budget == 0) throw ChunkedCodingError<std::runtime_error>(kTrailerTooLong);
    }
}

uint64_t HttpStream::Write(const uint8_t* buffer, uint64_t count) {
    if (done || recv || length == 0) return 0;
    if (length > 0) {
        // With a length of 10 and 8 bytes written, a call with 5 bytes sends at most 2; at the
        // full length it answers 0.
        uint64_t n = std::min(count, static_cast<uint64_t>(length - position));
        if (n != 0) n = strm->Write(buffer, n);
        position += static_cast<int64_t>(n);
        return n;
    }
    if (count == 0) return 0;
    if (!http1_1) {
        uint64_t n = strm->Write(buffer, count);
        position += static_cast<int64_t>(n);
        return n;
    }
    // One chunk per call; an empty chunk would read as the last one, hence the test above.
    char sizeLine[24];
    // Two bytes are held back for the line end, and the 16 digits of the largest count still fit.
    // A count of 26 becomes "1a".
    auto end = std::to_chars(sizeLine, sizeLine + sizeof(sizeLine) - 2, count, 16).ptr;
    *end++ = '\r';
    *end++ = '\n';
    internal::WriteText(*strm, std::string_view(sizeLine, static_cast<size_t>(end - sizeLine)));
    strm->WriteBlock(buffer, count);
    internal::WriteText(*strm, "\r\n");
    position += static_cast<int64_t>(count);
    return count;
}

bool HttpStream::CanRead() {
    if (done || !recv) return false;
    if (ChunkHasBytes()) return true;
    return strm->CanRead();
}

bool HttpStream::CanWrite() {
    if (done || recv) return false;
    return strm->CanWrite();
}

bool HttpStream::EndOfStream() {
    if (done) return true;
    // A received body of known length ends by count, without asking the connection, which may stay
    // open after it.
    if (recv && length >= 0) return position >= length;
    if (ChunkHasBytes()) return false;
    return strm->EndOfStream();
}

int64_t HttpStream::GetPosition() { return position; }
int64_t HttpStream::GetLength() { return length; }

void HttpStream::Close() {
    if (done || recv || !IsChunked()) return;
    // Set before writing, so neither a second Close nor the destructor writes the end marker
    // again.
    done = true;
    WriteLastChunk();
}

void HttpStream::WriteLastChunk() {
    if (recv || !IsChunked()) return;
    try {
        internal::WriteText(*strm, "0\r\n");
        internal::WriteText(*strm, "\r\n");
    } catch (...) {
        // The peer has gone; there is no one left to tell that the body ended.
    }
}

}  // namespace Velmor::Framework::Http
