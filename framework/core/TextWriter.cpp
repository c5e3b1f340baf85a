/*
 * Turns values into bytes for WriteData. Integers are formatted in a stack array and pointers in a
 * string; WriteText then passes the bytes on unchanged, while WriteLineText first joins them with
 * newline. That member is read at each call, so a change applies from the next WriteLine on.
 */
#include "framework/core/TextWriter.hpp"

#include <array>
#include <charconv>
#include <cstring>

#include "framework/core/HttpUtils.hpp"

namespace Velmor::Framework::TextStreams {

namespace {

constexpr std::string_view kDefaultNewline = "\r\n";
// Room for the 20 digits of 2^64-1 or the sign and 19 digits of -2^63.
constexpr size_t kMaxIntegerDigits = 20;
constexpr size_t kPointerNibbles = 16;

// The view points into the caller's array, which must outlive it. The result needs no error check
// because 20 characters hold every 64-bit value.
template <typename Integer>
std::string_view FormatInteger(std::array<char, kMaxIntegerDigits>& digits, Integer n) {
    auto result = std::to_chars(digits.data(), digits.data() + digits.size(), n);
    return {digits.data(), static_cast<size_t>(result.ptr - digits.data())};
}

std::string FormatPointer(const void* p) {
    auto value = reinterpret_cast<uintptr_t>(p);
    std::string text = "0x";
    // Testing before the decrement lets the unsigned index stop after 0; the shifts run from 60
    // down to 0, so leading zeros are kept.
    for (size_t i = kPointerNibbles; i-- > 0;) {
        text.push_back(Http::HttpUtils::NibbleToHex(static_cast<uint8_t>(value >> (i * 4))));
    }
    return text;
}

}  // namespace

TextWriter::TextWriter() : newline(kDefaultNewline) {}

TextWriter::~TextWriter() = default;

void TextWriter::WriteText(std::string_view text) { WriteData(text.data(), text.size()); }

void TextWriter::WriteLineText(std::string_view text) {
    std::string line;
    // Reserving the full length first means the two appends need no further allocation.
    line.reserve(text.size() + newline.size());
    line.append(text).append(newline);
    WriteData(line.data(), line.size());
}

void TextWriter::Write(int64_t n) {
    std::array<char, kMaxIntegerDigits> digits;
    WriteText(FormatInteger(digits, n));
}

void TextWriter::Write(uint64_t n) {
    std::array<char, kMaxIntegerDigits> digits;
    WriteText(FormatInteger(digits, n));
}

void TextWriter::Write(const void* p) { WriteText(FormatPointer(p)); }
void TextWriter::Write(const char* text) { WriteText(text); }
void TextWriter::Write(char ch) { WriteData(&ch, 1); }
void TextWriter::Write(double x) { WriteText(std::to_string(x)); }
void TextWriter::Write(std::string text) { WriteText(text); }

void TextWriter::WriteLine() { WriteText(newline); }

void TextWriter::WriteLine(int64_t n) {
    std::array<char, kMaxIntegerDigits> digits;
    WriteLineText(FormatInteger(digits, n));
}

void TextWriter::WriteLine(uint64_t n) {
    std::array<char, kMaxIntegerDigits> digits;
    WriteLineText(FormatInteger(digits, n));
}

void TextWriter::WriteLine(const void* p) { WriteLineText(FormatPointer(p)); }
void TextWriter::WriteLine(const char* text) { WriteLineText(text); }
void TextWriter::WriteLine(char ch) { WriteLineText(std::string_view(&ch, 1)); }
void TextWriter::WriteLine(double x) { WriteLineText(std::to_string(x)); }

void TextWriter::WriteLine(std::string text) {
    // The parameter is this call's own string, so the line end goes straight onto it without
    // building a second one.
    text.append(newline);
    WriteText(text);
}

}  // namespace Velmor::Framework::TextStreams
