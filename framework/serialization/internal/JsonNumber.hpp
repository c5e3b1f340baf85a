#pragma once

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "framework/core/internal/Ascii.hpp"
#include "framework/serialization/JsonValue.hpp"

namespace Velmor::Framework::Serialization::Json::internal {

// Whether std::from_chars reads `text` exactly as strtod does: strtod also takes leading white
// space, a "+", hexadecimal and the words inf and nan, which from_chars does not, so only text
// that starts with a digit or a point, after an optional "-", qualifies, and not when a
// hexadecimal prefix follows.
inline bool StartsPlainNumber(std::string_view text) {
    size_t first = !text.empty() && text[0] == '-' ? 1 : 0;
    if (first == text.size()) return false;
    const char ch = text[first];
    if (ch == '.') return true;
    if (!Framework::internal::IsDecimalDigit(ch)) return false;
    return !(ch == '0' && first + 1 < text.size() && (text[first + 1] == 'x' || text[first + 1] == 'X'));
}

// Where the decimal exponent that may start at `at` ends: after "e" or "E", an optional sign and
// at least one digit; `at` itself when no exponent starts there.
inline size_t ExponentEnd(std::string_view text, size_t at) {
    using Framework::internal::IsDecimalDigit;
    if (at >= text.size() || (text[at] != 'e' && text[at] != 'E')) return at;
    size_t next = at + 1;
    if (next < text.size() && (text[next] == '+' || text[next] == '-')) ++next;
    if (next == text.size() || !IsDecimalDigit(text[next])) return at;
    while (next < text.size() && IsDecimalDigit(text[next])) ++next;
    return next;
}

// The longest prefix of `text` that strtod reads. A value too small for a double gives the
// nearest one (a subnormal, or zero with its sign); only a value too large for any double
// throws std::out_of_range, and text with no number in front std::invalid_argument, both with
// the message of std::stod.
inline double ReadDoublePrefix(const std::string& text) {
    char* end = nullptr;
    const int savedErrno = errno;
    errno = 0;
    const double real = std::strtod(text.c_str(), &end);
    const bool overflow = errno == ERANGE && std::isinf(real);
    errno = savedErrno;
    if (end == text.c_str()) throw std::invalid_argument("stod");
    if (overflow) throw std::out_of_range("stod");
    return real;
}

// The common double: text of nothing but an optional "-" and digits with one point among or
// after them, 15 digits at most. Its digits as an integer are exact in a double, and so is the
// power of ten to divide them by; that one division rounds as strtod rounds. False, with
// `value` untouched, for any other text.
inline bool ReadShortDecimal(std::string_view text, double& value) {
    constexpr size_t kExactDigits = 15;
    static constexpr double kPowersOfTen[kExactDigits + 1] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                              1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const bool negative = !text.empty() && text[0] == '-';
    const size_t first = negative ? 1 : 0;
    if (text.size() - first > kExactDigits + 1) return false;
    uint64_t digits = 0;
    size_t digitCount = 0;
    size_t point = std::string_view::npos;
    for (size_t i = first; i < text.size(); ++i) {
        const unsigned digit = static_cast<unsigned char>(text[i]) - unsigned{'0'};
        if (digit <= 9) {
            digits = digits * 10 + digit;
            ++digitCount;
        } else if (text[i] == '.' && point == std::string_view::npos) {
            point = i;
        } else {
            return false;
        }
    }
    if (digitCount == 0 || point == std::string_view::npos) return false;
    const double real = static_cast<double>(digits) / kPowersOfTen[text.size() - point - 1];
    value = negative ? -real : real;
    return true;
}

// A number written with a point: its longest valid prefix as strtod reads it.
inline double ConvertReal(std::string_view text) {
    double real = 0;
    if (ReadShortDecimal(text, real)) return real;
    if (StartsPlainNumber(text) && std::from_chars(text.data(), text.data() + text.size(), real).ec == std::errc())
        return real;
    // from_chars declines the forms it does not know and gives no value out of its range.
    return ReadDoublePrefix(std::string(text));
}

// The common integer: text of nothing but an optional "-" and at most 18 digits, which no
// long long overflows. False, with `value` untouched, for any other text.
inline bool ReadShortInteger(std::string_view text, long long& value) {
    constexpr size_t kSafeDigits = 18;
    const bool negative = !text.empty() && text[0] == '-';
    const size_t digits = text.size() - (negative ? 1 : 0);
    if (digits == 0 || digits > kSafeDigits) return false;
    long long magnitude = 0;
    for (size_t i = negative ? 1 : 0; i < text.size(); ++i) {
        const unsigned digit = static_cast<unsigned char>(text[i]) - unsigned{'0'};
        if (digit > 9) return false;
        magnitude = magnitude * 10 + digit;
    }
    value = negative ? -magnitude : magnitude;
    return true;
}

// A number written without a point. Its front is read as strtoll reads it in base 10 (white
// space, one sign, digits up to the first other byte); an exponent right after the digits makes
// it a double, and so does a value beyond long long, which gives the nearest double.
inline JToken ConvertWithoutPoint(std::string_view text) {
    using Framework::internal::IsCSpace;
    using Framework::internal::IsDecimalDigit;
    const char* const first = text.data();
    long long integer = 0;
    if (ReadShortInteger(text, integer)) return integer;
    const auto [stop, error] = std::from_chars(first, first + text.size(), integer);
    if (error == std::errc() &&
        ExponentEnd(text, static_cast<size_t>(stop - first)) == static_cast<size_t>(stop - first))
        return integer;

    size_t start = 0;
    while (start < text.size() && IsCSpace(text[start])) ++start;
    const bool negative = start < text.size() && text[start] == '-';
    if (start < text.size() && (text[start] == '-' || text[start] == '+')) ++start;
    size_t digitsEnd = start;
    while (digitsEnd < text.size() && IsDecimalDigit(text[digitsEnd])) ++digitsEnd;
    if (digitsEnd == start) throw std::invalid_argument("stoll");
    const size_t end = ExponentEnd(text, digitsEnd);
    // The number without a "+", but with its "-", which stands right before the digits.
    const size_t numberStart = negative ? start - 1 : start;
    const std::string_view number = text.substr(numberStart, end - numberStart);
    if (end == digitsEnd && std::from_chars(number.data(), number.data() + number.size(), integer).ec == std::errc())
        return integer;
    return ConvertReal(number);
}

// A number of JSON text, by the longest valid prefix of its text, the rest ignored: a double
// when the text holds a "." (`hasPoint`, which the caller has seen while cutting it out) or
// the number has an exponent; an integer when it fits long long and the nearest double when
// not. Text with no number in front throws std::invalid_argument ("stoll", or "stod" with a
// point), a value beyond the range of double std::out_of_range ("stod").
inline JToken ConvertNumber(std::string_view text, bool hasPoint) {
    if (hasPoint) return ConvertReal(text);
    return ConvertWithoutPoint(text);
}

}  // namespace Velmor::Framework::Serialization::Json::internal
