/*
 * Pins down the general text helpers of HttpUtils: splitting, replacing, joining, padding, ASCII
 * case handling, hex conversion and file name cleaning. Most tests run a table of cases through
 * one function and print the case name on a mismatch. Two conventions for output arguments show up
 * and must not be confused: SplitString appends to its target, whereas the hex functions replace
 * what was there.
 */
#include "framework/core/HttpUtils.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Velmor::Framework::Http::HttpUtils;
using Strings = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

struct SplitCase {
    const char* name;
    std::string text;
    std::string delimiter;
    // Upper limit on the number of pieces; the last allowed piece takes the rest of the text,
    // delimiters included.
    uint64_t count;
    Strings expected;
};

TEST(HttpUtilsTest, SplitStringTable) {
    // With n delimiters found and no limit there are n+1 pieces, so "," gives two empty ones and
    // an empty text gives one. Count 0 wins over everything, even an empty delimiter, which
    // otherwise leaves the text whole. Matches do not overlap: "aaa" split by "aa" matches at 0,
    // giving "" and the rest "a".
    const SplitCase cases[] = {
        {"empty pieces kept", "one,two,,three", ",", HttpUtils::kNoLimit, {"one", "two", "", "three"}},
        {"lone delimiter", ",", ",", HttpUtils::kNoLimit, {"", ""}},
        {"leading and trailing", ",a,", ",", HttpUtils::kNoLimit, {"", "a", ""}},
        {"empty text", "", ",", HttpUtils::kNoLimit, {""}},
        {"empty delimiter", "a,b", "", HttpUtils::kNoLimit, {"a,b"}},
        {"empty delimiter with count 0", "a,b", "", 0, {}},
        {"count 2 keeps the rest", "GET / HTTP/1.1", " ", 2, {"GET", "/ HTTP/1.1"}},
        {"count 1 is the whole text", "GET / HTTP/1.1", " ", 1, {"GET / HTTP/1.1"}},
        {"count 0 is nothing", "GET / HTTP/1.1", " ", 0, {}},
        {"count above the pieces", "a b", " ", 5, {"a", "b"}},
        {"count reached at trailing delimiter", "a,", ",", 2, {"a", ""}},
        {"no overlap", "aaa", "aa", HttpUtils::kNoLimit, {"", "a"}},
        {"multi-byte delimiter", "k: v: w", ": ", HttpUtils::kNoLimit, {"k", "v", "w"}},
        {"delimiter absent", "abc", ";", HttpUtils::kNoLimit, {"abc"}},
        {"high bytes pass", "\xC3\xA9|\xFF", "|", HttpUtils::kNoLimit, {"\xC3\xA9", "\xFF"}},
    };
    for (const SplitCase& c : cases) {
        EXPECT_EQ(HttpUtils::SplitString(c.text, c.delimiter, c.count), c.expected) << c.name;
    }
}

TEST(HttpUtilsTest, SplitStringAppendsToOut) {
    // The existing element shows that this overload adds to the vector and does not clear it, so a
    // caller who reuses one has to empty it first.
    Strings out = {"kept"};
    HttpUtils::SplitString(out, "a=b", "=", HttpUtils::kNoLimit);
    EXPECT_EQ(out, (Strings{"kept", "a", "b"}));
}

TEST(HttpUtilsTest, ReplaceTable) {
    struct Case {
        const char* name;
        std::string text, find, replacement, expected;
    };
    // The search goes on after the inserted text. That is why replacing "a" by "aa" in "ab" ends
    // at "aab" and does not go on matching its own output. An empty search text leaves the input
    // alone, since it would match everywhere.
    const Case cases[] = {
        {"non-overlapping", "aaa", "aa", "b", "ba"},
        {"empty find", "aaa", "", "b", "aaa"},
        {"replacement not rescanned", "ab", "a", "aa", "aab"},
        {"to empty", "a-b-c", "-", "", "abc"},
        {"absent", "abc", "x", "y", "abc"},
        {"empty text", "", "a", "b", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HttpUtils::Replace(c.text, c.find, c.replacement), c.expected) << c.name;
    }
}

TEST(HttpUtilsTest, Join) {
    EXPECT_EQ(HttpUtils::Join(", ", {}), "");
    EXPECT_EQ(HttpUtils::Join(", ", {"a"}), "a");
    // An empty element still gets its separators, so the number of pieces can be recovered from
    // the result.
    EXPECT_EQ(HttpUtils::Join(", ", {"a", "", "c"}), "a, , c");
    EXPECT_EQ(HttpUtils::Join("", {"a", "b"}), "ab");
}

TEST(HttpUtilsTest, LeftPadTable) {
    struct Case {
        const char* name;
        std::string text;
        int width;
        std::string expected;
    };
    // The negative widths guard the size arithmetic: -1 converted to an unsigned length would ask
    // for an enormous padding, and subtracting from the smallest int would overflow.
    const Case cases[] = {
        {"pads", "7", 2, "07"},
        {"never truncates", "123", 2, "123"},
        {"exact width", "12", 2, "12"},
        {"empty text", "", 4, "0000"},
        {"zero width", "7", 0, "7"},
        {"negative width unchanged", "7", -1, "7"},
        {"most negative width unchanged", "7", std::numeric_limits<int>::min(), "7"},
    };
    for (const Case& c : cases) EXPECT_EQ(HttpUtils::LeftPad(c.text, c.width, '0'), c.expected) << c.name;
}

TEST(HttpUtilsTest, CaseConversionTouchesOnlyAsciiLetters) {
    // The characters @ [ ` { sit directly beside the ASCII letter ranges and catch a bound that is
    // off by one. The bytes of the accented letters must stay as they are in both directions.
    const std::string mixed = "Content-Type: \xC3\x89t\xC3\xA9 [@`{]";
    EXPECT_EQ(HttpUtils::ToLower(mixed), "content-type: \xC3\x89t\xC3\xA9 [@`{]");
    EXPECT_EQ(HttpUtils::ToUpper(mixed), "CONTENT-TYPE: \xC3\x89T\xC3\xA9 [@`{]");
}

TEST(HttpUtilsTest, CaseInsensitiveCompareTable) {
    struct Case {
        const char* name;
        std::string a, b;
        bool equal;
    };
    // Upper and lower case differ by the bit 0x20, but so do '[' and '{' (0x5B and 0x7B) and the
    // bytes 0xA9 and 0x89. Ignoring that bit without checking for a letter would make these pairs
    // equal.
    const Case cases[] = {
        {"letter case ignored", "Content-Type", "content-type", true},
        {"brackets differ by the case bit", "[", "{", false},
        {"at and backtick", "@", "`", false},
        {"lengths differ", "abc", "ab", false},
        {"both empty", "", "", true},
        {"high bytes exact", "\xC3\xA9", "\xC3\x89", false},
        {"different letters", "abc", "abd", false},
    };
    for (const Case& c : cases) EXPECT_EQ(HttpUtils::CaseInsensitiveCompare(c.a, c.b), c.equal) << c.name;
}

TEST(HttpUtilsTest, HexDigits) {
    EXPECT_EQ(HttpUtils::NibbleToHex(0), '0');
    EXPECT_EQ(HttpUtils::NibbleToHex(11), 'b');
    EXPECT_EQ(HttpUtils::NibbleToHex(0xFB), 'b');  // only the low four bits count
    EXPECT_EQ(HttpUtils::NibbleToHex(11, /*upper=*/true), 'B');
    EXPECT_EQ(HttpUtils::NibbleToHex(9, /*upper=*/true), '9');
    for (int value = 0; value < 16; ++value) {
        const auto nibble = static_cast<uint8_t>(value);
        EXPECT_EQ(HttpUtils::HexToNibble(HttpUtils::NibbleToHex(nibble)), nibble);
        EXPECT_EQ(HttpUtils::HexToNibble(HttpUtils::NibbleToHex(nibble, /*upper=*/true)), nibble);
    }
    // Most of these lie just outside the digit and letter ranges. Since a bad character gives 0,
    // the result cannot be told from that of a real '0'; a caller who cares has to check the text
    // beforehand.
    for (char bad : {'g', 'G', '/', ':', '@', ' ', '\0', '\xFF'}) EXPECT_EQ(HttpUtils::HexToNibble(bad), 0) << int(bad);
}

TEST(HttpUtilsTest, BytesToHexReplacesOut) {
    // Old content longer than the result shows that the target is replaced and leaves no leftover
    // characters.
    std::string out = "sixchr";
    HttpUtils::BytesToHex(out, Bytes{0x0A, 0xFF});
    EXPECT_EQ(out, "0aff");
    HttpUtils::BytesToHex(out, Bytes{0x0A, 0xFF}, /*upper=*/true);
    EXPECT_EQ(out, "0AFF");
    HttpUtils::BytesToHex(out, Bytes{});
    EXPECT_EQ(out, "");
    EXPECT_EQ(HttpUtils::BytesToHex(Bytes{0x00, 0x10, 0xAB}), "0010ab");
    EXPECT_EQ(HttpUtils::BytesToHex(Bytes{0xAB}, /*upper=*/true), "AB");
}

TEST(HttpUtilsTest, HexToBytesTable) {
    struct Case {
        const char* name;
        std::string hex;
        Bytes expected;
    };
    // Each bad digit counts as 0 on its own, so "fz" keeps its high half and becomes 0xF0.
    const Case cases[] = {
        {"lowercase", "0aff", {0x0A, 0xFF}},
        {"uppercase", "0AFF", {0x0A, 0xFF}},
        {"bad digits read as zero", "zz", {0x00}},
        {"one bad digit", "fz", {0xF0}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(HttpUtils::HexToBytes(c.hex), c.expected) << c.name;
}

TEST(HttpUtilsTest, HexToBytesOddLengthThrowsAndKeepsOut) {
    // The odd length has to be found before the target is touched, so the old bytes survive the
    // exception. An empty text is valid input, by contrast, and clears the target.
    Bytes out = {1, 2, 3};
    try {
        HttpUtils::HexToBytes(out, "abc");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Text length is not even");
    }
    EXPECT_EQ(out, (Bytes{1, 2, 3}));
    HttpUtils::HexToBytes(out, "");
    EXPECT_TRUE(out.empty());
}

TEST(HttpUtilsTest, InvalidFileNameBytes) {
    for (char ch : std::string_view("\"*/:<>?\\|\x01\x1F\x7F\t\n")) EXPECT_TRUE(HttpUtils::Invalid(ch)) << int(ch);
    // Tested apart from the loop because a string_view made from a literal ends at the first NUL
    // and would never deliver it.
    EXPECT_TRUE(HttpUtils::Invalid('\0'));
    // Where char is signed, bytes from 0x80 up are negative, so a plain "less than space" test
    // would wrongly reject UTF-8 names.
    for (char ch : std::string_view(" .-_'aZ09~\x80\xC3\xFF")) EXPECT_FALSE(HttpUtils::Invalid(ch)) << int(ch);
}

TEST(HttpUtilsTest, Sanitise) {
    EXPECT_EQ(HttpUtils::Sanitise("x<y>:z.txt"), "xyz.txt");
    // The explicit length carries the text past its embedded NUL, which is removed like the other
    // control bytes, while the space and the UTF-8 letter stay.
    EXPECT_EQ(HttpUtils::Sanitise(std::string("a\0b\tc\x7F d\xC3\xA9", 11)), "abc d\xC3\xA9");
    // A name made up of forbidden characters alone comes back empty, so the result need not be
    // usable as a file name.
    EXPECT_EQ(HttpUtils::Sanitise("\"*/:<>?\\|"), "");
}

}  // namespace
