/*
 * Converts fixed-width numbers to and from bytes in either byte order, and parses numbers from
 * text strictly. Four templates do all the byte work on unsigned types by shifting, so the result
 * does not depend on the machine's own byte order or on alignment. Signed and floating-point forms
 * go through the unsigned type of the same width. Integer parsing splits into a sign step in the
 * public methods and a shared digit loop that works on 64-bit magnitudes, while floating-point
 * text goes to strtod with checks around it. No state is kept between calls.
 */
#include "framework/core/BitConverter.hpp"

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "framework/core/internal/Ascii.hpp"

namespace Velmor::Framework::Serialization {

namespace {

// Each step moves the value up eight bits and puts the next byte below it, so the first byte ends
// up on top: 12 34 reads as 0x1234.
template <typename Unsigned>
Unsigned LoadBE(const uint8_t* bytes) {
    Unsigned value = 0;
    // Types narrower than int are widened by the shift; the cast cuts the result back to the width
    // of Unsigned.
    for (size_t i = 0; i < sizeof(Unsigned); ++i) value = static_cast<Unsigned>(value << 8 | bytes[i]);
    return value;
}

template <typename Unsigned>
Unsigned LoadLE(const uint8_t* bytes) {
    Unsigned value = 0;
    // The decrement sits in the condition because an unsigned index can never fall below zero; the
    // body sees sizeof - 1 down to 0.
    for (size_t i = sizeof(Unsigned); i-- > 0;) value = static_cast<Unsigned>(value << 8 | bytes[i]);
    return value;
}

template <typename Unsigned>
void StoreBE(uint8_t* bytes, Unsigned value) {
    // Fills from the last byte backwards, as the low eight bits belong at the end: 0x1234 stores
    // 34 at index 1, then 12 at index 0.
    for (size_t i = sizeof(Unsigned); i-- > 0; value = static_cast<Unsigned>(value >> 8)) {
        bytes[i] = static_cast<uint8_t>(value);
    }
}

template <typename Unsigned>
void StoreLE(uint8_t* bytes, Unsigned value) {
    for (size_t i = 0; i < sizeof(Unsigned); ++i, value = static_cast<Unsigned>(value >> 8)) {
        bytes[i] = static_cast<uint8_t>(value);
    }
}

// The C library's number conversions would skip these blanks silently; here they refuse.
using Framework::internal::IsCSpace;

// Letters of either case count from 10, so "f" and "F" give 15. Any other character gives the
// largest int, which fails the caller's test against every radix; a negative marker would pass it.
constexpr int DigitValue(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'z') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'Z') return ch - 'A' + 10;
    return std::numeric_limits<int>::max();
}

constexpr bool HasHexPrefix(std::string_view text) {
    return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// Reads `text` (no sign) as the digits of one number in `radix`, prefix rules included.
// False when there are no digits, any other character, or more than 64 bits of value.
bool ParseMagnitude(std::string_view text, int radix, uint64_t& magnitude) {
    // Radix 1, negative ones and those above 36 have no digit set here; 0 means the prefix
    // decides.
    if (radix != 0 && (radix < 2 || radix > 36)) return false;
    // Tested before the octal rule, since "0x1F" also begins with "0". In radix 36 the "x" stays
    // an ordinary digit worth 33.
    if ((radix == 0 || radix == 16) && HasHexPrefix(text)) {
        radix = 16;
        text.remove_prefix(2);
    } else if (radix == 0) {
        // The leading zero is left in the text as a harmless digit, so a lone "0" still parses as
        // zero. "010" gives 8, and "08" fails because 8 is no octal digit.
        radix = !text.empty() && text.front() == '0' ? 8 : 10;
    }
    // Comes after the prefix is removed, so that a bare "0x" is refused too.
    if (text.empty()) return false;

    const auto base = static_cast<uint64_t>(radix);
    uint64_t value = 0;
    for (const char ch : text) {
        const int digit = DigitValue(ch);
        if (digit >= radix) return false;
        // Tests for overflow before multiplying, as unsigned arithmetic would wrap unnoticed. In
        // decimal, 1844674407370955161 may still take a 5, which gives exactly the 64-bit maximum;
        // with a 6 the bound drops to 1844674407370955160 and the text is refused.
        if (value > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(digit)) / base) return false;
        value = value * base + static_cast<uint64_t>(digit);
    }
    // Written only once every digit has passed, which keeps the caller's output untouched on
    // failure.
    magnitude = value;
    return true;
}

}  // namespace

double BitConverter::ToDoubleBits(uint64_t bits) { return std::bit_cast<double>(bits); }
uint64_t BitConverter::ToUintBits(double value) { return std::bit_cast<uint64_t>(value); }
float BitConverter::ToFloatBits(uint32_t bits) { return std::bit_cast<float>(bits); }
uint32_t BitConverter::ToUint32Bits(float value) { return std::bit_cast<uint32_t>(value); }

uint16_t BitConverter::ToUint16BE(const uint8_t& first) { return LoadBE<uint16_t>(&first); }
uint16_t BitConverter::ToUint16LE(const uint8_t& first) { return LoadLE<uint16_t>(&first); }
uint32_t BitConverter::ToUint32BE(const uint8_t& first) { return LoadBE<uint32_t>(&first); }
uint32_t BitConverter::ToUint32LE(const uint8_t& first) { return LoadLE<uint32_t>(&first); }
uint64_t BitConverter::ToUint64BE(const uint8_t& first) { return LoadBE<uint64_t>(&first); }
uint64_t BitConverter::ToUint64LE(const uint8_t& first) { return LoadLE<uint64_t>(&first); }
// The signed readers reinterpret the unsigned pattern as two's complement: FF FE reads as 0xFFFE
// and becomes -2.
int16_t BitConverter::ToSint16BE(const uint8_t& first) { return static_cast<int16_t>(ToUint16BE(first)); }
int16_t BitConverter::ToSint16LE(const uint8_t& first) { return static_cast<int16_t>(ToUint16LE(first)); }
int32_t BitConverter::ToSint32BE(const uint8_t& first) { return static_cast<int32_t>(ToUint32BE(first)); }
int32_t BitConverter::ToSint32LE(const uint8_t& first) { return static_cast<int32_t>(ToUint32LE(first)); }
int64_t BitConverter::ToSint64BE(const uint8_t& first) { return static_cast<int64_t>(ToUint64BE(first)); }
int64_t BitConverter::ToSint64LE(const uint8_t& first) { return static_cast<int64_t>(ToUint64LE(first)); }
float BitConverter::ToFloatBE(const uint8_t& first) { return ToFloatBits(ToUint32BE(first)); }
float BitConverter::ToFloatLE(const uint8_t& first) { return ToFloatBits(ToUint32LE(first)); }
double BitConverter::ToDoubleBE(const uint8_t& first) { return ToDoubleBits(ToUint64BE(first)); }
double BitConverter::ToDoubleLE(const uint8_t& first) { return ToDoubleBits(ToUint64LE(first)); }

void BitConverter::FromUint16BE(uint8_t& first, uint16_t value) { StoreBE(&first, value); }
void BitConverter::FromUint16LE(uint8_t& first, uint16_t value) { StoreLE(&first, value); }
void BitConverter::FromUint32BE(uint8_t& first, uint32_t value) { StoreBE(&first, value); }
void BitConverter::FromUint32LE(uint8_t& first, uint32_t value) { StoreLE(&first, value); }
void BitConverter::FromUint64BE(uint8_t& first, uint64_t value) { StoreBE(&first, value); }
void BitConverter::FromUint64LE(uint8_t& first, uint64_t value) { StoreLE(&first, value); }
void BitConverter::FromSint16BE(uint8_t& first, int16_t value) { StoreBE(&first, static_cast<uint16_t>(value)); }
void BitConverter::FromSint16LE(uint8_t& first, int16_t value) { StoreLE(&first, static_cast<uint16_t>(value)); }
void BitConverter::FromSint32BE(uint8_t& first, int32_t value) { StoreBE(&first, static_cast<uint32_t>(value)); }
void BitConverter::FromSint32LE(uint8_t& first, int32_t value) { StoreLE(&first, static_cast<uint32_t>(value)); }
void BitConverter::FromSint64BE(uint8_t& first, int64_t value) { StoreBE(&first, static_cast<uint64_t>(value)); }
void BitConverter::FromSint64LE(uint8_t& first, int64_t value) { StoreLE(&first, static_cast<uint64_t>(value)); }
void BitConverter::FromFloatBE(uint8_t& first, float value) { StoreBE(&first, ToUint32Bits(value)); }
void BitConverter::FromFloatLE(uint8_t& first, float value) { StoreLE(&first, ToUint32Bits(value)); }
void BitConverter::FromDoubleBE(uint8_t& first, double value) { StoreBE(&first, ToUintBits(value)); }
void BitConverter::FromDoubleLE(uint8_t& first, double value) { StoreLE(&first, ToUintBits(value)); }

// The three number fields go out big-endian at offsets 0, 4 and 6; the remaining eight bytes are
// single bytes and keep their order. ToUuid must use the same offsets.
void BitConverter::FromUuid(uint8_t& first, const Uuid& uuid) {
    uint8_t* bytes = &first;
    StoreBE(bytes, uuid.time_low);
    StoreBE(bytes + 4, uuid.time_mid);
    StoreBE(bytes + 6, uuid.time_hi_and_version);
    bytes[8] = uuid.clock_seq_hi_and_reserved;
    bytes[9] = uuid.clock_seq_low;
    std::memcpy(bytes + 10, uuid.node, sizeof uuid.node);
}

void BitConverter::ToUuid(const uint8_t& first, Uuid& out) {
    const uint8_t* bytes = &first;
    out.time_low = LoadBE<uint32_t>(bytes);
    out.time_mid = LoadBE<uint16_t>(bytes + 4);
    out.time_hi_and_version = LoadBE<uint16_t>(bytes + 6);
    out.clock_seq_hi_and_reserved = bytes[8];
    out.clock_seq_low = bytes[9];
    std::memcpy(out.node, bytes + 10, sizeof out.node);
}

Uuid BitConverter::ToUuid(const uint8_t& first) {
    Uuid uuid{};
    ToUuid(first, uuid);
    return uuid;
}

bool BitConverter::TryParseSigned(std::string_view text, int64_t& out, int radix) {
    if (text.empty() || IsCSpace(text.front())) return false;
    const bool negative = text.front() == '-';
    // Only one sign is removed; a second one reaches the digit loop and is refused there, as in
    // "+-5".
    if (negative || text.front() == '+') text.remove_prefix(1);

    uint64_t magnitude = 0;
    if (!ParseMagnitude(text, radix, magnitude)) return false;
    // The negative range reaches one further than the positive one.
    const auto limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
    if (magnitude > limit) return false;
    // Negates while still unsigned, because 2^63 has no positive int64_t: 0 - 2^63 wraps to 2^63,
    // whose pattern is the smallest int64_t.
    out = static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
    return true;
}

bool BitConverter::TryParseUnsigned(std::string_view text, uint64_t& out, int radix) {
    // No sign at all: the C library would wrap "-1" round to the largest value.
    if (text.empty() || IsCSpace(text.front()) || text.front() == '+' || text.front() == '-') return false;
    return ParseMagnitude(text, radix, out);
}

bool BitConverter::TryParseDouble(std::string_view text, double& out) {
    if (text.empty() || IsCSpace(text.front())) return false;

    // strtod needs a terminated text; numbers are short, so most never touch the heap.
    constexpr size_t kStackText = 64;
    char stackText[kStackText];
    std::string heapText;
    const char* start = stackText;
    // Strictly less, to leave room for the terminator: 63 characters fit, 64 go to the heap.
    if (text.size() < kStackText) {
        std::memcpy(stackText, text.data(), text.size());
        stackText[text.size()] = '\0';
    } else {
        heapText.assign(text);
        start = heapText.c_str();
    }

    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    const double value = std::strtod(start, &end);
    // A stop before the end (an embedded zero byte included) means text was left over.
    if (end == start || errno == ERANGE || end != start + text.size()) return false;
    out = value;
    return true;
}

}  // namespace Velmor::Framework::Serialization
