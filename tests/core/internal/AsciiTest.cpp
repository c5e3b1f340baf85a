/*
 * Compares the ASCII helpers with the C library for every byte value, then checks hex digits and
 * case-blind comparison against tables. The comparisons are run in both directions, so that
 * equality is shown to be symmetric and the ordering one-sided.
 */
#include "framework/core/internal/Ascii.hpp"

#include <cctype>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace Ascii = Velmor::Framework::internal;

// Usable in constant expressions, so the hot paths that call them pay no call.
static_assert(Ascii::ToAsciiLower('Q') == 'q' && Ascii::EqualsIgnoringAsciiCase("Host", "hOST"));

// The C library in the "C" locale, which a test program runs in, is the reference for every
// byte: no byte from 0x80 up may count as a letter, digit or space, and case maps only A-Z.
TEST(AsciiTest, ClassesAndCaseMatchTheCLocaleForEveryByte) {
    // The counter is an int because a uint8_t could never reach 256. The C functions take the
    // non-negative value, as a negative char would be undefined for them, while the helpers must
    // cope with a char that may be negative.
    for (int value = 0; value < 256; ++value) {
        const char ch = static_cast<char>(value);
        EXPECT_EQ(Ascii::IsAsciiUpper(ch), std::isupper(value) != 0) << value;
        EXPECT_EQ(Ascii::IsAsciiLower(ch), std::islower(value) != 0) << value;
        EXPECT_EQ(Ascii::IsAsciiLetter(ch), std::isalpha(value) != 0) << value;
        EXPECT_EQ(Ascii::IsDecimalDigit(ch), std::isdigit(value) != 0) << value;
        EXPECT_EQ(Ascii::IsHexDigit(ch), std::isxdigit(value) != 0) << value;
        EXPECT_EQ(Ascii::IsCSpace(ch), std::isspace(value) != 0) << value;
        EXPECT_EQ(Ascii::ToAsciiLower(ch), static_cast<char>(std::tolower(value))) << value;
        EXPECT_EQ(Ascii::ToAsciiUpper(ch), static_cast<char>(std::toupper(value))) << value;
    }
}

TEST(AsciiTest, HexDigitsRoundTripAndOtherBytesReadAsZero) {
    // The loop below indexes both tables up to 15, so a wrong size has to end the test here.
    ASSERT_EQ(Ascii::kLowerHexDigits.size(), 16u);
    ASSERT_EQ(Ascii::kUpperHexDigits.size(), 16u);
    for (uint8_t value = 0; value < 16; ++value) {
        EXPECT_EQ(Ascii::HexDigitValue(Ascii::kLowerHexDigits[value]), value);
        EXPECT_EQ(Ascii::HexDigitValue(Ascii::kUpperHexDigits[value]), value);
        EXPECT_EQ(Ascii::ToAsciiUpper(Ascii::kLowerHexDigits[value]), Ascii::kUpperHexDigits[value]);
    }
    // These are mostly the direct neighbours of the digit ranges: '/' and ':' around 0-9, '@' and
    // 'G' around A-F, '`' and 'g' around a-f. Since '0' also yields 0, the result alone cannot
    // tell a digit from another byte.
    for (char other : {'g', 'G', '/', ':', '@', '`', ' ', '\0', '\xFF'}) {
        EXPECT_EQ(Ascii::HexDigitValue(other), 0) << static_cast<int>(other);
    }
}

TEST(AsciiTest, ComparisonsIgnoringCase) {
    struct Case {
        const char* name;
        std::string a, b;
        bool equal;
        bool less;
    };
    // Letters are folded to lower case before they are ordered: '[' (0x5B) comes before 'Z'
    // because that counts as 'z' (0x7A). '[' and '{' differ by 0x20 just as letter cases do, yet
    // must stay distinct. The length passed with the embedded zero keeps the string from ending
    // there.
    const Case cases[] = {
        {"letter case ignored", "Content-Type", "content-TYPE", true, false},
        {"both empty", "", "", true, false},
        {"empty before anything", "", "a", false, true},
        {"prefix before the longer text", "Accept", "accept-language", false, true},
        {"longer never before its prefix", "Accept-Language", "accept", false, false},
        {"lower-cased Z after bracket", "[", "Z", false, true},
        {"brackets differ by the case bit", "[", "{", false, true},
        {"at and backtick differ", "@", "`", false, true},
        {"high bytes compare unsigned", "z", "\xC3\xA9", false, true},
        {"high bytes are not folded", "\xC3\x89", "\xC3\xA9", false, true},
        {"embedded zero byte counts", std::string("a\0b", 3), std::string("A\0B", 3), true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Ascii::EqualsIgnoringAsciiCase(c.a, c.b), c.equal) << c.name;
        EXPECT_EQ(Ascii::EqualsIgnoringAsciiCase(c.b, c.a), c.equal) << c.name << " (swapped)";
        EXPECT_EQ(Ascii::LessIgnoringAsciiCase(c.a, c.b), c.less) << c.name;
        // Of two unequal texts exactly one is less, and of two equal ones neither, which sorted
        // containers need from a comparison.
        EXPECT_EQ(Ascii::LessIgnoringAsciiCase(c.b, c.a), !c.less && !c.equal) << c.name << " (swapped)";
    }
}

}  // namespace
