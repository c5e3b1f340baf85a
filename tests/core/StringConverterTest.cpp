/*
 * Checks the conversions between UTF-8, UTF-16 and UTF-32, both for well-formed text and for
 * malformed input, which has to come out as U+FFFD without stopping the conversion. Small wrappers
 * give each conversion a fresh output, so a table row compares one input with one result. The last
 * two tests call the converters directly instead, because they are about a destination that
 * already holds text and about state carried from one call to the next.
 */
#include "framework/core/StringConverter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace {

using Velmor::Framework::Text::StringConverter;

constexpr char32_t R = 0xFFFD;

// Runs one conversion into an empty destination.
template <typename To, typename From>
To Converted(void (*convert)(To&, From), std::type_identity_t<From> source) {
    // The converters append, so the result is the conversion alone only because out starts empty.
    To out;
    convert(out, source);
    return out;
}

// From is deduced from the converter alone, since std::type_identity_t keeps the source argument
// out of deduction; the string then converts to whatever parameter type the converter takes.
std::u32string Utf8To32(const std::string& s) { return Converted(StringConverter::UTF32::FromUTF8, s); }
std::u16string Utf8To16(const std::string& s) { return Converted(StringConverter::UTF16::FromUTF8, s); }
std::u32string Utf16To32(const std::u16string& s) { return Converted(StringConverter::UTF32::FromUTF16, s); }
std::string Utf16To8(const std::u16string& s) { return Converted(StringConverter::UTF8::FromUTF16, s); }
std::string Utf32To8(const std::u32string& s) { return Converted(StringConverter::UTF8::FromUTF32, s); }
std::u16string Utf32To16(const std::u32string& s) { return Converted(StringConverter::UTF16::FromUTF32, s); }

TEST(StringConverterTest, DecodesUTF8) {
    struct Case {
        const char* name;
        // Some literals below are split because a hex escape takes in every hex digit after it:
        // the letter A right behind \xA9 would become part of the escape.
        std::string bytes;
        std::u32string expected;
    };
    // The counts of U+FFFD follow from one rule: a byte that cannot continue the open sequence is
    // swallowed with it, and decoding starts afresh behind it. In E0 80 80 the first 80 is too low
    // to follow E0, so E0 80 gives one and the last 80, now alone, gives another. In E2 82 C3 A9
    // the C3 is lost to the broken sequence, which leaves A9 as a lone continuation. A sequence
    // cut off by the end of the text gives one in all.
    const Case cases[] = {
        {"empty", "", U""},
        {"ascii with a zero byte", std::string("a\0b", 3), std::u32string(U"a\0b", 3)},
        {"two bytes then ascii",
         "\xC3\xA9"
         "A",
         U"\u00E9A"},
        {"three bytes", "\xE2\x82\xAC", U"\u20AC"},
        {"four bytes", "\xF0\x9F\x98\x80", U"\U0001F600"},
        {"largest scalar", "\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
        {"byte-order mark kept",
         "\xEF\xBB\xBF"
         "x",
         U"\uFEFFx"},
        {"breaking byte consumed", "\xC3\x41", {R}},
        {"lone continuation", "\x80", {R}},
        {"overlong nul", "\xC0\x80", {R, R}},
        {"overlong three bytes", "\xE0\x80\x80", {R, R}},
        {"smallest three bytes", "\xE0\xA0\x80", U"\u0800"},
        {"overlong four bytes", "\xF0\x80\x80\x80", {R, R, R}},
        {"encoded surrogate", "\xED\xA0\x80", {R, R}},
        {"last before surrogates", "\xED\x9F\xBF", U"\uD7FF"},
        {"above the range", "\xF4\x90\x80\x80", {R, R, R}},
        {"never valid bytes",
         "\xF5\xFF"
         "a",
         {R, R, U'a'}},
        {"truncated at the end", "\xE2\x82", {R}},
        {"truncated four bytes at the end", "a\xF0\x9F\x98", {U'a', R}},
        {"start byte breaking a sequence is consumed", "\xE2\x82\xC3\xA9", {R, R}},
    };
    for (const Case& c : cases) EXPECT_EQ(Utf8To32(c.bytes), c.expected) << c.name;
}

TEST(StringConverterTest, DecodesUTF16) {
    struct Case {
        const char* name;
        std::u16string units;
        std::u32string expected;
    };
    // Here a unit that breaks a pair is read again, unlike the breaking byte in UTF-8: D83D 0041
    // gives U+FFFD and then A, and in D83D D83D DE00 the second high surrogate still pairs with
    // the low one.
    const Case cases[] = {
        {"pair", {0xD83D, 0xDE00}, U"\U0001F600"},
        {"high then letter", {0xD83D, 0x0041}, {R, U'A'}},
        {"two highs then low", {0xD83D, 0xD83D, 0xDE00}, {R, U'\U0001F600'}},
        {"lone low", {0xDE00}, {R}},
        {"trailing high", {U'a', 0xD83D}, {U'a', R}},
        {"high then lone low pairs", {0xDBFF, 0xDFFF}, U"\U0010FFFF"},
        {"highest unit", {0xFFFF}, U"\uFFFF"},
    };
    for (const Case& c : cases) EXPECT_EQ(Utf16To32(c.units), c.expected) << c.name;
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, so the pair must become one four-byte sequence,
    // not two three-byte ones.
    EXPECT_EQ(Utf16To8({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80");
    EXPECT_EQ(Utf16To8({0xDE00, u'x'}), "\xEF\xBF\xBDx");
}

TEST(StringConverterTest, EncodesOutOfRangeUTF32AsReplacement) {
    // One past the largest code point, both ends of the surrogate range and the largest 32-bit
    // value: none is a scalar value, so neither encoding has a form for it.
    for (char32_t bad : {char32_t{0x110000}, char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0xFFFFFFFF}}) {
        EXPECT_EQ(Utf32To8({bad}), "\xEF\xBF\xBD") << std::hex << uint32_t(bad);
        EXPECT_EQ(Utf32To16({bad}), std::u16string(1, 0xFFFD)) << std::hex << uint32_t(bad);
    }
    // The values sit where the length changes: 7F is the last in one byte, 80 and 7FF bound two
    // bytes, 800 and FFFF bound three, and 10000 is the first in four.
    EXPECT_EQ(Utf32To8({0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000}),
              "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80");
    // 0x10FFFF - 0x10000 leaves twenty one-bits, so both halves carry 0x3FF: D800 + 3FF = DBFF and
    // DC00 + 3FF = DFFF.
    EXPECT_EQ(Utf32To16({0x10000, 0x10FFFF}), (std::u16string{0xD800, 0xDC00, 0xDBFF, 0xDFFF}));
}

TEST(StringConverterTest, EveryScalarValueRoundTrips) {
    std::u32string all;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        // Surrogates are left out because they would come back as U+FFFD and spoil the comparison.
        if (cp < 0xD800 || cp > 0xDFFF) all.push_back(cp);
    }
    const std::string utf8 = Utf32To8(all);
    const std::u16string utf16 = Utf32To16(all);
    EXPECT_EQ(Utf8To32(utf8), all);
    EXPECT_EQ(Utf16To32(utf16), all);
    // Both texts were made from the same UTF-32, so each can serve as the expected result of the
    // direct conversion from the other.
    EXPECT_EQ(Utf8To16(utf8), utf16);
    EXPECT_EQ(Utf16To8(utf16), utf8);
}

TEST(StringConverterTest, AppendsToTheDestination) {
    std::string to8 = "a";
    StringConverter::UTF8::FromUTF16(to8, u"b");
    StringConverter::UTF8::FromUTF32(to8, U"c");
    // An empty source must leave the destination as it is.
    StringConverter::UTF8::FromUTF32(to8, U"");
    EXPECT_EQ(to8, "abc");

    std::u16string to16 = u"a";
    StringConverter::UTF16::FromUTF8(to16, "b");
    StringConverter::UTF16::FromUTF32(to16, U"c");
    EXPECT_EQ(to16, u"abc");

    std::u32string to32 = U"a";
    StringConverter::UTF32::FromUTF8(to32, "b");
    StringConverter::UTF32::FromUTF16(to32, u"c");
    EXPECT_EQ(to32, U"abc");
}

TEST(StringConverterTest, EachCallStartsAFreshDecoder) {
    // A sequence cut between two calls is not completed by the second one.
    std::u32string out;
    StringConverter::UTF32::FromUTF8(out, "\xC3");
    StringConverter::UTF32::FromUTF8(out, "\xA9");
    // C3 is unfinished when its call ends and A9 opens the next call as a lone continuation, so
    // each gives one U+FFFD; a decoder that kept its state would give U+00E9.
    EXPECT_EQ(out, (std::u32string{R, R}));
    std::u32string pair;
    StringConverter::UTF32::FromUTF16(pair, std::u16string(1, 0xD83D));
    StringConverter::UTF32::FromUTF16(pair, std::u16string(1, 0xDE00));
    EXPECT_EQ(pair, (std::u32string{R, R}));
}

}  // namespace
