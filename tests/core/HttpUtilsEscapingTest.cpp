/*
 * Checks the URL and HTML escaping functions of HttpUtils, mostly with tables of input and
 * expected output compared byte for byte. Named HTML references are checked three ways: against a
 * short list of common names, against code points written by hand, and against the generated
 * entity rows, which are compiled into this test as an array. The last two build their input with
 * NamedReference and use StringConverter to move between code points and UTF-8, so they rely on
 * that converter as well. Rows are compared with EXPECT, so one failing row does not hide the
 * rest.
 */
#include "framework/core/HttpUtils.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <string_view>

#include "framework/core/StringConverter.hpp"

namespace {

using Velmor::Framework::Http::HttpUtils;

// UTF-8 form of U+FFFD, the expected result for a reference that is well formed but names no valid
// character.
const std::string kReplacement = "\xEF\xBF\xBD";

// Input and expected text are std::string rather than char pointers so that rows can hold zero
// bytes, given with an explicit length.
struct Case {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(HttpUtilsEscapingTest, UrlEncodeTable) {
    // Encoding works on bytes, not characters: the two UTF-8 bytes of é become %c3%a9. Hex digits
    // come out in lower case, a space becomes a plus, and a real plus therefore has to become %2b
    // to stay distinct.
    const Case cases[] = {
        {"unreserved kept", "AZaz09-._~", "AZaz09-._~"},
        {"space plus and reserved", "x y&z=w/\xC3\xA9", "x+y%26z%3dw%2f%c3%a9"},
        {"plus escaped", "a+b", "a%2bb"},
        {"control and high bytes", std::string("\x00\x7f\xff", 3), "%00%7f%ff"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HttpUtils::UrlEncode(c.input), c.expected) << c.name;
    }
}

TEST(HttpUtilsEscapingTest, UrlPathEncodeKeepsSlashAndOptionallySpaces) {
    // The input is the one from the UrlEncode table, so the differences stand out: the slash stays
    // and a space becomes %20 or, on request, stays too. The plus is still escaped.
    EXPECT_EQ(HttpUtils::UrlPathEncode("x y&z=w/\xC3\xA9", /*keepSpaces=*/false), "x%20y%26z%3dw/%c3%a9");
    EXPECT_EQ(HttpUtils::UrlPathEncode("x y&z=w/\xC3\xA9", /*keepSpaces=*/true), "x y%26z%3dw/%c3%a9");
    EXPECT_EQ(HttpUtils::UrlPathEncode("a+b~", /*keepSpaces=*/false), "a%2bb~");
}

TEST(HttpUtilsEscapingTest, UrlDecodeTable) {
    // An escape takes exactly two digits, so "%41bc" is A followed by "bc". A digit that is not
    // hex counts as zero: "%4z" gives 4*16+0=64, which is '@', and "%zz" gives a zero byte. An
    // escape cut off by the end of the input is dropped together with its percent sign and digit.
    const Case cases[] = {
        {"plus and escape", "x+y%2Bz", "x y+z"},
        {"unfinished escape dropped", "100%", "100"},
        {"unfinished escape with one digit dropped", "100%4", "100"},
        {"unfinished escape ends decoding", "a%4", "a"},
        {"two escapes", "%41%42", "AB"},
        {"either case", "%c3%A9", "\xC3\xA9"},
        {"bad digits read as zero", "%zz", std::string(1, '\0')},
        {"bad low digit", "%4z", "@"},
        {"escape then rest", "%41bc", "Abc"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HttpUtils::UrlDecode(c.input), c.expected) << c.name;
    }
}

TEST(HttpUtilsEscapingTest, UrlPathDecodeKeepsPlus) {
    // In a path the plus is an ordinary character, so the literal one and the decoded %2B both
    // come out as a plus.
    EXPECT_EQ(HttpUtils::UrlPathDecode("x+y%2Bz"), "x+y+z");
    EXPECT_EQ(HttpUtils::UrlPathDecode("a%20b%"), "a b");
}

TEST(HttpUtilsEscapingTest, HtmlEncodeReplacesTheFiveCharacters) {
    // Five characters give exactly five references; the ampersands that the replacements bring in
    // are not encoded a second time.
    EXPECT_EQ(HttpUtils::HtmlEncode("\"&'<>"), "&quot;&amp;&apos;&lt;&gt;");
    EXPECT_EQ(HttpUtils::HtmlEncode("caf\xC3\xA9 x"), "caf\xC3\xA9 x");
}

// There are three outcomes. A known reference is replaced; one with the right shape but an unknown
// name or an invalid number gives U+FFFD; anything without the shape of a reference stays as
// written. So "&bogus;" becomes U+FFFD, while "&am p;", "&#12a;" and "a&amp" without a semicolon
// are left alone.
TEST(HttpUtilsEscapingTest, HtmlDecodeTable) {
    // Several rows sit on a boundary. 1114112 is 0x110000, one past the last code point 0x10FFFF.
    // U+DFFF is the last surrogate and is replaced, while U+E000 right after it passes. An unknown
    // name of 32 letters is still taken as a reference, but one of 33 is plain text. Decoding
    // makes one pass, so "&amp;amp;" ends as "&amp;", and a name must match as a whole: "&noti;"
    // is not read as "&not" plus a letter.
    const Case cases[] = {
        {"named", "&lt;", "<"},
        {"decimal and hex", "&#65;&#x42;&#X43;", "ABC"},
        {"astral code point", "&#x1F600;", "\xF0\x9F\x98\x80"},
        {"surrogate", "&#xD800;", kReplacement},
        {"above the last code point", "&#1114112;", kReplacement},
        {"last code point", "&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
        {"no decimal digits", "&#;", kReplacement},
        {"no hex digits", "&#x;", kReplacement},
        {"overflowing digits", "&#99999999999999999999999;", kReplacement},
        {"zero", "&#0;", std::string(1, '\0')},
        {"unknown name", "&bogus;", kReplacement},
        {"one level only", "&amp;amp;", "&amp;"},
        {"no semicolon after the ampersand", "fish & chips", "fish & chips"},
        {"ampersand not starting a reference", "fish & chips; yum", "fish & chips; yum"},
        {"ampersand before a reference", "&&amp;", "&&"},
        {"bare ampersand at the end", "a&", "a&"},
        {"name broken by a space", "&am p;", "&am p;"},
        {"decimal broken by a letter", "&#12a;", "&#12a;"},
        {"hex without x digits", "&#xyz;", "&#xyz;"},
        {"name with digits", "&frac12;", "\xC2\xBD"},
        {"name from the full table", "Caf&eacute;", "Caf\xC3\xA9"},
        {"upper-case name of the standard", "&AMP;", "&"},
        {"names are case-sensitive", "&Eacute;&eacute;", "\xC3\x89\xC3\xA9"},
        {"unknown case variant", "&aMp;", kReplacement},
        {"two-code-point replacement", "&NotEqualTilde;", "\xE2\x89\x82\xCC\xB8"},
        {"longest name", "&CounterClockwiseContourIntegral;", "\xE2\x88\xB3"},
        {"name longer than any reference", "&" + std::string(33, 'a') + ";", "&" + std::string(33, 'a') + ";"},
        {"unknown name of the longest shape", "&" + std::string(32, 'b') + ";", kReplacement},
        {"one-letter unknown name", "&a;", kReplacement},
        {"name starting with a digit", "&1;", "&1;"},
        {"empty name", "&;", "&;"},
        {"named reference cut by the end", "a&amp", "a&amp"},
        {"numeric reference cut by the end", "&#65&#x42", "&#65&#x42"},
        {"sign before the digits", "&#-1;", "&#-1;"},
        {"leading zeros", "&#000000000000000000000065;&#x00000000000000000042;", "AB"},
        {"first private-use code point", "&#xE000;", "\xEE\x80\x80"},
        {"last surrogate", "&#xDFFF;", kReplacement},
        {"prefix of a name", "&noti;&not;&notin;", kReplacement + "\xC2\xAC\xE2\x88\x89"},
        {"name extended past its end", "&ampx;", kReplacement},
        {"upper-case names of the standard", "&LT;&Lt;", "<\xE2\x89\xAA"},
        {"references next to text", "a&b;c&d", "a" + kReplacement + "c&d"},
        {"text around", "a &lt;b&gt; c", "a <b> c"},
        {"utf-8 passes", "\xC3\xA9&amp;\xFF", "\xC3\xA9&\xFF"},
    };
    // The row name is streamed into the failure message, since the decoded bytes alone may be hard
    // to recognise.
    for (const Case& c : cases) {
        EXPECT_EQ(HttpUtils::HtmlDecode(c.input), c.expected) << c.name;
    }
}

// Every row of the original short table keeps its replacement in the full table.
TEST(HttpUtilsEscapingTest, HtmlDecodeKnowsTheCommonNames) {
    // Watch the nbsp row: the result is U+00A0 in two bytes, not an ordinary space. The first five
    // rows are the names HtmlEncode produces, so its output can be decoded again.
    const Case cases[] = {
        {"quot", "&quot;", "\""},
        {"apos", "&apos;", "'"},
        {"amp", "&amp;", "&"},
        {"lt", "&lt;", "<"},
        {"gt", "&gt;", ">"},
        {"nbsp", "&nbsp;", "\xC2\xA0"},
        {"copy", "&copy;", "\xC2\xA9"},
        {"reg", "&reg;", "\xC2\xAE"},
        {"trade", "&trade;", "\xE2\x84\xA2"},
        {"mdash", "&mdash;", "\xE2\x80\x94"},
        {"ndash", "&ndash;", "\xE2\x80\x93"},
        {"hellip", "&hellip;", "\xE2\x80\xA6"},
        {"rsquo", "&rsquo;", "\xE2\x80\x99"},
        {"lsquo", "&lsquo;", "\xE2\x80\x98"},
        {"rdquo", "&rdquo;", "\xE2\x80\x9D"},
        {"ldquo", "&ldquo;", "\xE2\x80\x9C"},
        {"euro", "&euro;", "\xE2\x82\xAC"},
        {"pound", "&pound;", "\xC2\xA3"},
        {"yen", "&yen;", "\xC2\xA5"},
        {"deg", "&deg;", "\xC2\xB0"},
        {"plusmn", "&plusmn;", "\xC2\xB1"},
        {"times", "&times;", "\xC3\x97"},
        {"divide", "&divide;", "\xC3\xB7"},
        {"laquo", "&laquo;", "\xC2\xAB"},
        {"raquo", "&raquo;", "\xC2\xBB"},
        {"bull", "&bull;", "\xE2\x80\xA2"},
        {"middot", "&middot;", "\xC2\xB7"},
        {"frac12", "&frac12;", "\xC2\xBD"},
        {"frac14", "&frac14;", "\xC2\xBC"},
        {"frac34", "&frac34;", "\xC2\xBE"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HttpUtils::HtmlDecode(c.input), c.expected) << c.name;
    }
}

// The included rows initialise this struct by position, so the order of the two fields has to
// match the data. Both are C strings and end at the first zero byte.
struct EntityRow {
    const char* name;
    const char* replacement;
};

// The include sits inside the braces and may therefore contain nothing but row initialisers. The
// array takes its size from them, which is what the count check below measures.
constexpr EntityRow kGeneratedEntities[] = {
#include "framework/core/internal/HtmlEntityData.inc"
};

// "&name;" built by appending: GCC 12 warns falsely (-Wrestrict) on "&" + std::string(...).
std::string NamedReference(std::string_view name) {
    std::string text = "&";
    text += name;
    text += ';';
    return text;
}

// Gives the expected bytes for code points written by hand, and later re-encodes decoded rows for
// the round trip.
std::string Utf8(std::u32string_view codePoints) {
    std::string bytes;
    Velmor::Framework::Text::StringConverter::UTF8::FromUTF32(bytes, codePoints);
    return bytes;
}

// Known references written from the HTML standard's list by code point, apart from the
// generated data: every kind of replacement (one to four UTF-8 bytes, two code points,
// invisible characters, names that differ only in case).
TEST(HttpUtilsEscapingTest, HtmlDecodeGivesTheStandardsCodePoints) {
    // A u32string rather than a single char32_t, because some names stand for two code points,
    // such as NotEqualTilde with U+2242 followed by U+0338.
    struct Reference {
        const char* name;
        std::u32string codePoints;
    };
    const Reference references[] = {
        {"Tab", U"\u0009"},
        {"NewLine", U"\u000A"},
        {"excl", U"!"},
        {"num", U"#"},
        {"dollar", U"$"},
        {"AMP", U"&"},
        {"LT", U"<"},
        {"QUOT", U"\""},
        {"lowbar", U"_"},
        {"AElig", U"\u00C6"},
        {"eacute", U"\u00E9"},
        {"szlig", U"\u00DF"},
        {"yuml", U"\u00FF"},
        {"Yuml", U"\u0178"},
        {"Alpha", U"\u0391"},
        {"omega", U"\u03C9"},
        {"thetasym", U"\u03D1"},
        {"piv", U"\u03D6"},
        {"forall", U"\u2200"},
        {"part", U"\u2202"},
        {"nabla", U"\u2207"},
        {"isin", U"\u2208"},
        {"notin", U"\u2209"},
        {"sum", U"\u2211"},
        {"minus", U"\u2212"},
        {"radic", U"\u221A"},
        {"infin", U"\u221E"},
        {"ne", U"\u2260"},
        {"le", U"\u2264"},
        {"ge", U"\u2265"},
        {"sub", U"\u2282"},
        {"nsub", U"\u2284"},
        {"oplus", U"\u2295"},
        {"perp", U"\u22A5"},
        {"sdot", U"\u22C5"},
        {"lceil", U"\u2308"},
        {"rfloor", U"\u230B"},
        {"lang", U"\u27E8"},
        {"rang", U"\u27E9"},
        {"loz", U"\u25CA"},
        {"spades", U"\u2660"},
        {"diams", U"\u2666"},
        {"larr", U"\u2190"},
        {"rArr", U"\u21D2"},
        {"hArr", U"\u21D4"},
        {"ZeroWidthSpace", U"\u200B"},
        {"ApplyFunction", U"\u2061"},
        {"InvisibleTimes", U"\u2062"},
        {"Afr", U"\U0001D504"},
        {"Aopf", U"\U0001D538"},
        {"Ascr", U"\U0001D49C"},
        {"zopf", U"\U0001D56B"},
        {"nvlt", U"<\u20D2"},
        {"nvgt", U">\u20D2"},
        {"bne", U"=\u20E5"},
        {"fjlig", U"fj"},
        {"NotEqualTilde", U"\u2242\u0338"},
        {"acE", U"\u223E\u0333"},
        {"ThickSpace", U"\u205F\u200A"},
        {"nang", U"\u2220\u20D2"},
    };
    for (const Reference& reference : references) {
        EXPECT_EQ(HttpUtils::HtmlDecode(NamedReference(reference.name)), Utf8(reference.codePoints)) << reference.name;
    }
}

// Every generated name decodes to exactly its row's bytes, and those bytes are well-formed
// UTF-8 of the one or two code points that a reference of HTML stands for.
TEST(HttpUtilsEscapingTest, HtmlDecodeGivesEveryGeneratedReplacement) {
    // ASSERT ends the test before the loop if rows were added or lost, so a deliberate change to
    // the data has to update this number too.
    ASSERT_EQ(std::size(kGeneratedEntities), 2125u);
    std::string_view previous;
    for (const EntityRow& row : kGeneratedEntities) {
        SCOPED_TRACE(row.name);
        // Strictly less rules out both disorder and duplicates in one comparison. The order is by
        // byte value, so upper-case names come before lower-case ones, and the empty starting
        // value is below any real name.
        EXPECT_LT(previous, row.name) << "names sorted and each listed once";
        previous = row.name;
        EXPECT_EQ(HttpUtils::HtmlDecode(NamedReference(row.name)), row.replacement);

        std::u32string codePoints;
        Velmor::Framework::Text::StringConverter::UTF32::FromUTF8(codePoints, row.replacement);
        EXPECT_TRUE(codePoints.size() == 1 || codePoints.size() == 2) << codePoints.size();
        // A known name must not yield U+FFFD, because HtmlDecode gives that for unknown names and
        // the two could not be told apart.
        EXPECT_EQ(codePoints.find(U'\uFFFD'), std::u32string::npos);
        // Encoding the code points again must reproduce the row. An overlong sequence could not
        // pass, since the encoder would write fewer bytes than the row holds.
        EXPECT_EQ(Utf8(codePoints), row.replacement) << "shortest well-formed UTF-8";
    }
}

TEST(HttpUtilsEscapingTest, HtmlPTable) {
    const Case cases[] = {
        {"tab", "\t", "&nbsp;&nbsp;&nbsp;&nbsp;"},
        {"line feed", "\n", "<br>"},
        {"carriage return and line feed", "\r\n", "<br>"},
        {"words and spaces", "a  b", "a  b"},
        {"encoded word", "x<y", "x&lt;y"},
        {"link with trailing comma", "https://example.org/?a=1&b=2,",
         "<a href=\"https://example.org/?a=1&amp;b=2\">https://example.org/?a=1&amp;b=2</a>,"},
        {"trailing punctuation keeps its order", "see http://x.y/z?!\"",
         "see <a href=\"http://x.y/z\">http://x.y/z</a>?!&quot;"},
        {"ftp ftps and magnet", "ftp://a ftps://b magnet:c",
         "<a href=\"ftp://a\">ftp://a</a> <a href=\"ftps://b\">ftps://b</a> <a href=\"magnet:c\">magnet:c</a>"},
        {"mailto shows the address", "mailto:ann@example.org.",
         "<a href=\"mailto:ann@example.org\">ann@example.org</a>."},
        {"tel shows the number", "tel:+4412345", "<a href=\"tel:+4412345\">+4412345</a>"},
        {"prefix is case-sensitive", "HTTP://x", "HTTP://x"},
        {"punctuation alone", "...", "..."},
        {"apostrophe trailing", "it'", "it&apos;"},
        {"line break ends a link", "http://a\nb", "<a href=\"http://a\">http://a</a><br>b"},
    };
    // HtmlP is compared as a whole string, so spacing between words and the order of the link and
    // the text around it count as well.
    for (const Case& c : cases) {
        EXPECT_EQ(HttpUtils::HtmlP(c.input), c.expected) << c.name;
    }
}

}  // namespace
