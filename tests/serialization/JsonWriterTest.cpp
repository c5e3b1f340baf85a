/*
 * Checks the JSON text that Json::Encode, Json::EncodeTo and JsonWriter produce, mostly through
 * tables that pair a value with its exact expected bytes. Encode is held against literals and two
 * slow references, one that escapes byte by byte and one that indents line by line. The piecewise
 * EncodeTo and the call-by-call JsonWriter are then compared with Encode, so a wrong literal here
 * would weaken the later comparisons too. The last test covers Json::tab on its own.
 */
#include "framework/serialization/Json.hpp"
#include "framework/serialization/JsonWriter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

using namespace Velmor::Framework::Serialization::Json;

// One table row. A default JToken() holds no value and encodes to no text at all, while nullptr
// encodes to null; the tables depend on keeping the two apart.
struct EncodeCase {
    const char* name;
    JToken value;
    std::string expected;
};

// The rows share one EXPECT line, so the name is what tells a failing row from the others. EXPECT
// rather than ASSERT lets the remaining rows run after a mismatch.
void ExpectEncodings(const std::vector<EncodeCase>& cases, bool indent) {
    for (const EncodeCase& c : cases) EXPECT_EQ(Json::Encode(c.value, indent), c.expected) << c.name;
}

// The smallest long long comes from numeric_limits because it has no plain literal: the minus sign
// would apply to 9223372036854775808, which does not fit the type.
TEST(JsonEncodeTest, Scalars) {
    const std::vector<EncodeCase> cases = {
        {"no value", JToken(), ""},
        {"null", nullptr, "null"},
        {"true", true, "true"},
        {"false", false, "false"},
        {"zero", 0, "0"},
        {"negative", -42, "-42"},
        {"smallest integer", std::numeric_limits<long long>::min(), "-9223372036854775808"},
        {"largest integer", std::numeric_limits<long long>::max(), "9223372036854775807"},
    };
    // A scalar has no lines to indent, so both forms must give the same text.
    ExpectEncodings(cases, /*indent=*/false);
    ExpectEncodings(cases, /*indent=*/true);
}

// The expected texts follow from rounding to six decimals, then dropping trailing zeros and a bare
// point. 1.0000001 becomes 1.000000 and then 1; -1e-7 becomes -0.000000 and then -0, so the sign
// survives the rounding. Large values are written digit by digit, never with an exponent.
TEST(JsonEncodeTest, DoublesKeepSixDecimalsWithoutTrailingZeros) {
    const std::vector<EncodeCase> cases = {
        {"whole", 3.0, "3"},
        {"two", 2.0, "2"},
        {"tenth", 0.1, "0.1"},
        {"half", 2.5, "2.5"},
        {"eighth", 0.125, "0.125"},
        {"hundred", 100.0, "100"},
        {"too small", 1e-9, "0"},
        {"too small negative", -1e-7, "-0"},
        {"negative zero", -0.0, "-0"},
        {"beyond six decimals", 1.0000001, "1"},
        {"six decimals", 0.000001, "0.000001"},
        {"large", 1e20, "100000000000000000000"},
        {"negative", -12.75, "-12.75"},
        {"infinity", std::numeric_limits<double>::infinity(), "inf"},
        {"negative infinity", -std::numeric_limits<double>::infinity(), "-inf"},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    ExpectEncodings(cases, /*indent=*/false);
}

// The largest double is about 1.79769e308, so its whole part has 308 + 1 = 309 digits. The exact
// size also shows that no point or decimals follow, and that no fixed buffer cut the number short.
TEST(JsonEncodeTest, LargestDoubleIsWrittenInFull) {
    const std::string text = Json::Encode(std::numeric_limits<double>::max(), /*indent=*/false);
    EXPECT_EQ(text.size(), 309u);
    EXPECT_EQ(text.substr(0, 6), "179769");
}

// Raw literals show the expected text as it stands. The two rows with bytes from 0x80 up need
// ordinary literals, since hex escapes do not work in raw ones. The NUL row passes its length of
// 3, because a conversion from a plain literal would stop at the NUL.
TEST(JsonEncodeTest, StringEscapes) {
    const std::vector<EncodeCase> cases = {
        {"empty", "", R"("")"},
        {"plain", "abc", R"("abc")"},
        {"slash", "a/b", R"("a\/b")"},
        {"double quote", "say \"hi\"", R"("say \"hi\"")"},
        {"backslash", "C:\\dir", R"("C:\\dir")"},
        {"short escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {"control byte", "\x01", R"("\u0001")"},
        {"last control byte", "\x1f", R"("\u001f")"},
        {"vertical tab", "\v", R"("\u000b")"},
        {"delete", "\x7f", R"("\u007f")"},
        {"nul byte", std::string("a\0b", 3), R"("a\u0000b")"},
        {"e-acute passes", "caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"invalid UTF-8 passes", "\xff\x80", "\"\xff\x80\""},
        {"escapes at both ends", "/x/", R"("\/x\/")"},
        {"only escapes", "\"\\/", R"("\"\\\/")"},
    };
    ExpectEncodings(cases, /*indent=*/false);
    ExpectEncodings(cases, /*indent=*/true);
}

// Each byte by itself, as the escape table says: the reference for strings of any length.
std::string EscapedByteByByte(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        // Where char is signed, 0x80 is -128: it would pass the test for control bytes below and
        // turn into an escape, and the shift would give a negative index.
        const auto byte = static_cast<unsigned char>(ch);
        switch (ch) {
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '/': out += "\\/"; break;
            case '\\': out += "\\\\"; break;
            default:
                if (byte < 0x20 || byte == 0x7f) {
                    const char* digits = "0123456789abcdef";
                    out += "\\u00";
                    out += digits[byte >> 4];
                    out += digits[byte & 0x0f];
                } else {
                    out += ch;
                }
        }
    }
    return out + "\"";
}

// Strings are scanned in words and copied in runs; every length around a word or run boundary,
// with each kind of byte at every position, must come out as the byte-by-byte escaping does.
TEST(JsonEncodeTest, EscapesAtEveryPositionAndLength) {
    // The bytes sit on both sides of each limit: 0x1f is escaped and 0x20 is not, 0x7f is escaped
    // and 0x80 is not. A scan that is off by one, or that treats high bytes as negative, fails on
    // one of them. The 'a' stands for a byte that needs no escape.
    const char specials[] = {'"', '/', '\\', '\n', '\x01', '\x1f', '\x7f', '\x20', '\x80', '\xff', 'a'};
    // Lengths gather around 8, 16, 32 and 64. They add up to 338 positions, which with 11 bytes
    // each makes 3718 strings.
    for (size_t length : {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 40, 64, 65}) {
        for (size_t position = 0; position < length; ++position) {
            for (const char special : specials) {
                // A fresh string each time keeps exactly one special byte in it, so a failure
                // points to one position.
                std::string text(length, 'x');
                text[position] = special;
                // ASSERT stops at the first mismatch, since one error in the scan could otherwise
                // report thousands. The byte is printed as a number because it may not be
                // printable; where char is signed, 0xff shows as -1.
                ASSERT_EQ(Json::Encode(text, /*indent=*/false), EscapedByteByByte(text))
                    << "length " << length << " position " << position << " byte " << int(special);
            }
        }
    }
}

// Commas depend on the number of elements, not on whether they wrote something: a JToken() between
// 1 and 2 leaves [1,,2], and two of them alone leave [,]. Members are sorted by the bytes of their
// keys, whatever order they were given in.
TEST(JsonEncodeTest, CompactContainers) {
    const std::vector<EncodeCase> cases = {
        {"empty array", JArray(), "[]"},
        {"empty object", JObject(), "{}"},
        {"array", JArray{1, "a", nullptr, false, 0.5}, R"([1,"a",null,false,0.5])"},
        {"keys in byte order", JObject{{"b", 1}, {"a", 2}, {"z", 3}}, R"({"a":2,"b":1,"z":3})"},
        {"escaped key", JObject{{"a/b", "c d"}}, R"({"a\/b":"c d"})"},
        {"nested", JObject{{"k", JArray{JObject(), JArray{JArray()}}}}, R"({"k":[{},[[]]]})"},
        {"element with no value", JArray{1, JToken(), 2}, "[1,,2]"},
        {"member with no value", JObject{{"k", JToken()}}, R"({"k":})"},
        {"members with no value", JObject{{"a", JToken()}, {"b", 1}}, R"({"a":,"b":1})"},
        {"only elements with no value", JArray{JToken(), JToken()}, "[,]"},
    };
    ExpectEncodings(cases, /*indent=*/false);
}

// An empty container still breaks its line, so [] becomes a bracket, a line feed and a bracket.
// The closing bracket stands at the depth of its own container, one tab less than the elements. An
// element without a value keeps its tabs, and a member without one keeps the space after the
// colon.
TEST(JsonEncodeTest, IndentedContainers) {
    const std::vector<EncodeCase> cases = {
        {"empty array", JArray(), "[\n]"},
        {"empty object", JObject(), "{\n}"},
        {"object holding an array", JObject{{"k", JArray{1, 2}}}, "{\n\t\"k\": [\n\t\t1,\n\t\t2\n\t]\n}"},
        {"nested empties", JArray{JArray(), JObject()}, "[\n\t[\n\t],\n\t{\n\t}\n]"},
        {"keys in byte order", JObject{{"b", true}, {"a", nullptr}}, "{\n\t\"a\": null,\n\t\"b\": true\n}"},
        {"element with no value", JArray{1, JToken(), 2}, "[\n\t1,\n\t,\n\t2\n]"},
        {"member with no value", JObject{{"k", JToken()}}, "{\n\t\"k\": \n}"},
        {"string with line feed stays on its line", JArray{"a\nb"}, "[\n\t\"a\\nb\"\n]"},
        {"three levels", JObject{{"a", JObject{{"b", JArray{"c"}}}}},
         "{\n\t\"a\": {\n\t\t\"b\": [\n\t\t\t\"c\"\n\t\t]\n\t}\n}"},
    };
    ExpectEncodings(cases, /*indent=*/true);
}

TEST(JsonEncodeTest, CompactFormHasNoWhiteSpaceOutsideStrings) {
    // The keys are given as b, a, z and must come out as a, b, z. The one space in the expected
    // text belongs to a string value.
    const JObject value{{"b", JArray{1, JObject{{"x", nullptr}}}}, {"a", "two words"}, {"z", JObject()}};
    EXPECT_EQ(Json::Encode(value, /*indent=*/false), R"({"a":"two words","b":[1,{"x":null}],"z":{}})");
}

// The HTML-to-JSON shape: the members come out as Attributes, Children, Tag.
TEST(JsonEncodeTest, ElementShapedObject) {
    JObject attributes;
    attributes.SetValue("href", "/a");
    attributes.SetValue("disabled", nullptr);
    JArray children;
    children.Add("x/y");
    // Members are set in the reverse of their expected order, as href is set before disabled
    // above, so the output can match only if the keys are sorted.
    JObject element;
    element.SetValue("Tag", "a");
    element.SetValue("Children", std::move(children));
    element.SetValue("Attributes", std::move(attributes));
    EXPECT_EQ(Json::Encode(element, /*indent=*/true),
              "{\n"
              "\t\"Attributes\": {\n"
              "\t\t\"disabled\": null,\n"
              "\t\t\"href\": \"\\/a\"\n"
              "\t},\n"
              "\t\"Children\": [\n"
              "\t\t\"x\\/y\"\n"
              "\t],\n"
              "\t\"Tag\": \"a\"\n"
              "}");
}

// Builds the indented text of `depth` nested arrays around "x" line by line.
std::string IndentedNesting(size_t depth) {
    // For depth 2 the first loop writes "[" and a tabbed "[", then comes "x" behind two tabs, and
    // the last loop closes with a tabbed "]" and a bare "]".
    std::string text;
    for (size_t level = 0; level < depth; ++level) {
        text.append(level, '\t');
        text.append("[\n");
    }
    text.append(depth, '\t');
    text.append("\"x\"");
    // The test compares before it decrements, so the body sees depth - 1 down to 0. A condition of
    // level >= 0 would never end, because size_t cannot go negative.
    for (size_t level = depth; level-- > 0;) {
        text.push_back('\n');
        text.append(level, '\t');
        text.push_back(']');
    }
    return text;
}

// Wraps from the inside out in a loop, so building does not recurse however large the depth; depth
// 0 returns the value unchanged. The moved-from value is assigned again before it is next read.
JToken NestedArraysAround(JToken value, size_t depth) {
    for (size_t level = 0; level < depth; ++level) {
        JArray outer;
        outer.Add(std::move(value));
        value = std::move(outer);
    }
    return value;
}

TEST(JsonEncodeTest, DeepNestingIndentsOneTabPerLevel) {
    // The indented text holds depth squared tabs, here 9,000,000: 4,498,500 before the opening
    // brackets, as many before the closing ones and 3000 before "x". That growth limits how deep
    // an indented test can go.
    constexpr size_t kDepth = 3000;
    const JToken value = NestedArraysAround("x", kDepth);
    EXPECT_EQ(Json::Encode(value, /*indent=*/true), IndentedNesting(kDepth));
}

TEST(JsonEncodeTest, MillionLevelsEncodeWithoutRecursion) {
    // One call frame per level would exhaust a usual stack at this depth. The value is also
    // destroyed when the test ends, so the destructor of JToken must cope with a million levels as
    // well. The compact form keeps the text near two million bytes, where tabs would need about
    // 10^12.
    constexpr size_t kDepth = 1'000'000;
    const JToken value = NestedArraysAround(JObject{{"k", 1}}, kDepth);
    const std::string expected = std::string(kDepth, '[') + R"({"k":1})" + std::string(kDepth, ']');
    EXPECT_EQ(Json::Encode(value, /*indent=*/false), expected);
}

// The text of EncodeTo, gathered from its pieces.
std::string EncodeInPieces(const JToken& value, bool indent, size_t* pieces = nullptr) {
    std::string text;
    size_t count = 0;
    Json::EncodeTo(value, indent, [&](std::string_view piece) {
        // An empty piece is never to be handed over, so this runs for each piece of every value
        // that goes through the helper.
        EXPECT_FALSE(piece.empty());
        // The bytes are copied during the call, so nothing here relies on the view staying valid
        // after the sink returns.
        text.append(piece);
        ++count;
    });
    if (pieces != nullptr) *pieces = count;
    return text;
}

TEST(JsonEncodeToTest, PiecesJoinToTheTextOfEncode) {
    // Escapes and long runs straddle the piece boundaries of a text of several pieces.
    std::string longText;
    // Seven steps add 37 bytes of output: 13 for the escaped group and 24 for six times "text". As
    // 37 is odd, the escapes keep shifting against a piece boundary at a power of two, and some of
    // them land across it.
    for (int i = 0; i < 200000; ++i) longText += (i % 7 == 0) ? "a/\\\"\x01" : "text";
    // Puts a single escaped byte inside what was a plain run.
    longText[1234] = '\x7f';
    const std::string hugeRun(1500 * 1000, 'x');
    JArray many;
    for (int i = 0; i < 50000; ++i) many.Add(JObject{{"n", i}, {"s", "a/b"}, {"d", 0.5}, {"z", nullptr}});
    const struct {
        const char* name;
        JToken value;
    } cases[] = {
        {"no value", JToken()},
        {"scalar", 42},
        {"empty object", JObject()},
        {"long escaped string", longText},
        {"string longer than several pieces", hugeRun},
        {"many members", JObject{{"list", std::move(many)}, {"text", longText}}},
        {"deep nesting", NestedArraysAround("x", 3000)},
    };
    for (const auto& c : cases) {
        for (bool indent : {false, true}) {
            EXPECT_EQ(EncodeInPieces(c.value, indent), Json::Encode(c.value, indent)) << c.name << " indent " << indent;
        }
    }
    size_t pieces = 0;
    // Nothing in the run needs an escape, so the text is the run plus its two quotes, 1,500,002
    // bytes.
    EXPECT_EQ(EncodeInPieces(hugeRun, false, &pieces).size(), hugeRun.size() + 2);
    EXPECT_GT(pieces, 1u);
    // A value that writes nothing must not call the sink at all, not even with an empty piece; the
    // helper then overwrites the earlier count with 0.
    EncodeInPieces(JToken(), true, &pieces);
    EXPECT_EQ(pieces, 0u);
}

TEST(JsonEncodeToTest, ThrowingSinkStopsTheEncoding) {
    // Two long strings guarantee that more text is waiting after the first piece, so an encoder
    // that went on, or flushed what it held while unwinding, would call the sink again.
    const std::string hugeRun(1500 * 1000, 'x');
    size_t calls = 0;
    auto failing = [&calls](std::string_view) {
        // Counted before the throw, and through a reference, so the count holds even if EncodeTo
        // works on a copy of the lambda.
        ++calls;
        throw std::runtime_error("full");
    };
    EXPECT_THROW(Json::EncodeTo(JArray{hugeRun, hugeRun}, /*indent=*/true, failing), std::runtime_error);
    EXPECT_EQ(calls, 1u);
}

// Values written call by call come out as the encoding of the same value built as a JToken,
// whether collected or handed to a sink.
TEST(JsonWriterTest, CallsGiveTheBytesOfEncode) {
    // Each list of calls runs four times, on a collecting and on a handing writer in both forms,
    // so it must not depend on an earlier run.
    const struct {
        const char* name;
        std::function<void(JsonWriter&)> calls;
        JToken value;
    } cases[] = {
        {"nothing at all", [](JsonWriter& w) { w.Nothing(); }, JToken()},
        {"scalar", [](JsonWriter& w) { w.Double(2.5); }, 2.5},
        {"empty containers",
         [](JsonWriter& w) {
             w.BeginArray();
             w.BeginObject();
             w.EndObject();
             w.BeginArray();
             w.EndArray();
             w.EndArray();
         },
         JArray{JObject(), JArray()}},
        {"members in the order given, which is key order",
         [](JsonWriter& w) {
             // The writer puts keys down as they come, while Encode sorts them. The rows must
             // therefore give their keys in byte order or the texts would differ.
             w.BeginObject();
             w.Key("a/b");
             w.Integer(-7);
             w.Key("b");
             w.BeginArray();
             w.Null();
             w.Bool(true);
             w.String("x\"\x01");
             w.EndArray();
             w.Key("c");
             w.Bool(false);
             w.EndObject();
         },
         JObject{{"a/b", -7}, {"b", JArray{nullptr, true, "x\"\x01"}}, {"c", false}}},
        {"elements and members holding no value",
         [](JsonWriter& w) {
             // Nothing() takes up a place like any other element, so the compact text here is
             // [1,,{"k":},].
             w.BeginArray();
             w.Integer(1);
             w.Nothing();
             w.BeginObject();
             w.Key("k");
             w.Nothing();
             w.EndObject();
             w.Nothing();
             w.EndArray();
         },
         JArray{1, JToken(), JObject{{"k", JToken()}}, JToken()}},
        {"a value inside a written container",
         [](JsonWriter& w) {
             w.BeginObject();
             w.Key("v");
             // The ready-made value starts one level down, so in the indented form its lines must
             // carry on from the depth of the writer, not from zero.
             w.Value(JArray{JObject{{"n", 1.25}}, "s"});
             w.EndObject();
         },
         JObject{{"v", JArray{JObject{{"n", 1.25}}, "s"}}}},
        {"keys encoded beforehand, escapes and all",
         [](JsonWriter& w) {
             // Being static, the keys are encoded in the first run and reused by later writers,
             // indented or not. kPlain is also used at two depths, so an encoded key cannot
             // contain indentation.
             static const JsonWriter::EncodedKey kEscaped("a/\"\x01");
             static const JsonWriter::EncodedKey kPlain("b");
             w.BeginObject();
             w.Key(kEscaped);
             w.Integer(1);
             w.Key(kPlain);
             w.BeginObject();
             w.Key(kPlain);
             w.Null();
             w.EndObject();
             w.EndObject();
         },
         JObject{{"a/\"\x01", 1}, {"b", JObject{{"b", nullptr}}}}},
    };
    for (const auto& c : cases) {
        for (bool indent : {false, true}) {
            JsonWriter collected(indent);
            c.calls(collected);
            EXPECT_EQ(collected.Take(), Json::Encode(c.value, indent)) << c.name << " indent " << indent;
            std::string pieces;
            const Json::Sink sink = [&pieces](std::string_view piece) { pieces.append(piece); };
            JsonWriter handed(indent, sink);
            c.calls(handed);
            // Finish hands over the text the writer still holds; without it a short text would not
            // have reached the sink.
            handed.Finish();
            EXPECT_EQ(pieces, Json::Encode(c.value, indent)) << c.name << " indent " << indent;
        }
    }
}

// A sink made in the call that constructs the writer is a temporary: the writer keeps its own
// copy, so writing after that statement reaches the sink (AddressSanitizer catches a writer
// that kept only its address).
TEST(JsonWriterTest, SinkMadeInTheConstructorCallIsKept) {
    // Declared before the writer, so it is destroyed after it and the reference inside the sink
    // stays valid.
    std::string pieces;
    JsonWriter writer(/*indent=*/false, [&pieces](std::string_view piece) { pieces.append(piece); });
    writer.BeginArray();
    writer.Integer(1);
    writer.String("two");
    writer.EndArray();
    writer.Finish();
    EXPECT_EQ(pieces, "[1,\"two\"]");
}

// Calls out of place are refused with std::logic_error before anything is written: the text
// is then what the calls before them gave, and nothing has reached the sink.
TEST(JsonWriterTest, MisplacedCallsThrowAndWriteNothing) {
    const struct {
        const char* name;
        std::function<void(JsonWriter&)> before;
        std::function<void(JsonWriter&)> misuse;
    } cases[] = {
        {"key at the top", [](JsonWriter&) {}, [](JsonWriter& w) { w.Key("k"); }},
        {"key in an array", [](JsonWriter& w) { w.BeginArray(); }, [](JsonWriter& w) { w.Key("k"); }},
        {"encoded key in an array", [](JsonWriter& w) { w.BeginArray(); },
         [](JsonWriter& w) { w.Key(JsonWriter::EncodedKey("k")); }},
        {"key after the object closed",
         [](JsonWriter& w) {
             w.BeginObject();
             w.EndObject();
         },
         [](JsonWriter& w) { w.Key("k"); }},
        {"end object at the top", [](JsonWriter&) {}, [](JsonWriter& w) { w.EndObject(); }},
        {"end object in an array", [](JsonWriter& w) { w.BeginArray(); }, [](JsonWriter& w) { w.EndObject(); }},
        {"end array at the top", [](JsonWriter&) {}, [](JsonWriter& w) { w.EndArray(); }},
        {"end array in an object",
         [](JsonWriter& w) {
             // The innermost open container decides: an array is open further out, yet EndArray
             // must be refused while the object is open.
             w.BeginArray();
             w.BeginObject();
         },
         [](JsonWriter& w) { w.EndArray(); }},
        {"end array once too often",
         [](JsonWriter& w) {
             // Closing must forget the array, so the second EndArray finds nothing open.
             w.BeginArray();
             w.EndArray();
         },
         [](JsonWriter& w) { w.EndArray(); }},
    };
    for (const auto& c : cases) {
        for (bool indent : {false, true}) {
            JsonWriter refused(indent);
            // Gets the same opening calls but not the misplaced one. Comparing the two shows that
            // the refused call left no stray comma, line break or bracket. Several rows stop with
            // a container still open, so Take, unlike Finish, must accept an incomplete value.
            JsonWriter reference(indent);
            c.before(refused);
            c.before(reference);
            EXPECT_THROW(c.misuse(refused), std::logic_error) << c.name << " indent " << indent;
            EXPECT_EQ(refused.Take(), reference.Take()) << c.name << " indent " << indent;

            std::string pieces;
            JsonWriter handed(indent, [&pieces](std::string_view piece) { pieces.append(piece); });
            c.before(handed);
            EXPECT_THROW(c.misuse(handed), std::logic_error) << c.name << " indent " << indent;
            // Finish is not called, so the text of the opening calls is still held by the writer,
            // and a refused call must not push it out.
            EXPECT_EQ(pieces, "") << c.name << " indent " << indent;
        }
    }
}

// Finish needs a sink and a complete value; Take needs a writer without a sink.
TEST(JsonWriterTest, FinishAndTakeOnTheWrongWriterThrow) {
    std::string pieces;
    const Json::Sink sink = [&pieces](std::string_view piece) { pieces.append(piece); };
    {
        JsonWriter collecting(/*indent=*/false);
        collecting.Integer(1);
        EXPECT_THROW(collecting.Finish(), std::logic_error);
        // The refused Finish must leave the collected text whole.
        EXPECT_EQ(collecting.Take(), "1");
    }
    {
        // A Json::Sink that holds no function counts as no sink, so this writer collects its text
        // and Take works.
        JsonWriter withEmptySink(/*indent=*/false, Json::Sink());
        withEmptySink.Integer(2);
        EXPECT_THROW(withEmptySink.Finish(), std::logic_error);
        EXPECT_EQ(withEmptySink.Take(), "2");
    }
    for (int depth : {1, 2}) {
        JsonWriter handed(/*indent=*/true, sink);
        for (int level = 0; level < depth; ++level) handed.BeginArray();
        // Refused while arrays are open, but not for good: once they are closed, the same writer
        // finishes normally with the complete text.
        EXPECT_THROW(handed.Finish(), std::logic_error) << "depth " << depth;
        EXPECT_EQ(pieces, "") << "depth " << depth;
        for (int level = 0; level < depth; ++level) handed.EndArray();
        // The value is complete by now, so it is the sink alone that rules out Take. The Finish
        // after it shows that the refusal lost no text.
        EXPECT_THROW(handed.Take(), std::logic_error) << "depth " << depth;
        handed.Finish();
        EXPECT_EQ(pieces, depth == 1 ? "[\n]" : "[\n\t[\n\t]\n]") << "depth " << depth;
        // Both rounds share the sink's string; left-over text would fail the check for an empty
        // one at depth 2.
        pieces.clear();
    }
}

// A tab goes at the start and after every line feed, even a final one: "a\n" ends in a line that
// holds just a tab, and the empty text counts as one line.
TEST(JsonTabTest, IndentsEveryLine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "\t"}, {"a", "\ta"}, {"a\nb", "\ta\n\tb"}, {"a\n", "\ta\n\t"}, {"\n\n", "\t\n\t\n\t"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(Json::tab(text), expected) << text;
}

}  // namespace
