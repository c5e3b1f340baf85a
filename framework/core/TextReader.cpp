/*
 * Serves two kinds of reads from one ReadBlock source. Line reads go through TakeLine, which has
 * TakeThroughLineFeed collect the bytes and then trims the line end, while whole-text and copy
 * reads loop over ReadBlock directly. Both kinds test eof first, but here only TakeLine sets it;
 * the block loops just stop when ReadBlock returns false.
 */
#include "framework/core/TextReader.hpp"

#include <algorithm>

#include "framework/core/TextWriter.hpp"

namespace Velmor::Framework::TextStreams {

namespace {

constexpr uint64_t kReadToEndBlock = 1024;
constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';

void DropTrailingCarriageReturn(std::string& line) {
    if (!line.empty() && line.back() == kCarriageReturn) line.pop_back();
}

}  // namespace

TextReader::~TextReader() = default;

bool TextReader::Rewind() { return false; }

int TextReader::TakeByte() {
    std::string one;  // fits the small-string buffer: no allocation
    if (!ReadBlock(one, 1)) return -1;
    // Going through uint8_t keeps byte 0xFF at 255; as a signed char it would become -1 and look
    // like the end.
    return static_cast<uint8_t>(one[0]);
}

void TextReader::TakeThroughLineFeed(std::string& line) {
    // Bytes go to the line in runs from a small local buffer, which keeps the per-byte work
    // to a store and a compare.
    char pending[256];
    size_t used = 0;
    for (;;) {
        int c = TakeByte();
        if (c < 0) break;
        // Emptying the full buffer before the store keeps the index below 256 for a line of any
        // length.
        if (used == sizeof pending) {
            line.append(pending, used);
            used = 0;
        }
        pending[used++] = static_cast<char>(c);
        if (c == kLineFeed) break;
    }
    line.append(pending, used);
}

bool TextReader::TakeLine(std::string& line, bool keepCarriageReturns, bool& appended) {
    const size_t start = line.size();
    TakeThroughLineFeed(line);
    // The size test keeps a line feed already in the caller's string from counting when nothing
    // was read.
    const bool ended = line.size() > start && line.back() == kLineFeed;
    if (ended) {
        line.pop_back();
    } else {
        eof = true;
    }
    if (!keepCarriageReturns) {
        auto kept = std::remove(line.begin() + static_cast<std::ptrdiff_t>(start), line.end(), kCarriageReturn);
        line.erase(kept, line.end());
    }
    // Measured after the removal, so for ReadLineHttp a bare "\r\n" has appended nothing.
    appended = line.size() > start;
    return ended;
}

bool TextReader::ReadLine(std::string& line) {
    if (eof) return false;
    bool appended = false;
    bool ended = TakeLine(line, true, appended);
    DropTrailingCarriageReturn(line);
    // An empty line counts as read because its line feed was found: "\n" gives true, then false.
    return ended || appended;
}

std::string TextReader::ReadLine() {
    std::string line;
    ReadLine(line);
    return line;
}

bool TextReader::ReadLineHttp(std::string& line) {
    if (eof) return false;
    bool appended = false;
    TakeLine(line, false, appended);
    return appended;
}

void TextReader::ReadToEnd(std::string& text) {
    if (eof) return;
    while (ReadBlock(text, kReadToEndBlock)) {
    }
}

std::string TextReader::ReadToEnd() {
    std::string text;
    ReadToEnd(text);
    return text;
}

void TextReader::ReadAllLines(std::vector<std::string>& lines) {
    if (eof) return;
    for (;;) {
        std::string line;
        bool appended = false;
        bool ended = TakeLine(line, true, appended);
        // Only bytes after the last line feed make a last line.
        if (!ended && !appended) return;
        DropTrailingCarriageReturn(line);
        lines.push_back(std::move(line));
        if (!ended) return;
    }
}

void TextReader::CopyTo(TextWriter& writer, uint64_t bufferSize) {
    if (eof) return;
    std::string block;
    while (ReadBlock(block, bufferSize)) {
        writer.WriteData(block.data(), block.size());
        // ReadBlock appends, so without this the next write would repeat the earlier blocks.
        block.clear();
    }
}

}  // namespace Velmor::Framework::TextStreams
