#include "framework/serialization/JsonWriter.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// Sixteen bytes at a time: the mask of those that need an escape, one bit per byte.
int EscapeMask16(const char* data) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    const __m128i controls = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
    const __m128i quotes =
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('/')));
    const __m128i others =
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x7F)));
    return _mm_movemask_epi8(_mm_or_si128(controls, _mm_or_si128(quotes, others)));
}
#endif

// Index of the first byte at or after `from` that needs an escape, or `size`.
size_t FindEscape(const char* data, size_t from, size_t size) {
    size_t i = from;
#if defined(__SSE2__)
    for (; i + 16 <= size; i += 16) {
        if (const int mask = EscapeMask16(data + i); mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
    }
#endif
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

// Names, keys and short texts are most of the strings of a document, and for them the setup
// of the run search costs more than it saves: they go byte by byte into room claimed once.
constexpr size_t kShortString = 32;

// The bits of an entry of `open`.
constexpr unsigned char kArray = 0;
constexpr unsigned char kObject = 1;
constexpr unsigned char kKind = 1;
constexpr unsigned char kNoItemYet = 2;

bool InnermostIs(const std::vector<unsigned char>& open, unsigned char kind) {
    return !open.empty() && (open.back() & kKind) == kind;
}

}  // namespace

JsonWriter::JsonWriter(bool indent) : indent(indent), cursor(text.data()), end(cursor) {}

JsonWriter::JsonWriter(bool indent, Json::Sink sink) : sink(std::move(sink)), indent(indent) {
    if (this->sink) text.resize(kPieceBytes);
    cursor = text.data();
    end = cursor + text.size();
}

void JsonWriter::BeginObject() {
    BeforeValue();
    Put('{');
    open.push_back(kObject | kNoItemYet);
}

void JsonWriter::EndObject() { Close(kObject, '}'); }

void JsonWriter::BeginArray() {
    BeforeValue();
    Put('[');
    open.push_back(kArray | kNoItemYet);
}

void JsonWriter::EndArray() { Close(kArray, ']'); }

// The colon and the blank of the indented form are part of the text: a compact writer leaves
// the blank off.
JsonWriter::EncodedKey::EncodedKey(std::string_view key) {
    JsonWriter writer(/*indent=*/false);
    writer.String(key);
    text = writer.Take() + ": ";
}

void JsonWriter::Key(std::string_view key) {
    BeginKey();
    WriteString(key);
    EndKey();
}

void JsonWriter::Key(const EncodedKey& key) {
    BeginKey();
    Append(key.text.data(), key.text.size() - (indent ? 0 : 1));
    afterKey = true;
}

void JsonWriter::BeginKey() {
    if (!InnermostIs(open, kObject)) throw std::logic_error("JsonWriter: Key without an object open");
    StartItem();
}

void JsonWriter::EndKey() {
    char* to = Claim(2);
    *to++ = ':';
    if (indent) *to++ = ' ';
    Commit(to);
    afterKey = true;
}

void JsonWriter::String(std::string_view value) {
    BeforeValue();
    WriteString(value);
}

void JsonWriter::Null() {
    BeforeValue();
    Append(std::string_view("null"));
}

void JsonWriter::Bool(bool flag) {
    BeforeValue();
    Append(flag ? std::string_view("true") : std::string_view("false"));
}

void JsonWriter::Integer(long long number) {
    BeforeValue();
    char buffer[kNumberBufferSize];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    Append(buffer, static_cast<size_t>(result.ptr - buffer));
}

// The "%f" text with trailing zeros and then a bare point dropped; texts without a point
// (infinities, NaN) stay as they are.
void JsonWriter::Double(double number) {
    BeforeValue();
    char buffer[kNumberBufferSize];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed, kDoubleDecimals);
    std::string_view written(buffer, static_cast<size_t>(result.ptr - buffer));
    if (written.find('.') != std::string_view::npos) {
        written.remove_suffix(written.size() - 1 - written.find_last_not_of('0'));
        if (written.back() == '.') written.remove_suffix(1);
    }
    Append(written);
}

void JsonWriter::Nothing() { BeforeValue(); }

// Containers are walked with an explicit stack of open levels, so the cost is linear in the
// output whatever the nesting depth.
void JsonWriter::Value(const JToken& root) {
    struct Level {
        bool isObject;
        JArray::Vector::const_iterator element;
        JArray::Vector::const_iterator elementsEnd;
        JObject::Map::const_iterator member;
        JObject::Map::const_iterator membersEnd;

        bool Done() const { return isObject ? member == membersEnd : element == elementsEnd; }
    };
    std::vector<Level> levels;
    auto write = [this, &levels](const JToken& value) {
        std::visit(
            [this, &levels](const auto& alternative) {
                using T = std::decay_t<decltype(alternative)>;
                if constexpr (std::is_same_v<T, std::monostate>) {
                    Nothing();
                } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
                    Null();
                } else if constexpr (std::is_same_v<T, bool>) {
                    Bool(alternative);
                } else if constexpr (std::is_same_v<T, long long>) {
                    Integer(alternative);
                } else if constexpr (std::is_same_v<T, double>) {
                    Double(alternative);
                } else if constexpr (std::is_same_v<T, std::string>) {
                    String(alternative);
                } else if constexpr (std::is_same_v<T, JArray>) {
                    BeginArray();
                    levels.push_back({/*isObject=*/false, alternative.begin(), alternative.end(), {}, {}});
                } else {
                    BeginObject();
                    levels.push_back({/*isObject=*/true, {}, {}, alternative.begin(), alternative.end()});
                }
            },
            value);
    };
    write(root);
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.Done()) {
            const bool isObject = level.isObject;
            levels.pop_back();
            isObject ? EndObject() : EndArray();
            continue;
        }
        const JToken* value;
        if (level.isObject) {
            Key(level.member->first);
            value = &level.member->second;
            ++level.member;
        } else {
            value = &*level.element;
            ++level.element;
        }
        write(*value);  // may open a level: `level` is not used after this
    }
}

std::string JsonWriter::Take() {
    if (sink) throw std::logic_error("JsonWriter: Take on a writer with a sink");
    text.resize(Used());
    std::string taken = std::move(text);
    text.clear();
    cursor = text.data();
    end = cursor;
    return taken;
}

void JsonWriter::Finish() {
    if (!sink) throw std::logic_error("JsonWriter: Finish on a writer without a sink");
    if (!open.empty()) throw std::logic_error("JsonWriter: Finish with containers open");
    HandOver();
}

void JsonWriter::HandOver() {
    if (Used() != 0) sink(std::string_view(text.data(), Used()));
    cursor = text.data();
}

// The separator that a value needs where it stands: none after a key or at the top.
void JsonWriter::BeforeValue() {
    if (afterKey) {
        afterKey = false;
        return;
    }
    if (!open.empty()) StartItem();
}

// A comma before every item of a container but its first, then the item's line.
void JsonWriter::StartItem() {
    if ((open.back() & kNoItemYet) != 0) {
        open.back() &= ~kNoItemYet;
    } else {
        Put(',');
    }
    NewLine();
}

void JsonWriter::Close(unsigned char kind, char bracket) {
    if (!InnermostIs(open, kind)) {
        throw std::logic_error(kind == kObject ? "JsonWriter: EndObject without an object open"
                                               : "JsonWriter: EndArray without an array open");
    }
    open.pop_back();
    NewLine();
    Put(bracket);
}

// In the indented form: a line feed and one tab per open level. Lines of the usual depths,
// with room left in the buffer, take a copy of fixed size of which only the part needed is kept.
void JsonWriter::NewLine() {
    if (!indent) return;
    if (open.size() <= kLineStartTabs && static_cast<size_t>(end - cursor) >= kLineStart.size()) {
        std::memcpy(cursor, kLineStart.data(), kLineStart.size());
        cursor += 1 + open.size();
        return;
    }
    WriteLineStart();
}

void JsonWriter::WriteLineStart() {
    size_t tabs = std::min(open.size(), kLineStartTabs);
    Append(kLineStart.data(), 1 + tabs);
    for (size_t left = open.size() - tabs; left != 0; left -= tabs) {
        tabs = std::min(left, kLineStartTabs);
        Append(kLineStart.data() + 1, tabs);
    }
}

void JsonWriter::Append(const char* data, size_t length) {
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

void JsonWriter::Put(char ch) {
    if (cursor == end) MakeRoom(1);
    *cursor++ = ch;
}

// Room for `length` bytes (at most a piece) written straight through the pointer returned;
// Commit then takes the end of what was written.
char* JsonWriter::Claim(size_t length) {
    if (static_cast<size_t>(end - cursor) < length) MakeRoom(length);
    return cursor;
}

// Room for at least `length` more bytes (or, with a sink, an empty piece).
void JsonWriter::MakeRoom(size_t length) {
    if (sink) {
        HandOver();
        return;
    }
    // Capacity doubles, which keeps the copying linear overall, but only the part about to be
    // written is filled: capacity that is never used is never touched, and fresh memory is
    // what large documents spend most on.
    const size_t used = Used();
    const size_t size = used + std::max(length, kExtension);
    if (size > text.capacity()) text.reserve(std::max(size, 2 * text.capacity()));
    text.resize(size);
    cursor = text.data() + used;
    end = text.data() + text.size();
}

void JsonWriter::WriteEscape(unsigned char byte) {
    char escape[kLongestEscape];
    Append(escape, static_cast<size_t>(PutEscape(escape, byte) - escape));
}

void JsonWriter::WriteShortString(std::string_view value) {
    char* to = Claim(2 + kLongestEscape * value.size());
    *to++ = '"';
    const char* data = value.data();
    size_t i = 0;
    // Eight bytes at a time while none needs an escape; the room claimed covers each word.
    for (uint64_t word; i + sizeof word <= value.size(); i += sizeof word, to += sizeof word) {
        std::memcpy(&word, data + i, sizeof word);
        if (AnyNeedsEscape(word)) break;
        std::memcpy(to, &word, sizeof word);
    }
    for (; i < value.size(); ++i) {
        const auto byte = static_cast<uint8_t>(data[i]);
        if (kEscapes[byte] == 0) {
            *to++ = data[i];
        } else {
            to = PutEscape(to, byte);
        }
    }
    *to++ = '"';
    Commit(to);
}

// Runs without escapes are copied whole.
void JsonWriter::WriteString(std::string_view value) {
    if (value.size() <= kShortString) {
        WriteShortString(value);
        return;
    }
    const char* data = value.data();
    const size_t size = value.size();
    Put('"');
    for (size_t runStart = 0;;) {
        const size_t escapeAt = FindEscape(data, runStart, size);
        Append(data + runStart, escapeAt - runStart);
        if (escapeAt == size) break;
        WriteEscape(static_cast<uint8_t>(data[escapeAt]));
        runStart = escapeAt + 1;
    }
    Put('"');
}

std::string Json::Encode(const JToken& value, bool indent) {
    JsonWriter writer(indent);
    writer.Value(value);
    return writer.Take();
}

void Json::EncodeTo(const JToken& value, bool indent, const Sink& sink) {
    JsonWriter writer(indent, sink);
    writer.Value(value);
    writer.Finish();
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
