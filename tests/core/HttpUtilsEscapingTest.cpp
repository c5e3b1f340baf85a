#include "framework/core/HttpUtils.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

using Velmor::Framework::Http::HttpUtils;

const std::string kReplacement = "\xEF\xBF\xBD";

struct Case {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(HttpUtilsEscapingTest, UrlEncodeTable) {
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
    EXPECT_EQ(HttpUtils::UrlPathEncode("x y&z=w/\xC3\xA9", false), "x%20y%26z%3dw/%c3%a9");
    EXPECT_EQ(HttpUtils::UrlPathEncode("x y&z=w/\xC3\xA9", true), "x y%26z%3dw/%c3%a9");
    EXPECT_EQ(HttpUtils::UrlPathEncode("a+b~", false), "a%2bb~");
}

TEST(HttpUtilsEscapingTest, UrlDecodeTable) {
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
    EXPECT_EQ(HttpUtils::UrlPathDecode("x+y%2Bz"), "x+y+z");
    EXPECT_EQ(HttpUtils::UrlPathDecode("a%20b%"), "a b");
}

TEST(HttpUtilsEscapingTest, HtmlEncodeReplacesTheFiveCharacters) {
    EXPECT_EQ(HttpUtils::HtmlEncode("\"&'<>"), "&quot;&amp;&apos;&lt;&gt;");
    EXPECT_EQ(HttpUtils::HtmlEncode("caf\xC3\xA9 x"), "caf\xC3\xA9 x");
}

TEST(HttpUtilsEscapingTest, HtmlDecodeTable) {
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
    for (const Case& c : cases) {
        EXPECT_EQ(HttpUtils::HtmlDecode(c.input), c.expected) << c.name;
    }
}

// Every row of the original short table keeps its replacement in the full table.
TEST(HttpUtilsEscapingTest, HtmlDecodeKnowsTheCommonNames) {
    const Case cases[] = {
        {"quot", "&quot;", "\""},          {"apos", "&apos;", "'"},           {"amp", "&amp;", "&"},
        {"lt", "&lt;", "<"},               {"gt", "&gt;", ">"},               {"nbsp", "&nbsp;", "\xC2\xA0"},
        {"copy", "&copy;", "\xC2\xA9"},    {"reg", "&reg;", "\xC2\xAE"},      {"trade", "&trade;", "\xE2\x84\xA2"},
        {"mdash", "&mdash;", "\xE2\x80\x94"}, {"ndash", "&ndash;", "\xE2\x80\x93"},
        {"hellip", "&hellip;", "\xE2\x80\xA6"}, {"rsquo", "&rsquo;", "\xE2\x80\x99"},
        {"lsquo", "&lsquo;", "\xE2\x80\x98"}, {"rdquo", "&rdquo;", "\xE2\x80\x9D"},
        {"ldquo", "&ldquo;", "\xE2\x80\x9C"}, {"euro", "&euro;", "\xE2\x82\xAC"},
        {"pound", "&pound;", "\xC2\xA3"},  {"yen", "&yen;", "\xC2\xA5"},      {"deg", "&deg;", "\xC2\xB0"},
        {"plusmn", "&plusmn;", "\xC2\xB1"}, {"times", "&times;", "\xC3\x97"}, {"divide", "&divide;", "\xC3\xB7"},
        {"laquo", "&laquo;", "\xC2\xAB"},  {"raquo", "&raquo;", "\xC2\xBB"},  {"bull", "&bull;", "\xE2\x80\xA2"},
        {"middot", "&middot;", "\xC2\xB7"}, {"frac12", "&frac12;", "\xC2\xBD"},
        {"frac14", "&frac14;", "\xC2\xBC"}, {"frac34", "&frac34;", "\xC2\xBE"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HttpUtils::HtmlDecode(c.input), c.expected) << c.name;
    }
}

// Each name of the committed data decodes to something other than the replacement character.
TEST(HttpUtilsEscapingTest, HtmlDecodeKnowsEveryGeneratedName) {
    std::ifstream data(VELMOR_SOURCE_DIR "/framework/core/internal/HtmlEntityData.inc");
    ASSERT_TRUE(data.good());
    size_t names = 0;
    for (std::string line; std::getline(data, line);) {
        if (line.rfind("{\"", 0) != 0) continue;
        std::string name = line.substr(2, line.find('"', 2) - 2);
        EXPECT_NE(HttpUtils::HtmlDecode("&" + name + ";"), kReplacement) << name;
        ++names;
    }
    EXPECT_EQ(names, 2125u);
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
    for (const Case& c : cases) {
        EXPECT_EQ(HttpUtils::HtmlP(c.input), c.expected) << c.name;
    }
}

}  // namespace
