#pragma once

#include <string>
#include <string_view>

namespace Velmor::Framework::Text {

// Conversions between UTF-8 (std::string), UTF-16 (std::u16string) and UTF-32 (std::u32string),
// grouped by the form they produce. Every conversion APPENDS to the destination and never fails:
// ill-formed input (stray or truncated sequences, lone surrogates, values above U+10FFFF) becomes
// U+FFFD. A byte-order mark is converted like any other character. Stateless and thread-safe.
class StringConverter {
public:
    class UTF8 {
    public:
        static void FromUTF16(std::string& destination, std::u16string_view source);
        static void FromUTF32(std::string& destination, std::u32string_view source);
    };

    class UTF16 {
    public:
        static void FromUTF8(std::u16string& destination, std::string_view source);
        static void FromUTF32(std::u16string& destination, std::u32string_view source);
    };

    class UTF32 {
    public:
        static void FromUTF8(std::u32string& destination, std::string_view source);
        static void FromUTF16(std::u32string& destination, std::u16string_view source);
    };
};

}  // namespace Velmor::Framework::Text
