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
    bool appended = false;
    for (;;) {
        int c = TakeByte();
        if (c < 0) {
            eof = true;
            DropTrailingCarriageReturn(line);
            return appended;
        }
        if (c == kLineFeed) {
            DropTrailingCarriageReturn(line);
            return true;
        }
        line.push_back(static_cast<char>(c));
        appended = true;
    }
}

std::string TextReader::ReadLine() {
    std::string line;
    ReadLine(line);
    return line;
}

bool TextReader::ReadLineHttp(std::string& line) {
    if (eof) return false;
    bool appended = false;
    for (;;) {
        int c = TakeByte();
        if (c < 0) {
            eof = true;
            return appended;
        }
        if (c == kLineFeed) return appended;
        if (c == kCarriageReturn) continue;
        line.push_back(static_cast<char>(c));
        appended = true;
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
    std::string current;
    bool pending = false;  // bytes have come since the last line feed
    for (;;) {
        int c = TakeByte();
        if (c < 0) {
            eof = true;
            if (pending) {
                DropTrailingCarriageReturn(current);
                lines.push_back(std::move(current));
            }
            return;
        }
        if (c == kLineFeed) {
            DropTrailingCarriageReturn(current);
            lines.push_back(std::move(current));
            current.clear();
            pending = false;
            continue;
        }
        current.push_back(static_cast<char>(c));
        pending = true;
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
