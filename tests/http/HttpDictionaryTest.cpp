/*
 * Exercises HttpDictionary, a map from names to lists of texts, and the comparator that orders its
 * names. The dictionary tests write through the typed or list writers, then check the public
 * entries map directly or the values that the readers return. Table-driven tests print a row's
 * name on a mismatch, so a failure points to its input. Text, number and date readers must leave
 * the caller's variable alone when they fail, which is why outputs start from a marker. The
 * boolean reader differs: it writes false when it refuses.
 */
#include "framework/http/HttpDictionary.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using Velmor::Framework::Date::DateTime;
using Velmor::Framework::Http::CaseInsensitiveLess;
using Velmor::Framework::Http::HttpDictionary;

using Values = std::vector<std::string>;

// Keeps the map's iteration order, so comparing the result with a literal list checks the
// spelling, the number and the order of the names in one step.
std::vector<std::string> Names(const HttpDictionary& dict) {
    std::vector<std::string> names;
    for (const auto& entry : dict.entries) names.push_back(entry.first);
    return names;
}

// Each row asks only whether a orders before b. The map takes two names as equal when neither
// orders before the other, so false for Host and HOST is what lets them share an entry.
TEST(CaseInsensitiveLessTest, OrdersByFoldedOrExactBytes) {
    struct Case {
        const char* name;
        std::string a;
        std::string b;
        bool caseSensitive;
        bool less;
    };
    // The byte 0xC3 is 195 unsigned but -61 as a signed char, so a signed comparison would put it
    // before a. The row after it differs only in 0x89 against 0xA9 and must stay unequal, as
    // folding covers ASCII letters only.
    const Case cases[] = {
        {"letters differing in case are equal", "Host", "HOST", false, false},
        {"lowercase before later uppercase", "a", "B", false, true},
        {"exact order puts uppercase first", "a", "B", true, false},
        {"prefix orders first", "Accept", "Accept-Language", false, true},
        {"longer never before its prefix", "Accept-Language", "accept", false, false},
        // Folding maps Z to z (0x7A), which orders after [ (0x5B); exact order has Z before [.
        {"folded Z orders after bracket", "[", "Z", false, true},
        {"exact Z orders before bracket", "[", "Z", true, false},
        {"high bytes compare unsigned", "a", "\xC3\xA9", false, true},
        {"high bytes are not folded", "\xC3\x89", "\xC3\xA9", false, true},
        {"empty before anything", "", "a", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CaseInsensitiveLess(c.caseSensitive)(c.a, c.b), c.less) << c.name;
    }
}

// The write that creates an entry fixes its spelling; later writes find that key and only extend
// its list.
TEST(HttpDictionaryTest, CaseInsensitiveNamesShareOneEntrySpelledByTheFirstWrite) {
    HttpDictionary headers(/*caseSensitive=*/false);
    headers.AddValue("Host", std::string("a"));
    headers.AddValue("HOST", std::string("b"));
    ASSERT_EQ(Names(headers), Values({"Host"}));
    // Neither write used this spelling: at() goes through the same comparator as the writers.
    EXPECT_EQ(headers.entries.at("host"), Values({"a", "b"}));

    // Under exact comparison the same two writes make two entries. O is 0x4F and o is 0x6F, so
    // HOST comes first.
    HttpDictionary query(/*caseSensitive=*/true);
    query.AddValue("Host", std::string("a"));
    query.AddValue("HOST", std::string("b"));
    EXPECT_EQ(Names(query), Values({"HOST", "Host"}));
}

TEST(HttpDictionaryTest, IteratesInNameOrderNotInsertionOrder) {
    HttpDictionary headers(/*caseSensitive=*/false);
    // Plain byte order would put Content-Type and Date before accept, so the expected list also
    // tells folded order from exact order.
    for (const char* name : {"via", "Content-Type", "accept", "Date"}) headers.SetValue(name, std::string("x"));
    EXPECT_EQ(Names(headers), Values({"accept", "Content-Type", "Date", "via"}));
}

TEST(HttpDictionaryTest, TypedWritersStoreTheirTexts) {
    HttpDictionary dict(/*caseSensitive=*/true);
    // Numbers become text when they are written, doubles with six digits after the point, so 3.0
    // is stored as 3.000000.
    dict.SetValue("double", 3.0);
    dict.AddValue("double", 1.5);
    dict.SetValue("negative", int64_t{-7});
    // A bare int literal is neither int64_t nor size_t, so these two calls also check that such an
    // argument is accepted and keeps its sign.
    dict.AddValue("plain int", 5);
    dict.AddValue("plain int", -5);
    dict.SetValue("size", size_t{1024});
    // This is 2^64 - 1, beyond the range of int64_t; a detour through a signed type would store
    // -1.
    dict.SetValue("largest", std::numeric_limits<uint64_t>::max());
    dict.SetValue("smallest", std::numeric_limits<int64_t>::min());

    EXPECT_EQ(dict.entries.at("double"), Values({"3.000000", "1.500000"}));
    EXPECT_EQ(dict.entries.at("negative"), Values({"-7"}));
    EXPECT_EQ(dict.entries.at("plain int"), Values({"5", "-5"}));
    EXPECT_EQ(dict.entries.at("size"), Values({"1024"}));
    EXPECT_EQ(dict.entries.at("largest"), Values({"18446744073709551615"}));
    EXPECT_EQ(dict.entries.at("smallest"), Values({"-9223372036854775808"}));
}

TEST(HttpDictionaryTest, ListWritersAppendOrReplaceAndMayLeaveANameWithoutValues) {
    HttpDictionary dict(/*caseSensitive=*/true);
    dict.AddValue("a", Values{"1", "2"});
    dict.AddValue("a", Values{"3"});
    EXPECT_EQ(dict.entries.at("a"), Values({"1", "2", "3"}));
    // Setting replaces the three values gathered so far, where adding would make a fourth.
    dict.SetValue("a", std::string("only"));
    EXPECT_EQ(dict.entries.at("a"), Values({"only"}));
    // A name with an empty list is a state of its own: setting an empty list keeps the entry of a,
    // and adding one creates the entry of b.
    dict.SetValue("a", Values{});
    dict.AddValue("b", Values{});
    EXPECT_EQ(Names(dict), Values({"a", "b"}));
    EXPECT_TRUE(dict.entries.at("a").empty());
    EXPECT_TRUE(dict.entries.at("b").empty());
}

TEST(HttpDictionaryTest, ClearRemovesOrEmptiesNames) {
    HttpDictionary dict(/*caseSensitive=*/false);
    dict.AddValue("Keep", std::string("1"));
    dict.AddValue("Drop", std::string("2"));

    dict.Clear("keep", /*keepName=*/true);
    dict.Clear("drop", /*keepName=*/false);
    // Clearing an absent name without keeping it neither fails nor creates an entry.
    dict.Clear("Absent", /*keepName=*/false);
    EXPECT_EQ(Names(dict), Values({"Keep"}));
    EXPECT_TRUE(dict.entries.at("Keep").empty());

    // With keepName the name exists afterwards even if it was absent before, so this form of Clear
    // can add an entry.
    dict.Clear("Created", /*keepName=*/true);
    EXPECT_EQ(Names(dict), Values({"Created", "Keep"}));

    dict.Clear();
    EXPECT_TRUE(dict.entries.empty());
}

// TryGetFirst needs at least one value and TryGetOnlyOne exactly one. A name that is present
// without values therefore fails both.
TEST(HttpDictionaryTest, TextReadersTellFirstFromOnlyOne) {
    HttpDictionary dict(/*caseSensitive=*/true);
    dict.AddValue("two", Values{"first", "second"});
    dict.AddValue("one", std::string("single"));
    dict.AddValue("none", Values{});

    // The same variable passes through all four failing reads, so the one check after them shows
    // that none of them wrote to it.
    std::string out = "untouched";
    EXPECT_FALSE(dict.TryGetOnlyOne("two", out));
    EXPECT_FALSE(dict.TryGetFirst("none", out));
    EXPECT_FALSE(dict.TryGetOnlyOne("none", out));
    EXPECT_FALSE(dict.TryGetFirst("absent", out));
    EXPECT_EQ(out, "untouched");

    EXPECT_TRUE(dict.TryGetFirst("two", out));
    EXPECT_EQ(out, "first");
    EXPECT_TRUE(dict.TryGetOnlyOne("one", out));
    EXPECT_EQ(out, "single");
    // A lookup through operator[] of a map would have inserted the name absent; it must not show
    // up here.
    EXPECT_EQ(Names(dict), Values({"none", "one", "two"})) << "reading created a name";
}

// Each reader has its own column because they disagree on leading white space: TryGetFirstInt
// refuses a blank before 42, while TryGetOnlyOneInt skips it. Both refuse trailing text.
TEST(HttpDictionaryTest, IntegerReaders) {
    struct Case {
        const char* name;
        std::string value;
        bool firstOk;
        bool onlyOneOk;
        // Compared only where a reader succeeds; after a refusal the marker 77 is expected
        // instead.
        int64_t expected;
    };
    // The limits are tested one step apart: 9223372036854775807 is read, and 9223372036854775808
    // is refused rather than wrapped or clamped. The zero-byte row uses two literals, because a 2
    // directly after the escape would join it as an octal digit, and passes the length 3, because
    // the text would otherwise end at the zero.
    const Case cases[] = {
        {"plain", "42", true, true, 42},
        {"negative", "-42", true, true, -42},
        {"plus sign", "+42", true, true, 42},
        {"leading blank", " 42", false, true, 42},
        {"leading tab", "\t42", false, true, 42},
        {"trailing blank", "42 ", false, false, 0},
        {"trailing letters", "42abc", false, false, 0},
        {"letters", "abc", false, false, 0},
        {"empty", "", false, false, 0},
        {"sign alone", "-", false, false, 0},
        {"largest", "9223372036854775807", true, true, INT64_MAX},
        {"smallest", "-9223372036854775808", true, true, INT64_MIN},
        {"beyond largest", "9223372036854775808", false, false, 0},
        {"beyond smallest", "-9223372036854775809", false, false, 0},
        {"embedded zero byte",
         std::string("4\0"
                     "2",
                     3),
         false, false, 0},
    };
    for (const auto& c : cases) {
        HttpDictionary dict(/*caseSensitive=*/false);
        dict.SetValue("Content-Length", c.value);
        int64_t first = 77;
        int64_t only = 77;
        EXPECT_EQ(dict.TryGetFirstInt("content-length", first), c.firstOk) << c.name;
        EXPECT_EQ(dict.TryGetOnlyOneInt("content-length", only), c.onlyOneOk) << c.name;
        EXPECT_EQ(first, c.firstOk ? c.expected : 77) << c.name;
        EXPECT_EQ(only, c.onlyOneOk ? c.expected : 77) << c.name;
    }

    HttpDictionary dict(/*caseSensitive=*/false);
    dict.AddValue("N", Values{"1", "2"});
    int64_t out = 77;
    EXPECT_TRUE(dict.TryGetFirstInt("N", out));
    EXPECT_EQ(out, 1);
    EXPECT_FALSE(dict.TryGetOnlyOneInt("N", out));
    EXPECT_FALSE(dict.TryGetFirstInt("Absent", out));
}

// Both readers agree on every row here, leading blanks included, so one result column serves both.
TEST(HttpDictionaryTest, DoubleReaders) {
    struct Case {
        const char* name;
        const char* value;
        bool ok;
        double expected;
    };
    // 1e999 lies above the largest double, about 1.8e308, and 1e-400 below the smallest subnormal
    // one, about 4.9e-324. Both are refused instead of being read as infinity or zero.
    const Case cases[] = {
        {"decimal", "1.5", true, 1.5},
        {"exponent", "1e3", true, 1000.0},
        {"hexadecimal", "0x10", true, 16.0},
        {"leading blank", " 2.5", true, 2.5},
        {"trailing blank", "2.5 ", false, 0},
        {"trailing letter", "1.5x", false, 0},
        {"overflow", "1e999", false, 0},
        {"underflow", "1e-400", false, 0},
        {"empty", "", false, 0},
        {"letters", "abc", false, 0},
    };
    for (const auto& c : cases) {
        HttpDictionary dict(/*caseSensitive=*/true);
        dict.SetValue("q", std::string(c.value));
        double first = -1;
        double only = -1;
        EXPECT_EQ(dict.TryGetFirstDouble("q", first), c.ok) << c.name;
        EXPECT_EQ(dict.TryGetOnlyOneDouble("q", only), c.ok) << c.name;
        // Exact comparison is sound because 1.5, 1000, 16 and 2.5 all have exact binary forms.
        EXPECT_EQ(first, c.ok ? c.expected : -1) << c.name;
        EXPECT_EQ(only, c.ok ? c.expected : -1) << c.name;
    }

    HttpDictionary dict(/*caseSensitive=*/true);
    dict.AddValue("q", Values{"0.25", "0.5"});
    double out = -1;
    EXPECT_TRUE(dict.TryGetFirstDouble("q", out));
    EXPECT_EQ(out, 0.25);
    EXPECT_FALSE(dict.TryGetOnlyOneDouble("q", out));
}

TEST(HttpDictionaryTest, DatesAreWrittenAndReadInTheHttpForm) {
    HttpDictionary headers(/*caseSensitive=*/false);
    const DateTime date(1994, 11, 6, 8, 49, 37, /*isLocal=*/false);
    headers.SetValue("Date", date);
    headers.AddValue("Date", DateTime(0));
    EXPECT_EQ(headers.entries.at("date"), Values({"Sun, 06 Nov 1994 08:49:37 GMT", "Thu, 01 Jan 1970 00:00:00 GMT"}));

    DateTime read;
    ASSERT_TRUE(headers.TryGetFirstDate("DATE", read));
    EXPECT_EQ(read.ToEpoch(), date.ToEpoch());
    EXPECT_FALSE(headers.TryGetOnlyOneDate("Date", read)) << "two values";

    // This date lacks its seconds and must be refused as a whole. Expires is complete and lies
    // exactly one day, 86,400 seconds, after the first date.
    headers.SetValue("Last-Modified", std::string("Sun, 06 Nov 1994 08:49 GMT"));
    headers.SetValue("Expires", std::string("Mon, 07 Nov 1994 08:49:37 GMT"));
    DateTime untouched(12345);
    EXPECT_FALSE(headers.TryGetFirstDate("Last-Modified", untouched));
    EXPECT_FALSE(headers.TryGetOnlyOneDate("Last-Modified", untouched));
    EXPECT_FALSE(headers.TryGetFirstDate("Absent", untouched));
    EXPECT_EQ(untouched.ToEpoch(), 12345);
    ASSERT_TRUE(headers.TryGetOnlyOneDate("Expires", read));
    EXPECT_EQ(read.ToEpoch(), date.ToEpoch() + 24 * 3600);
}

// Only the exact texts true and on count as true. TryGetOnlyOneBoolean succeeds for an absent
// name, which reads as false, but refuses a present name with no value or with several.
TEST(HttpDictionaryTest, BooleanReaders) {
    struct Case {
        const char* name;
        bool present;
        Values values;
        bool firstBoolean;
        bool onlyOneResult;
        bool onlyOneOut;
    };
    const Case cases[] = {
        {"absent name reads as false", false, {}, false, true, false},
        {"true", true, {"true"}, true, true, true},
        {"on", true, {"on"}, true, true, true},
        {"capitalised True", true, {"True"}, false, true, false},
        {"one", true, {"1"}, false, true, false},
        {"yes", true, {"yes"}, false, true, false},
        {"empty value", true, {""}, false, true, false},
        {"no values", true, {}, false, false, false},
        {"two values", true, {"on", "true"}, true, false, false},
        {"first value decides", true, {"off", "on"}, false, false, false},
    };
    for (const auto& c : cases) {
        HttpDictionary dict(/*caseSensitive=*/true);
        // A row with present set and an empty list still creates the name, which separates "no
        // values" from "absent name".
        if (c.present) dict.SetValue("flag", c.values);
        // Starting from true makes a row that expects false prove that the reader wrote to the
        // variable, even when it refused.
        bool out = true;
        EXPECT_EQ(dict.GetFirstBoolean("flag"), c.firstBoolean) << c.name;
        EXPECT_EQ(dict.TryGetOnlyOneBoolean("flag", out), c.onlyOneResult) << c.name;
        EXPECT_EQ(out, c.onlyOneOut) << c.name;
    }
}

// AnyEquals compares whole values byte by byte. AnyEqualsCSV splits each value at commas, trims
// blanks and tabs and ignores the case of ASCII letters.
TEST(HttpDictionaryTest, AnyEqualsAndAnyEqualsCsv) {
    struct Case {
        const char* name;
        bool present;
        Values values;
        const char* token;
        bool anyEquals;
        bool anyEqualsCsv;
    };
    // In the row of bare commas every item is empty after trimming, and an empty item does not
    // match even an empty token. An empty value equals the empty token in the exact test only.
    const Case cases[] = {
        {"token inside one list", true, {"keep-alive, Upgrade"}, "upgrade", false, true},
        {"token padded in a second value", true, {"keep-alive", " \tUPGRADE  "}, "upgrade", false, true},
        {"exact single value", true, {"upgrade"}, "upgrade", true, true},
        {"case differs for exact test", true, {"Upgrade"}, "upgrade", false, true},
        {"longer item does not match", true, {"upgrades, x"}, "upgrade", false, false},
        {"inner blank is kept", true, {"up grade"}, "upgrade", false, false},
        {"empty items never match", true, {",  , \t,"}, "", false, false},
        {"empty value matches exactly only", true, {""}, "", true, false},
        {"no values", true, {}, "upgrade", false, false},
        {"absent name", false, {}, "upgrade", false, false},
        {"bytes above ASCII compare exactly", true, {"\xC3\xA9"}, "\xC3\x89", false, false},
    };
    for (const auto& c : cases) {
        // The dictionary's folding concerns names: connection finds Connection, yet AnyEquals
        // still tells Upgrade from upgrade among the values.
        HttpDictionary headers(/*caseSensitive=*/false);
        if (c.present) headers.SetValue("Connection", c.values);
        EXPECT_EQ(headers.AnyEquals("connection", c.token), c.anyEquals) << c.name;
        EXPECT_EQ(headers.AnyEqualsCSV("connection", c.token), c.anyEqualsCsv) << c.name;
    }
}

TEST(HttpDictionaryTest, CopiesAreIndependent) {
    HttpDictionary original(/*caseSensitive=*/false);
    original.AddValue("Accept", std::string("a"));
    HttpDictionary copy = original;
    // Writing to the copy in another spelling checks two things: the lists are not shared, and the
    // copy still folds names. With exact comparison ACCEPT would become a second entry and the
    // list under accept would lack b.
    copy.AddValue("ACCEPT", std::string("b"));
    EXPECT_EQ(original.entries.at("Accept"), Values({"a"}));
    EXPECT_EQ(copy.entries.at("accept"), Values({"a", "b"})) << "the copy lost its comparator";
}

}  // namespace
