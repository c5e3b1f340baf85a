#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Velmor::Framework::TextStreams {

class TextWriter;

// Abstract reader of text, where a character is one byte: no decoding, no byte-order mark.
// Implementations supply ReadBlock; the base builds character, line, whole-text and copy
// reads on it. Character and line reads take exactly one byte from the source per step and
// never read ahead, so after ReadLineHttp the source is positioned just past the line feed.
// Once a character or line read finds the end, the line, whole-text and copy reads return at
// once. Errors of the source pass through. One thread at a time.
class TextReader {
public:
    TextReader() = default;
    virtual ~TextReader();

    // Back to the start of the input when possible; true when that was possible.
    virtual bool Rewind();
    // Appends at most `length` bytes to `text`; true when at least one was appended.
    virtual bool ReadBlock(std::string& text, uint64_t length) = 0;

    // The next byte 0..255, or -1 at the end (which is then remembered).
    int ReadChar() {
        int c = TakeByte();
        if (c < 0) eof = true;
        return c;
    }
    // Appends the next line without its line feed and without one carriage return before it.
    // False at the end with nothing read, and at once when the end was reached before.
    bool ReadLine(std::string& line);
    std::string ReadLine();
    // Appends the next header line with every carriage return dropped; false for an empty
    // line, which ends an HTTP head, and at the end with nothing read.
    bool ReadLineHttp(std::string& line);
    // Appends the rest of the input, read in blocks of 1024 bytes.
    void ReadToEnd(std::string& text);
    std::string ReadToEnd();
    // Appends the remaining lines, each without its line end.
    void ReadAllLines(std::vector<std::string>& lines);
    // Passes the rest of the input to `writer` in blocks of at most `bufferSize` bytes.
    void CopyTo(TextWriter& writer, uint64_t bufferSize);

protected:
    // Takes the next byte for the character and line reads; -1 when none comes. The default
    // reads a one-byte block; a reader with a quicker way to the same byte overrides it.
    virtual int TakeByte();
    // Appends the bytes up to and including the next line feed to `line`, or up to the end
    // of the input when no line feed comes, and takes nothing after them. The default takes
    // them one TakeByte at a time; a reader that can find the line feed in a buffer it does
    // not own overrides it.
    virtual void TakeThroughLineFeed(std::string& line);

    // Set when a character or line read finds no more bytes.
    bool eof = false;

private:
    // Appends the bytes up to the next line feed to `line`, carriage returns only when
    // `keepCarriageReturns`; `appended` tells whether any byte was appended. True when a
    // line feed ended the line, false when the input ended first.
    bool TakeLine(std::string& line, bool keepCarriageReturns, bool& appended);
};

}  // namespace Velmor::Framework::TextStreams
