#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "framework/serialization/Json.hpp"
#include "framework/serialization/JsonValue.hpp"

namespace Velmor::Framework::Serialization::Json {

// Writes JSON text one value at a time, by the rules of Json::Encode, which is built on it: a
// caller that walks data of its own gets the bytes that encoding a JToken of that data would
// give, without building the JToken. The text is collected in a string (Take), or handed to a
// sink in pieces of a few hundred kilobytes as it is written (Finish hands on the rest).
//
// The calls must form one well-nested value: Key only directly inside an object and followed by
// exactly one value. Key or EndObject without an object open, EndArray without an array open,
// Finish with containers open or without a sink, and Take with a sink throw std::logic_error
// and write nothing; other misplaced calls are not checked. What the sink throws passes
// through, and the writer is then unusable. One thread at a time.
class JsonWriter {
public:
    // A member name encoded once (quoted, escaped, the colon after it), for a key that a caller
    // writes often.
    class EncodedKey {
    public:
        explicit EncodedKey(std::string_view key);

    private:
        friend class JsonWriter;
        std::string text;
    };

    // Collects the text, compact or (with `indent`) in the indented form of Encode.
    explicit JsonWriter(bool indent);
    // Hands the text to `sink`, which the writer keeps a copy of (what the sink refers to must
    // outlive the writer). An empty `sink` makes a writer without one.
    JsonWriter(bool indent, Json::Sink sink);
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    // The name of the next member of the innermost open object; the next call gives its value.
    void Key(std::string_view key);
    // The same for a name encoded beforehand.
    void Key(const EncodedKey& key);
    void String(std::string_view text);
    void Null();
    void Bool(bool flag);
    void Integer(long long number);
    void Double(double number);
    // A member's value or an element that holds no value: written as nothing in its place.
    void Nothing();
    // `value` and everything in it, walked without recursion.
    void Value(const JToken& value);

    // The text collected so far; the writer is left empty. Only without a sink.
    std::string Take();
    // Hands what the sink has not received yet to it. Only with a sink.
    void Finish();

private:
    void BeforeValue();
    void StartItem();
    void NewLine();
    void WriteLineStart();
    void Close(unsigned char kind, char bracket);
    void HandOver();
    // Around the name of a member: the separator and line before it, the colon after it.
    void BeginKey();
    void EndKey();

    void Append(const char* data, size_t length);
    void Append(std::string_view data) { Append(data.data(), data.size()); }
    void Put(char ch);
    char* Claim(size_t length);
    void Commit(char* writtenEnd) { cursor = writtenEnd; }
    size_t Used() const { return static_cast<size_t>(cursor - text.data()); }
    void MakeRoom(size_t length);

    void WriteString(std::string_view value);
    void WriteShortString(std::string_view value);
    void WriteEscape(unsigned char byte);

    const Json::Sink sink;
    const bool indent;
    // The text, or the piece being filled for the sink; written through `cursor` up to `end`.
    std::string text;
    char* cursor;
    char* end;
    // One entry per open container, innermost last: its kind (kObject or kArray) and, in
    // kNoItemYet, whether it has no item yet.
    std::vector<unsigned char> open;
    // A key was written and its value is next.
    bool afterKey = false;
};

}  // namespace Velmor::Framework::Serialization::Json
