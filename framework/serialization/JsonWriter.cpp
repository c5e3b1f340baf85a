#include "framework/serialization/Json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/core/HttpUtils.hpp"

namespace Velmor::Framework::Serialization::Json {

namespace {

using Http::HttpUtils;

// What follows the backslash for each byte that a string may not hold as it stands: the
// letter of a short escape, 'u' for the \u00XX form, 0 for a byte written unchanged.
constexpr std::array<char, 256> MakeEscapeTable() {
    std::array<char, 256> table{};
    for (int byte = 0; byte < 0x20; ++byte) table[byte] = 'u';
    table[0x7F] = 'u';
    table['\b'] = 'b';
    table['\t'] = 't';
    table['\n'] = 'n';
    table['\f'] = 'f';
    table['\r'] = 'r';
    table['"'] = '"';
    table['/'] = '/';
    table['\\'] = '\\';
    return table;
}

constexpr std::array<char, 256> kEscapes = MakeEscapeTable();

// Wide enough for "%f" of the largest double: 309 digits, sign, point and six decimals.
constexpr size_t kNumberBufferSize = 400;
constexpr int kDoubleDecimals = 6;
// Longest escape of one byte: \u00XX.
constexpr size_t kLongestEscape = 6;
// The buffer is extended this far ahead of the writing.
constexpr size_t kExtension = 64 * 1024;
// Size of the pieces handed to a sink: large enough that the sink is called rarely, small
// enough that the text never has to be held as a whole.
constexpr size_t kPieceBytes = 256 * 1024;

// The one buffer of an encoding: either the growing text that Encode returns, or a fixed
// piece that is handed to a sink whenever it is full. Writers ask for room and write through
// a pointer, so no byte pays for the size update and terminator of std::string::push_back.
class Output {
public:
    Output() : cursor(text.data()), end(cursor) {}
    explicit Output(const Json::Sink& sink) : sink(&sink) {
        text.resize(kPieceBytes);
        cursor = text.data();
        end = cursor + text.size();
    }

    void Append(const char* data, size_t length) {
        while (static_cast<size_t>(end - cursor) < length) {
            // Only a sink's fixed piece can be too small more than once.
            const size_t part = static_cast<size_t>(end - cursor);
            std::memcpy(cursor, data, part);
            cursor += part;
            data += part;
            length -= part;
            MakeRoom(length);
        }
        std::memcpy(cursor, data, length);
        cursor += length;
    }
    void Append(std::string_view data) { Append(data.data(), data.size()); }
    void Put(char ch) {
        if (cursor == end) MakeRoom(1);
        *cursor++ = ch;
    }

    // Room for `length` bytes (at most a piece) written straight through the pointer
    // returned; Commit then takes the end of what was written.
    char* Claim(size_t length) {
        if (static_cast<size_t>(end - cursor) < length) MakeRoom(length);
        return cursor;
    }
    void Commit(char* writtenEnd) { cursor = writtenEnd; }

    std::string Take() {
        text.resize(Used());
        return std::move(text);
    }

    // Hands what is left to the sink.
    void Finish() {
        if (Used() != 0) (*sink)(std::string_view(text.data(), Used()));
        cursor = text.data();
    }

private:
    size_t Used() const { return static_cast<size_t>(cursor - text.data()); }

    // Room for at least `length` more bytes (or, with a sink, an empty piece).
    void MakeRoom(size_t length) {
        if (sink != nullptr) {
            Finish();
            return;
        }
        // Capacity doubles, which keeps the copying linear overall, but only the part about to
        // be written is filled: capacity that is never used is never touched, and fresh memory
        // is what large documents spend most on.
        const size_t used = Used();
        const size_t size = used + std::max(length, kExtension);
        if (size > text.capacity()) text.reserve(std::max(size, 2 * text.capacity()));
        text.resize(size);
        cursor = text.data() + used;
        end = text.data() + text.size();
    }

    const Json::Sink* sink = nullptr;
    std::string text;
    char* cursor;
    char* end;
};

// A line feed and the tabs of the levels below it, copied in one piece per line.
constexpr size_t kLineStartTabs = 63;
constexpr std::array<char, 1 + kLineStartTabs> MakeLineStart() {
    std::array<char, 1 + kLineStartTabs> text{};
    text[0] = '\n';
    for (size_t i = 1; i < text.size(); ++i) text[i] = '\t';
    return text;
}
constexpr std::array<char, 1 + kLineStartTabs> kLineStart = MakeLineStart();

// Byte-parallel test of eight bytes at a time: true when any of them needs an escape (below
// 0x20, double quote, slash, backslash or DEL). Each term is exact as a yes/no answer.
constexpr uint64_t kEachByte = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;

constexpr uint64_t HasZeroByte(uint64_t word) { return (word - kEachByte) & ~word & kHighBits; }
constexpr uint64_t HasByte(uint64_t word, uint8_t byte) { return HasZeroByte(word ^ (kEachByte * byte)); }

constexpr bool AnyNeedsEscape(uint64_t word) {
    const uint64_t controls = (word - kEachByte * 0x20) & ~word & kHighBits;
    return (controls | HasByte(word, '"') | HasByte(word, '/') | HasByte(word, '\\') | HasByte(word, 0x7F)) != 0;
}

// Index of the first byte at or after `from` that needs an escape, or `size`.
size_t FindEscape(const char* data, size_t from, size_t size) {
    size_t i = from;
    for (; i + sizeof(uint64_t) <= size; i += sizeof(uint64_t)) {
        uint64_t word;
        std::memcpy(&word, data + i, sizeof word);
        if (AnyNeedsEscape(word)) break;
    }
    while (i < size && kEscapes[static_cast<uint8_t>(data[i])] == 0) ++i;
    return i;
}

// Writes the escape of `byte` at `to` and returns the end of what was written.
char* PutEscape(char* to, uint8_t byte) {
    const char escape = kEscapes[byte];
    *to++ = '\\';
    *to++ = escape;
    if (escape == 'u') {
        *to++ = '0';
        *to++ = '0';
        *to++ = HttpUtils::NibbleToHex(static_cast<uint8_t>(byte >> 4));
        *to++ = HttpUtils::NibbleToHex(byte);
    }
    return to;
}

void WriteEscape(Output& out, uint8_t byte) {
    char text[kLongestEscape];
    out.Append(text, static_cast<size_t>(PutEscape(text, byte) - text));
}

// Names, keys and short texts are most of the strings of a document, and for them the setup
// of the run search costs more than it saves: they go byte by byte into room claimed once.
constexpr size_t kShortString = 32;

void WriteShortString(Output& out, std::string_view text) {
    char* to = out.Claim(2 + kLongestEscape * text.size());
    *to++ = '"';
    const char* data = text.data();
    size_t i = 0;
    // Eight bytes at a time while none needs an escape; the room claimed covers each word.
    for (uint64_t word; i + sizeof word <= text.size(); i += sizeof word, to += sizeof word) {
        std::memcpy(&word, data + i, sizeof word);
        if (AnyNeedsEscape(word)) break;
        std::memcpy(to, &word, sizeof word);
    }
    for (; i < text.size(); ++i) {
        const auto byte = static_cast<uint8_t>(data[i]);
        if (kEscapes[byte] == 0) {
            *to++ = data[i];
        } else {
            to = PutEscape(to, byte);
        }
    }
    *to++ = '"';
    out.Commit(to);
}

// Runs without escapes are copied whole.
void WriteString(Output& out, std::string_view text) {
    if (text.size() <= kShortString) {
        WriteShortString(out, text);
        return;
    }
    const char* data = text.data();
    const size_t size = text.size();
    out.Put('"');
    for (size_t runStart = 0;;) {
        const size_t escapeAt = FindEscape(data, runStart, size);
        out.Append(data + runStart, escapeAt - runStart);
        if (escapeAt == size) break;
        WriteEscape(out, static_cast<uint8_t>(data[escapeAt]));
        runStart = escapeAt + 1;
    }
    out.Put('"');
}

void WriteInteger(Output& out, long long value) {
    char buffer[kNumberBufferSize];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.Append(buffer, static_cast<size_t>(result.ptr - buffer));
}

// The "%f" text with trailing zeros and then a bare point dropped; texts without a point
// (infinities, NaN) stay as they are.
void WriteDouble(Output& out, double value) {
    char buffer[kNumberBufferSize];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, kDoubleDecimals);
    std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
    if (text.find('.') != std::string_view::npos) {
        text.remove_suffix(text.size() - 1 - text.find_last_not_of('0'));
        if (text.back() == '.') text.remove_suffix(1);
    }
    out.Append(text);
}

// Writes one value. Containers are walked with an explicit stack of open levels, and the
// indentation is the depth of that stack, so the cost is linear in the output whatever the
// nesting depth.
class Writer {
public:
    Writer(Output& out, bool indent) : out(out), indent(indent) {}

    void Write(const JToken& root) {
        WriteValue(root);
        while (!open.empty()) Advance();
    }

private:
    struct Level {
        bool isObject;
        bool first;
        JArray::Vector::const_iterator element;
        JArray::Vector::const_iterator elementsEnd;
        JObject::Map::const_iterator member;
        JObject::Map::const_iterator membersEnd;

        bool Done() const { return isObject ? member == membersEnd : element == elementsEnd; }
    };

    // Writes the next member or element of the innermost open level, or closes the level.
    void Advance() {
        Level& level = open.back();
        if (level.Done()) {
            const char closing = level.isObject ? '}' : ']';
            open.pop_back();
            NewLine();
            out.Put(closing);
            return;
        }
        if (!level.first) out.Put(',');
        level.first = false;
        NewLine();
        const JToken* value;
        if (level.isObject) {
            WriteString(out, level.member->first);
            out.Append(indent ? std::string_view(": ") : std::string_view(":"));
            value = &level.member->second;
            ++level.member;
        } else {
            value = &*level.element;
            ++level.element;
        }
        WriteValue(*value);  // may open a level: `level` is not used after this
    }

    void WriteValue(const JToken& value) {
        std::visit([this](const auto& alternative) { Write(alternative); }, value);
    }

    void Write(std::monostate) {}
    void Write(std::nullptr_t) { out.Append(std::string_view("null")); }
    void Write(bool flag) { out.Append(flag ? std::string_view("true") : std::string_view("false")); }
    void Write(long long number) { WriteInteger(out, number); }
    void Write(double number) { WriteDouble(out, number); }
    void Write(const std::string& text) { WriteString(out, text); }

    void Write(const JArray& array) {
        out.Put('[');
        open.push_back({false, true, array.begin(), array.end(), {}, {}});
    }

    void Write(const JObject& object) {
        out.Put('{');
        open.push_back({true, true, {}, {}, object.begin(), object.end()});
    }

    // In the indented form: a line feed and one tab per open level.
    void NewLine() {
        if (!indent) return;
        size_t tabs = std::min(open.size(), kLineStartTabs);
        out.Append(kLineStart.data(), 1 + tabs);
        for (size_t left = open.size() - tabs; left != 0; left -= tabs) {
            tabs = std::min(left, kLineStartTabs);
            out.Append(kLineStart.data() + 1, tabs);
        }
    }

    Output& out;
    const bool indent;
    std::vector<Level> open;
};

}  // namespace

std::string Json::Encode(const JToken& value, bool indent) {
    Output output;
    Writer(output, indent).Write(value);
    return output.Take();
}

void Json::EncodeTo(const JToken& value, bool indent, const Sink& sink) {
    Output output(sink);
    Writer(output, indent).Write(value);
    output.Finish();
}

std::string Json::tab(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 1);
    out.push_back('\t');
    for (char ch : text) {
        out.push_back(ch);
        if (ch == '\n') out.push_back('\t');
    }
    return out;
}

}  // namespace Velmor::Framework::Serialization::Json
