#pragma once

#include <cstdint>
#include <string_view>

namespace Velmor::Framework::internal {

// Byte-wise ASCII classes, letter case and hexadecimal digits, shared by every layer that reads
// or writes protocol text. Bytes from 0x80 up are never letters, digits or space, so UTF-8
// passes through unchanged. Inline and free of state: safe on hot paths and from any thread.

inline constexpr std::string_view kLowerHexDigits = "0123456789abcdef";
inline constexpr std::string_view kUpperHexDigits = "0123456789ABCDEF";

constexpr bool IsAsciiUpper(char ch) { return ch >= 'A' && ch <= 'Z'; }
constexpr bool IsAsciiLower(char ch) { return ch >= 'a' && ch <= 'z'; }
constexpr bool IsAsciiLetter(char ch) { return IsAsciiUpper(ch) || IsAsciiLower(ch); }
constexpr bool IsDecimalDigit(char ch) { return ch >= '0' && ch <= '9'; }
constexpr bool IsHexDigit(char ch) {
    return IsDecimalDigit(ch) || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}
// The bytes the C library's isspace takes in the "C" locale: space, tab, LF, VT, FF and CR.
constexpr bool IsCSpace(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

constexpr char ToAsciiLower(char ch) { return IsAsciiUpper(ch) ? static_cast<char>(ch - 'A' + 'a') : ch; }
constexpr char ToAsciiUpper(char ch) { return IsAsciiLower(ch) ? static_cast<char>(ch - 'a' + 'A') : ch; }

// The value 0..15 of a hexadecimal digit of either case; any other byte gives 0.
constexpr uint8_t HexDigitValue(char digit) {
    if (IsDecimalDigit(digit)) return static_cast<uint8_t>(digit - '0');
    if (digit >= 'a' && digit <= 'f') return static_cast<uint8_t>(digit - 'a' + 10);
    if (digit >= 'A' && digit <= 'F') return static_cast<uint8_t>(digit - 'A' + 10);
    return 0;
}

// True when both texts are equal with ASCII letter case ignored.
constexpr bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (ToAsciiLower(a[i]) != ToAsciiLower(b[i])) return false;
    }
    return true;
}

// Orders texts by their lower-cased bytes read as unsigned, a prefix before the longer text.
constexpr bool LessIgnoringAsciiCase(std::string_view a, std::string_view b) {
    const size_t common = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < common; ++i) {
        const auto x = static_cast<unsigned char>(ToAsciiLower(a[i]));
        const auto y = static_cast<unsigned char>(ToAsciiLower(b[i]));
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

}  // namespace Velmor::Framework::internal
