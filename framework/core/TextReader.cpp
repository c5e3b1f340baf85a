#include "framework/core/TextReader.hpp"

#include "framework/core/TextWriter.hpp"

namespace Velmor::Framework::TextStreams {

namespace {

constexpr uint64_t kReadToEndBlock = 1024;
constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';

void DropTrailingCarriageReturn(std::string& line) {
    if (!line.empty() && line.back() == kCarriageReturn) line.pop_back();
}

// Gathers the bytes of a line in a small local buffer and appends them to the line in runs,
// which keeps the per-byte work of the line reads to a store and a compare.
class LineCollector {
public:
    explicit LineCollector(std::string& line) : line(line) {}

    void Add(char c) {
        if (used == sizeof pending) Spill();
        pending[used++] = c;
        appended = true;
    }
    void Finish() { Spill(); }
    bool Appended() const { return appended; }

private:
    void Spill() {
        line.append(pending, used);
        used = 0;
    }

    std::string& line;
    char pending[256];
    size_t used = 0;
    bool appended = false;
};

}  // namespace

TextReader::~TextReader() = default;

bool TextReader::Rewind() { return false; }

int TextReader::TakeByte() {
    std::string one;  // fits the small-string buffer: no allocation
    if (!ReadBlock(one, 1)) return -1;
    return static_cast<uint8_t>(one[0]);
}

bool TextReader::TakeLine(std::string& line, bool keepCarriageReturns, bool& appended) {
    LineCollector collected(line);
    for (;;) {
        int c = TakeByte();
        if (c < 0) {
            eof = true;
            collected.Finish();
            appended = collected.Appended();
            return false;
        }
        if (c == kLineFeed) {
            collected.Finish();
            appended = collected.Appended();
            return true;
        }
        if (keepCarriageReturns || c != kCarriageReturn) collected.Add(static_cast<char>(c));
    }
}

bool TextReader::ReadLine(std::string& line) {
    if (eof) return false;
    bool appended = false;
    bool ended = TakeLine(line, true, appended);
    DropTrailingCarriageReturn(line);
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
        block.clear();
    }
}

}  // namespace Velmor::Framework::TextStreams
