#pragma once

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <system_error>

#include "framework/serialization/JsonValue.hpp"

namespace Velmor::Framework::Serialization::Json::internal {

// Whether std::from_chars reads `text` exactly as strtod and strtoll do: they also take
// leading white space, a "+", hexadecimal and the words inf and nan, which from_chars does
// not, so only text that starts with a digit or a point, after an optional "-", qualifies,
// and not when a hexadecimal prefix follows.
inline bool StartsPlainNumber(std::string_view text) {
    size_t first = !text.empty() && text[0] == '-' ? 1 : 0;
    if (first == text.size()) return false;
    const char ch = text[first];
    if (ch == '.') return true;
    if (ch < '0' || ch > '9') return false;
    return !(ch == '0' && first + 1 < text.size() && (text[first + 1] == 'x' || text[first + 1] == 'X'));
}

// A number of JSON text: converted as std::stod converts it when the text holds a "."
// (`hasPoint`, which the caller has seen while cutting it out), else as std::stoll in base
// 10, so the longest valid prefix counts and the rest is ignored. The std::invalid_argument
// and std::out_of_range of those conversions pass through unchanged.
inline JToken ConvertNumber(std::string_view text, bool hasPoint) {
    const char* first = text.data();
    const char* last = first + text.size();
    const bool plain = StartsPlainNumber(text);
    if (!hasPoint) {
        long long integer = 0;
        if (plain && std::from_chars(first, last, integer).ec == std::errc()) return integer;
        // Whatever from_chars declines, the standard conversion decides, messages included.
        return std::stoll(std::string(text), nullptr, 10);
    }
    double real = 0;
    // strtod reports a subnormal result as out of range, and from_chars does not.
    if (plain && std::from_chars(first, last, real).ec == std::errc() && (real == 0 || std::isnormal(real)))
        return real;
    return std::stod(std::string(text));
}

}  // namespace Velmor::Framework::Serialization::Json::internal
