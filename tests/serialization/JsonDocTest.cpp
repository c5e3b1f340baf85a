#include "framework/serialization/Json.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/serialization/support/JsonTestSupport.hpp"

namespace {

using namespace Velmor::Framework::Serialization::Json;
using Velmor::Tests::ExpectDecodeErrors;
using Velmor::Tests::ExpectNumbers;
using Velmor::Tests::ExponentAndRangeCases;
using Velmor::Tests::Thrown;

JObject Directive(std::string key, JToken value) {
    return JObject{{"key", std::move(key)}, {"value", std::move(value)}};
}

// The decoded pieces as compact JSON, which shows text and directives side by side.
std::string Decoded(const std::string& document) { return Json::Encode(Json::DocDecode(document), /*indent=*/false); }

TEST(JsonDocEncodeTest, WritesTextAndDirectives) {
    const struct {
        const char* name;
        JArray items;
        bool indent;
        std::string expected;
    } cases[] = {
        {"text, directive and a doubled mark", JArray{"Hello ", Directive("name", "x"), "a@b"}, false,
         "Hello @name \"x\"a@@b"},
        {"value indented on request", JArray{Directive("v", JArray{1LL})}, true, "@v [\n\t1\n]"},
        {"value compact otherwise", JArray{Directive("v", JObject{{"b", 1LL}, {"a", 2LL}})}, false,
         "@v {\"a\":2,\"b\":1}"},
        {"key written unchanged", JArray{Directive("a b@", nullptr)}, false, "@a b@ null"},
        {"nothing between a value and the text after it", JArray{Directive("n", 12LL), "3"}, false, "@n 123"},
        {"other elements write nothing",
         JArray{nullptr, true, 1LL, 2.5, JArray{"t"}, JObject{{"key", 1LL}, {"value", 2LL}}, JObject{{"key", "k"}},
                JObject{{"key", "k"}, {"value", JToken()}}, JObject{}},
         false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Json::DocEncode(c.items, c.indent), c.expected) << c.name;
    }
}

TEST(JsonDocDecodeTest, ReadsTextAndDirectives) {
    // A name starts at the first byte that is not white space and ends at the next space, so it
    // may contain tabs and marks. The value is read next, and text resumes right behind it: in "@n
    // 12 rest" the space stops the number and stays in the text. If no value can start, the
    // directive is lost and its offending byte becomes text, so "a@n ?b" gives "a" and "?b".
    const struct {
        const char* name;
        std::string document;
        std::string expected;
    } cases[] = {
        {"text, directive and a doubled mark", "Hello @name \"x\"@@", R"(["Hello ",{"key":"name","value":"x"},"@"])"},
        {"doubled mark alone", "@@", R"(["@"])"},
        {"mark as last byte dropped", "ab@", R"(["ab"])"},
        {"lone mark", "@", "[]"},
        {"empty document", "", "[]"},
        {"name at the end of the text", "a@name", R"(["a"])"},
        {"byte starting no value is text again", "a@n ?b", R"(["a","?b"])"},
        {"the space that stops a number is text", "@n 12 rest", R"([{"key":"n","value":12}," rest"])"},
        {"white space around the name skipped", "@\n n \t 1", R"([{"key":"n","value":1}])"},
        {"only a space ends a name", "@a\tb@ 1", R"([{"key":"a\tb@","value":1}])"},
        {"literals by prefix", "@t trueish", R"([{"key":"t","value":true},"ish"])"},
        {"false and null", "@f false@z null", R"([{"key":"f","value":false},{"key":"z","value":null}])"},
        {"directives back to back", "@a 1@b 2", R"([{"key":"a","value":1},{"key":"b","value":2}])"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Decoded(c.document), c.expected) << c.name;
    }
}

TEST(JsonDocDecodeTest, ReadsValuesLeniently) {
    const struct {
        const char* name;
        std::string value;
        std::string expected;  // compact
        std::string textAfter;
    } cases[] = {
        {"negative integer", "-7", "-7", ""},
        {"double", "2.50", "2.5", ""},
        {"exponent without point is a double", "1e5x", "100000", "x"},
        {"double with exponent", "1.5e+3x", "1500", "x"},
        {"second minus taken but not converted", "12-3", "12", ""},
        {"second point stops the number", "1.2.3", "1.2", ".3"},
        {"array with missing and extra commas", "[1,,2,]", "[1,2]", ""},
        {"array without commas", "[1 2 [3] \"s\"]", R"([1,2,[3],"s"])", ""},
        {"unterminated array", "[1, [2", "[1,[2]]", ""},
        {"object without colons or commas", R"({"a" 1 "b":2})", R"({"a":1,"b":2})", ""},
        {"object with trailing comma", R"({"a":1,})", R"({"a":1})", ""},
        {"member with a key that is no string dropped", R"({1:2 "k":3})", R"({"k":3})", ""},
        {"key without value dropped", R"({"a"})", "{}", ""},
        {"key without value keeps an earlier member", R"({"a":1 "a"})", R"({"a":1})", ""},
        {"unterminated object", R"({"a":{"b":[)", R"({"a":{"b":[]}})", ""},
        {"byte starting no value ends an array", "[1 x 2]", "[1]", "x 2]"},
        {"byte starting no value ends an object", R"({"a":1 x})", R"({"a":1})", "x}"},
        {"closing brace ends an array inside an object", R"({"a":[1}tail)", R"({"a":[1]})", "tail"},
        {"each object keeps its own pending key", R"({"a":[{"b":1},{"c":{"d":[2]}}],"e":{"f":3}})",
         R"({"a":[{"b":1},{"c":{"d":[2]}}],"e":{"f":3}})", ""},
        {"an object as a key is dropped with its value", R"({{"x":1}:2,"k":{"y":3}})", R"({"k":{"y":3}})", ""},
    };
    for (const auto& c : cases) {
        std::string expected = R"([{"key":"v","value":)" + c.expected + "}";
        if (!c.textAfter.empty()) {
            expected += ",\"" + c.textAfter + "\"";
        }
        EXPECT_EQ(Decoded("@v " + c.value), expected + "]") << c.name;
    }
}

// The value of a lone directive "@n" and the number text.
JToken DirectiveNumber(const std::string& number) {
    const JArray items = Json::DocDecode("@n " + number);
    if (items.Count() == 0) return JToken();
    return std::get<JObject>(items.GetAt(0)).GetValue("value");
}

TEST(JsonDocDecodeTest, ExponentsAndValuesBeyondTheRangesReadAsTheNearestDouble) {
    ExpectNumbers(DirectiveNumber, ExponentAndRangeCases());
}

TEST(JsonDocDecodeTest, ReadsStringEscapes) {
    const struct {
        const char* name;
        std::string literal;
        std::string expected;
    } cases[] = {
        {"control escapes", R"("\b\f\n\r\t")", "\b\f\n\r\t"},
        {"quote, backslash and other bytes", R"("a\"b\\c\/d\q")", "a\"b\\c/dq"},
        {"two-byte character", R"("\u00e9.")", "\xc3\xa9."},
        {"surrogate pair", R"("\ud83d\ude00.")", "\xf0\x9f\x98\x80."},
        {"ASCII letter", R"("\u0041b")", "Ab"},
        {"lone low surrogate", R"("\udc00")", "\xef\xbf\xbd"},
        {"bad hex digit counts as 0", R"("\u00g1")", "\x01"},
        {"short escape dropped, rest is text", R"("\u12")", "12"},
        {"unterminated string", R"("abc)", "abc"},
        {"backslash as last byte", R"("ab\)", "ab"},
    };
    for (const auto& c : cases) {
        const JArray items = Json::DocDecode("@s " + c.literal);
        ASSERT_EQ(items.Count(), 1u) << c.name;
        std::string value;
        // The string is taken out directly rather than through Decoded, because JSON encoding
        // would escape control characters again and blur which bytes were stored.
        ASSERT_TRUE(std::get<JObject>(items.GetAt(0)).TryGetValueAsType("value", value)) << c.name;
        EXPECT_EQ(value, c.expected) << c.name;
    }
}

TEST(JsonDocDecodeTest, ReportsBrokenSurrogatesAndNumbers) {
    ExpectDecodeErrors(Json::DocDecode,
                       {
                           {"high surrogate before a unit that is no low one", R"(@s "\ud83d\u0041")",
                            Thrown::RuntimeError, "Not a lower utf-16 surrogate pair."},
                           {"high surrogate at the end", R"(@s "\ud83d)", Thrown::RuntimeError,
                            "Could not read lower utf-16 surrogate pair."},
                           {"high surrogate before no escape", R"(@s "\ud83dxxxxxx")", Thrown::RuntimeError,
                            "Could not read lower utf-16 surrogate pair."},
                           {"lone minus", "@n -", Thrown::InvalidArgument, "stoll"},
                           {"minus and point", "@n -.", Thrown::InvalidArgument, "stod"},
                           {"double out of range", "@n 1.0e999", Thrown::OutOfRange, "stod"},
                           {"overflow without point", "@n 1e400", Thrown::OutOfRange, "stod"},
                           {"integer beyond every double", "@n 1" + std::string(400, '0'), Thrown::OutOfRange, "stod"},
                           {"inside a container", "text @a [1, {\"k\": -}]", Thrown::InvalidArgument, "stoll"},
                       });
}

TEST(JsonDocTest, DocumentReadsBackAsItWasWritten) {
    // The marks in "@ and @@" are doubled to "@@ and @@@@" in the document and halved again on
    // reading. The values before a text end in a quote or a bracket, so the text cannot run into
    // them.
    const JArray items{"Hello ", Directive("name", "x"), "@ and @@",
                       Directive("list", JArray{1LL, "two", JObject{{"three", 3.5}}}), " end"};
    // The white space added by indenting lies inside the values, where reading skips it, so both
    // forms must give the same items.
    for (const bool indent : {false, true}) {
        EXPECT_EQ(Json::Encode(Json::DocDecode(Json::DocEncode(items, indent)), /*indent=*/false),
                  Json::Encode(items, /*indent=*/false))
            << (indent ? "indented" : "compact");
    }
    // Nothing separates a value from the text after it, so a digit there joins the number.
    EXPECT_EQ(Decoded(Json::DocEncode(JArray{Directive("n", 12LL), "3"}, /*indent=*/false)),
              R"([{"key":"n","value":123}])");
}

TEST(JsonDocDecodeTest, DeepNestingCostsNoStack) {
    constexpr size_t kDepth = 200'000;
    const struct {
        const char* name;
        std::string value;
    } cases[] = {
        {"arrays", std::string(kDepth, '[')},
        {"objects as keys", std::string(kDepth, '{')},
        {"object members",
         [] {
             std::string text;
             for (size_t i = 0; i < kDepth / 8; ++i) text += "{\"a\":";
             return text;
         }()},
    };
    for (const auto& c : cases) {
        JArray items;
        ASSERT_NO_THROW(items = Json::DocDecode("@d " + c.value + " tail")) << c.name;
        // Every level ends at the letter, which is text again.
        ASSERT_EQ(items.Count(), 2u) << c.name;
        EXPECT_EQ(std::get<std::string>(items.GetAt(1)), "tail") << c.name;
    }
}

}  // namespace
