#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "framework/serialization/JsonValue.hpp"

namespace Velmor::Framework::Serialization::Json {

// JSON text to and from JToken values. Only static members; every function is safe to call
// from several threads on different values. Results are new values owned by the caller.
class Json {
public:
    Json() = delete;

    // The JSON text of `value`: compact on one line, or with `indent` one member or element per
    // line, each nesting level indented by one more tab, without a line feed at the end. Object
    // members come in key order; a member or element holding no value is written as nothing,
    // and so is a value holding no value. Strings pass UTF-8 through and escape control bytes,
    // DEL, double quote, backslash and "/". Doubles are written with at most six decimals,
    // trailing zeros dropped (infinities and NaN as inf, -inf and nan, which JSON readers other
    // than Decode reject). Never fails (apart from memory exhaustion); time and memory are
    // linear in the text written, whatever the nesting depth. (framework/serialization/JsonWriter.cpp)
    static std::string Encode(const JToken& value, bool indent);

    // Receives the text of EncodeTo piece by piece; a piece is valid only during the call.
    using Sink = std::function<void(std::string_view piece)>;
    // The text Encode would return, handed to `sink` in order in pieces of a few hundred
    // kilobytes, so that a large document never has to be held whole. Nothing is handed on
    // for an empty text. What the sink throws passes through, and encoding stops there.
    static void EncodeTo(const JToken& value, bool indent, const Sink& sink);

    // The first value of JSON `text`; no value for empty or white-space-only text, and text after
    // the first value is ignored (but cut into tokens, so a bad \u escape anywhere still throws).
    // Lenient where the format is: commas are optional, a missing closing bracket of an array at
    // the end is tolerated, an unknown escape gives the escaped byte; numbers read the longest
    // valid prefix, as a double when written with a point or an exponent or when beyond long
    // long (the nearest double, subnormals and zero included). Throws std::runtime_error for
    // broken structure or \u escapes, std::invalid_argument ("stoll" or "stod") for a value that
    // is no number, std::out_of_range ("stod") for a number beyond the range of double.
    // Nesting depth is limited by memory only. (framework/serialization/JsonReader.cpp)
    static JToken Decode(std::string_view text);

    // A directive document: the text pieces (strings) of `items` with every "@" doubled, and
    // each directive (an object whose "key" is a string and whose "value" holds a value) as "@",
    // the key unchanged, a space and the value's JSON text (`indent` as for Encode), all joined
    // without separators. Other elements are written as nothing. Never fails.
    // (framework/serialization/JsonDoc.cpp)
    static std::string DocEncode(const JArray& items, bool indent);

    // The pieces of a directive document: text as strings ("@@" read as "@"), and each directive
    // "@name value" as an object with "key" and "value". The value syntax is JSON's, leniently:
    // commas and colons optional, containers and strings closed by the end of the text, a \u
    // escape with a bad digit read as 0. A directive whose value cannot be read is dropped, and
    // reading goes on as text at the byte that stopped it. Numbers are read as Decode reads
    // them. Throws std::runtime_error for a broken UTF-16 surrogate pair, and the
    // std::invalid_argument / std::out_of_range of Decode's numbers. Nesting depth is limited by
    // memory only.
    static JArray DocDecode(std::string_view text);

    // A tab, then `text` with a tab after every line feed.
    static std::string tab(std::string_view text);
};

}  // namespace Velmor::Framework::Serialization::Json
