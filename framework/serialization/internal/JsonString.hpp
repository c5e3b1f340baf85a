#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace Velmor::Framework::Serialization::Json::internal {

// The white space between JSON values: tab, line feed, carriage return and space only.
inline bool IsWhiteSpace(char ch) { return ch == '\t' || ch == '\n' || ch == '\r' || ch == ' '; }

inline bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Four hexadecimal digits follow "\u".
inline constexpr size_t kHexDigits = 4;
// The escape of a low surrogate: backslash, "u" and four digits.
inline constexpr size_t kSecondEscape = 2 + kHexDigits;

// Appends what the escape "\" `letter` stands for, "\u" aside: \b, \f, \n, \r and \t their
// control bytes, a backslash before any other byte that byte.
inline void AppendSimpleEscape(char letter, std::string& value) {
    switch (letter) {
        case 'b': value.push_back('\b'); return;
        case 'f': value.push_back('\f'); return;
        case 'n': value.push_back('\n'); return;
        case 'r': value.push_back('\r'); return;
        case 't': value.push_back('\t'); return;
        default: value.push_back(letter); return;
    }
}

// Reads a quoted string from `position` up to the next unescaped quote, which is consumed,
// and leaves `position` after it; `value` is the content before `position` (nothing when
// reading starts just after the opening quote). The end of the text ends the string too, and
// a backslash as the last byte is dropped. `readUnicode(value)` handles a "\u" with
// `position` just after the "u"; readers differ in how strict they are there.
template <typename ReadUnicode>
std::string ReadQuotedString(std::string_view text, size_t& position, ReadUnicode&& readUnicode,
                             std::string value = {}) {
    while (position < text.size()) {
        const size_t stop = std::min(text.find_first_of("\"\\", position), text.size());
        value.append(text.substr(position, stop - position));
        position = stop;
        if (position == text.size() || text[position++] == '"') break;
        if (position == text.size()) break;
        const char letter = text[position++];
        if (letter == 'u') {
            readUnicode(value);
        } else {
            AppendSimpleEscape(letter, value);
        }
    }
    return value;
}

}  // namespace Velmor::Framework::Serialization::Json::internal
