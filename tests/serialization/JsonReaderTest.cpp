#include "framework/serialization/Json.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <random>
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

struct DecodeCase {
    const char* name;
    std::string text;
    size_t index;         // alternative of the result
    std::string compact;  // the result encoded compact
};

void ExpectDecodings(const std::vector<DecodeCase>& cases) {
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        JToken value;
        // A throw is a fatal failure that leaves this helper, so later rows are not run; a
        // mismatch below lets the loop go on.
        ASSERT_NO_THROW(value = Json::Decode(c.text));
        EXPECT_EQ(value.index(), c.index);
        EXPECT_EQ(Json::Encode(value, /*indent=*/false), c.compact);
    }
}

TEST(JsonDecodeTest, Values) {
    ExpectDecodings({
        {"empty text", "", 0, ""},
        {"white space only", "  \n\t\r ", 0, ""},
        {"null", "null", 1, "null"},
        {"true", " true ", 2, "true"},
        {"false", "false", 2, "false"},
        {"integer", "-7", 3, "-7"},
        {"exponent without point is a double", "1e5", 4, "100000"},
        {"integer prefix", "12abc", 3, "12"},
        {"hex reads as zero", "0x1F", 3, "0"},
        {"double", "2.50", 4, "2.5"},
        {"double with exponent", "1.5e3", 4, "1500"},
        {"double prefix", "1.2.3", 4, "1.2"},
        {"string", R"("a b")", 5, R"("a b")"},
        {"string that looks like punctuation", R"("{")", 5, R"("{")"},
        {"empty array", "[]", 6, "[]"},
        {"empty object", "{}", 7, "{}"},
        {"nested", R"({"a":[1,{"b":null}],"c":true})", 7, R"({"a":[1,{"b":null}],"c":true})"},
        {"indented text", "{\n\t\"k\": [\n\t\t1,\n\t\t2\n\t]\n}", 7, R"({"k":[1,2]})"},
        {"later duplicate key wins", R"({"a":1,"a":2})", 7, R"({"a":2})"},
        {"later duplicate key replaces a container", R"({"a":[1,{"b":2}],"b":0,"a":{"c":3}})", 7,
         R"({"a":{"c":3},"b":0})"},
        {"keys out of order, some escaped", R"({"z":1,"\u0061":2,"m":3,"a\u0062":4,"b":5})", 7,
         R"({"a":2,"ab":4,"b":5,"m":3,"z":1})"},
        {"escaped duplicate key replaces the plain one", R"({"a":1,"\u0061":2})", 7, R"({"a":2})"},
    });
}

// The quick conversion must agree with std::stoll and std::stod wherever they take a form it
// does not, and must end a number at its token's end, the end of the text included.
TEST(JsonDecodeTest, NumbersReadAsTheStandardConversionsReadThem) {
    ExpectDecodings({
        {"plus sign", "+5", 3, "5"},
        {"plus sign before a double", "[+2.5]", 6, "[2.5]"},
        {"vertical tab before digits is part of the word", "\v7", 3, "7"},
        {"hexadecimal double", "0x1.8p1", 4, "3"},
        {"negative hexadecimal integer reads as zero", "-0x10", 3, "0"},
        {"infinity", "inf.", 4, "inf"},
        {"point first", "[.5,-.25]", 6, "[0.5,-0.25]"},
        {"point last", "1.", 4, "1"},
        {"zero double", "-0.0e-999", 4, "-0"},
        {"largest integer", "9223372036854775807", 3, "9223372036854775807"},
        {"smallest integer", "-9223372036854775808", 3, "-9223372036854775808"},
        {"number ends at the end of the text", "[1,22", 6, "[1,22]"},
        {"number ends at a bracket", "[3.25]", 6, "[3.25]"},
        {"escaped key", R"({"k\u00e9":1,"a\tb":[2]})", 7, "{\"a\\tb\":[2],\"k\xc3\xa9\":1}"},
        {"arrays inside objects inside arrays", R"([{"a":[1,2,3]},[[],[1,[2,3]]],4])", 6,
         R"([{"a":[1,2,3]},[[],[1,[2,3]]],4])"},
    });
    ExpectDecodeErrors(Json::Decode, {
                                         {"minus alone", "-", Thrown::InvalidArgument, "stoll"},
                                         {"minus and point", "-.", Thrown::InvalidArgument, "stod"},
                                         {"parenthesis as value", "[(]", Thrown::InvalidArgument, "stoll"},
                                     });
}

// An exponent makes a double, and a value out of the range of long long or of normal doubles is
// the nearest double; only a value beyond every double fails. The prefix rules stay: white
// space, "+" and the bytes after the number are taken as the standard conversions take them.
TEST(JsonDecodeTest, ExponentsAndValuesBeyondTheRangesReadAsTheNearestDouble) {
    const auto decode = [](const std::string& text) { return Json::Decode(text); };
    ExpectNumbers(decode, ExponentAndRangeCases());
    ExpectNumbers(decode, {
                              {"plus sign before an exponent", "+1e2", 100.0},
                              {"vertical tab before an exponent", "\v1e2", 100.0},
                              {"plus sign before a large integer", "+9223372036854775808", 9223372036854775808.0},
                              {"hexadecimal prefix is no exponent", "0x1e5", 0LL},
                          });
    ExpectDecodings({
        {"exponents and a large integer in an array", "[1e5,-2e-3,9223372036854775808]", 6,
         "[100000,-0.002,9223372036854775808]"},
    });
    ExpectDecodeErrors(Json::Decode,
                       {
                           {"overflow without point", "1e400", Thrown::OutOfRange, "stod"},
                           {"negative overflow", "-1e400", Thrown::OutOfRange, "stod"},
                           {"integer beyond every double", "1" + std::string(400, '0'), Thrown::OutOfRange, "stod"},
                           {"overflow with point", "1.0e999", Thrown::OutOfRange, "stod"},
                       });
}

// Short decimals are read without strtod; they must come out as strtod rounds them, bit for
// bit, and anything longer or of another form must still reach the full conversion.
TEST(JsonDecodeTest, DecimalsRoundAsStrtodRoundsThem) {
    const auto decode = [](const std::string& text) { return Json::Decode(text); };
    ExpectNumbers(decode, {
                              {"tenth", "0.1", 0.1},
                              {"fifteen digits", "-12345678901234.5", -12345678901234.5},
                              {"fifteen decimals", "0.000000000000001", 1e-15},
                              {"sixteen digits", "1234567890123456.7", 1234567890123456.7},
                              {"seventeen decimals", "0.12345678901234567", 0.12345678901234567},
                              {"leading zeros", "007.50", 7.5},
                              {"negative zero", "-0.0", -0.0},
                              {"no digits after the point", "12.", 12.0},
                              {"no digits before the point", "-.125", -0.125},
                              {"second point ends the number", "1.5.5", 1.5},
                          });

    std::mt19937_64 random(20);
    for (int i = 0; i < 20000; ++i) {
        const size_t digits = 1 + random() % 17;
        const size_t point = random() % (digits + 1);
        std::string text = random() % 2 == 0 ? "-" : "";
        for (size_t d = 0; d < digits; ++d) {
            if (d == point) text += '.';
            text += static_cast<char>('0' + random() % 10);
        }
        if (point == digits) text += '.';
        const JToken value = Json::Decode(text);
        const auto* real = std::get_if<double>(&value);
        ASSERT_NE(real, nullptr) << text;
        ASSERT_EQ(std::bit_cast<uint64_t>(*real), std::bit_cast<uint64_t>(std::strtod(text.c_str(), nullptr))) << text;
    }
}

TEST(JsonDecodeTest, LenientStructure) {
    // Missing and repeated commas are both accepted between members, and the end of the text
    // closes open arrays. The form feed row gives one element because its three characters make a
    // single word, of which the integer conversion takes the 1.
    ExpectDecodings({
        {"text after the first value is ignored", R"({"a":1} ]] {{ garbage)", 7, R"({"a":1})"},
        {"object without commas", R"({"a":1 "b":2})", 7, R"({"a":1,"b":2})"},
        {"object with extra commas", R"({,"a":1,,"b":2,})", 7, R"({"a":1,"b":2})"},
        {"array without closing bracket", "[1,2", 6, "[1,2]"},
        {"array without commas", "[1 2 3]", 6, "[1,2,3]"},
        {"leading comma in array", "[,1]", 6, "[1]"},
        {"unclosed nested arrays", "[[1,[2", 6, "[[1,[2]]]"},
        {"form feed is part of a word", "[1\f2]", 6, "[1]"},
    });
}

TEST(JsonDecodeTest, StringEscapes) {
    ExpectDecodings({
        {"short escapes", R"("\b\f\n\r\t")", 5, R"("\b\f\n\r\t")"},
        {"quote, backslash and slash", R"("\"\\\/")", 5, R"("\"\\\/")"},
        {"unknown escape gives the byte", R"("\x\q")", 5, R"("xq")"},
        {"two-byte character", R"("\u00e9")", 5, "\"\xc3\xa9\""},
        {"upper-case hex digits", R"("\u00E9")", 5, "\"\xc3\xa9\""},
        {"surrogate pair", R"("\ud83d\ude00")", 5, "\"\xf0\x9f\x98\x80\""},
        {"high surrogate before a plain unit", R"("\ud83d\u0041")", 5,
         "\"\xef\xbf\xbd"
         "A\""},
        {"lone low surrogate", R"("\ude00")", 5, "\"\xef\xbf\xbd\""},
        {"unterminated string", R"("abc)", 5, R"("abc")"},
        {"trailing backslash dropped", "\"abc\\", 5, R"("abc")"},
        {"UTF-8 passes", "\"caf\xc3\xa9\"", 5, "\"caf\xc3\xa9\""},
    });
}

TEST(JsonDecodeTest, Errors) {
    ExpectDecodeErrors(
        Json::Decode,
        {
            {"unclosed object", R"({"a":1)", Thrown::RuntimeError, "Json tokens out of bounds."},
            {"key without value", R"({"a":)", Thrown::RuntimeError, "Json tokens out of bounds."},
            {"lone key", R"({"a")", Thrown::RuntimeError, "Json tokens out of bounds."},
            {"comma at the end of the text", "[1,", Thrown::RuntimeError, "Json tokens out of bounds."},
            {"number as key", "{1}", Thrown::RuntimeError, "Invalid JSON object. 2"},
            {"bracket as key", R"({"a":1,])", Thrown::RuntimeError, "Invalid JSON object. 6"},
            {"string instead of colon", R"({"a" "b"})", Thrown::RuntimeError, "Invalid JSON key value seperator."},
            {"quoted colon", R"({"a" ":" 1})", Thrown::RuntimeError, "Invalid JSON key value seperator."},
            {"comma before closing bracket", "[1,]", Thrown::InvalidArgument, "stoll"},
            {"closing bracket as value", "]", Thrown::InvalidArgument, "stoll"},
            {"capitalised True", "True", Thrown::InvalidArgument, "stoll"},
            {"upper-case TRUE", "TRUE", Thrown::InvalidArgument, "stoll"},
            {"nul", "nul", Thrown::InvalidArgument, "stoll"},
            {"point without digits", ".x", Thrown::InvalidArgument, "stod"},
            {"high surrogate before other text", R"("\ud83dxxxxxx")", Thrown::RuntimeError,
             "Low surogate must begin with \\u"},
            {"high surrogate near the end", R"("\ud83dab)", Thrown::RuntimeError, "Not enough chars"},
            {"short escape at the end", R"("\u12)", Thrown::RuntimeError, "Not enough chars"},
            {"bad hex digit", R"("\u00g1")", Thrown::RuntimeError, "Invalid hex value"},
            {"bad hex digit in the low surrogate", R"("\ud83d\uZZZZ")", Thrown::RuntimeError, "Invalid hex value"},
            {"bad escape after the first value", R"({"a":1} "\u00g1")", Thrown::RuntimeError, "Invalid hex value"},
        });
}

// Hostile nesting must cost heap, not call stack, both reading and releasing it.
TEST(JsonDecodeTest, MillionLevelsDecodeWithoutRecursion) {
    constexpr size_t kDepth = 1'000'000;
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"closed", std::string(kDepth, '[') + std::string(kDepth, ']')},
        {"unclosed", std::string(kDepth, '[')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JToken value = Json::Decode(c.text);
        // Both cases expect the same text, as the end of the input closes whatever arrays are
        // open.
        EXPECT_EQ(Json::Encode(value, /*indent=*/false), std::string(kDepth, '[') + std::string(kDepth, ']'));
    }

    std::string objects;
    for (size_t level = 0; level < kDepth; ++level) objects.append(R"({"k":)");
    // The last key has no value, so the decoder throws with a million objects open; what it has
    // built by then must also be released without recursion.
    EXPECT_THROW(Json::Decode(objects), std::runtime_error);
    objects.append("1");
    objects.append(kDepth, '}');
    const JToken value = Json::Decode(objects);
    EXPECT_EQ(Json::Encode(value, /*indent=*/false), objects);
}

// Token lengths are stored in 28 bits; a string or word longer than that must still come
// whole, so this takes one of each just past the limit (about half a gigabyte of text).
TEST(JsonDecodeTest, TokensLongerThanTheirLengthFieldComeWhole) {
    // This is 268435459, four more than 28 bits can hold; cut to 28 bits it would read as 3.
    constexpr size_t kLong = (size_t{1} << 28) + 3;
    std::string text = "[\"";
    text.append(kLong, 's');
    text.append("\" ");
    // Leading zeros make a word of exactly kLong characters whose value hangs on its last digit:
    // losing the tail would give 0, not 7.
    text.append(kLong - 1, '0');
    text.append("7]");
    const JToken value = Json::Decode(text);
    // Assigning a fresh string lets go of the big buffer, which clear() would usually keep, and
    // the checks below then work on a value that must own its data.
    text = std::string();
    const auto* array = std::get_if<JArray>(&value);
    ASSERT_NE(array, nullptr);
    ASSERT_EQ(array->Count(), 2u);
    const auto* string = std::get_if<std::string>(&array->GetVector()[0]);
    ASSERT_NE(string, nullptr);
    EXPECT_EQ(string->size(), kLong);
    EXPECT_EQ(string->find_first_not_of('s'), std::string::npos);
    const auto* number = std::get_if<long long>(&array->GetVector()[1]);
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(*number, 7);
}

TEST(JsonDecodeTest, EncodedValuesReadBack) {
    // The space after \x7f ends the hex escape, which would otherwise swallow the letters c, a and
    // f.
    const JObject original{{"text", "a/b \"c\" \x01\x7f caf\xc3\xa9"},
                           {"list", JArray{1, -2, 0.5, true, nullptr, JObject()}},
                           {"nested", JObject{{"x", JArray{JArray{}}}}}};
    for (bool indent : {false, true}) {
        SCOPED_TRACE(indent ? "indented" : "compact");
        EXPECT_EQ(Json::Encode(Json::Decode(Json::Encode(original, indent)), /*indent=*/false),
                  Json::Encode(original, /*indent=*/false));
    }
}

}  // namespace
