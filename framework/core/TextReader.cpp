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

bool TextReader::ReadLine(std::string& line) {
    if (eof) return false;
    LineCollector collected(line);
    for (;;) {
        int c = TakeByte();
        if (c < 0) {
            eof = true;
            collected.Finish();
            DropTrailingCarriageReturn(line);
            return collected.Appended();
        }
        if (c == kLineFeed) {
            collected.Finish();
            DropTrailingCarriageReturn(line);
            return true;
        }
        collected.Add(static_cast<char>(c));
    }
}

std::string TextReader::ReadLine() {
    std::string line;
    ReadLine(line);
    return line;
}

bool TextReader::ReadLineHttp(std::string& line) {
    if (eof) return false;
    LineCollector collected(line);
    for (;;) {
        int c = TakeByte();
        if (c < 0) {
            eof = true;
            collected.Finish();
            return collected.Appended();
        }
        if (c == kLineFeed) {
            collected.Finish();
            return collected.Appended();
        }
        if (c != kCarriageReturn) collected.Add(static_cast<char>(c));
    }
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
        std::string current;
        LineCollector collected(current);
        for (;;) {
            int c = TakeByte();
            if (c < 0) {
                eof = true;
                collected.Finish();
                // Only bytes after the last line feed make a last line.
                if (collected.Appended()) {
                    DropTrailingCarriageReturn(current);
                    lines.push_back(std::move(current));
                }
                return;
            }
            if (c == kLineFeed) break;
            collected.Add(static_cast<char>(c));
        }
        collected.Finish();
        DropTrailingCarriageReturn(current);
        lines.push_back(std::move(current));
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
