#include "framework/serialization/Json.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/core/HttpUtils.hpp"
#include "framework/core/StringConverter.hpp"
#include "framework/core/internal/Ascii.hpp"
#include "framework/serialization/internal/JsonNumber.hpp"
#include "framework/serialization/internal/JsonString.hpp"

namespace Velmor::Framework::Serialization::Json {

namespace {

using Framework::internal::HexDigitValue;
using Framework::internal::IsDecimalDigit;
using Http::HttpUtils;
using Text::StringConverter;
using internal::IsHighSurrogate;
using internal::IsLowSurrogate;
using internal::IsWhiteSpace;
using internal::kHexDigits;
using internal::kSecondEscape;

constexpr std::string_view kMark = "@";
constexpr std::string_view kEscapedMark = "@@";
constexpr const char* kKeyMember = "key";
constexpr const char* kValueMember = "value";

constexpr const char* kMissingLowSurrogate = "Could not read lower utf-16 surrogate pair.";
constexpr const char* kNotLowSurrogate = "Not a lower utf-16 surrogate pair.";

// Reads one value at a position of the document and leaves the position after what it took.
// Open containers live on an explicit stack, so nesting depth costs heap, never call stack.
class ValueReader {
public:
    ValueReader(std::string_view text, size_t& position) : text(text), position(position) {}

    // No value, with nothing consumed, when the byte at the position starts none.
    JToken Read() {
        for (;;) {
            if (!OpenContainer()) {
                JToken value = ReadScalar();
                if (open.empty()) {
                    return value;
                }
                Deliver(std::move(value));
            }
            // Move the innermost container on until it wants a value or closes; a closed one is
            // the value of the container around it.
            while (!ContinueContainer(open.back())) {
                JToken done = std::move(open.back().container);
                if (std::holds_alternative<JObject>(done)) keys.pop_back();
                open.pop_back();
                if (open.empty()) {
                    return done;
                }
                Deliver(std::move(done));
            }
        }
    }

private:
    enum class Step : uint8_t {
        NextMember,  // before a separator, the closing bracket, an element or a key
        AfterKey,    // a key has been read; the optional colon and the value follow
        Value,       // the value being read is the member's or element's value
        Key,         // the value being read is an object's key
    };

    // An array or object being read. The key whose value an object is reading is kept in
    // `keys`, so that an array, the usual deep case, costs no room for one.
    struct Frame {
        explicit Frame(JToken container) : container(std::move(container)) {}

        JToken container;
        size_t memberStart = 0;
        Step step = Step::NextMember;
        bool begun = false;
    };

    bool AtEnd() const { return position >= text.size(); }

    bool Next(char ch) const { return !AtEnd() && text[position] == ch; }

    bool StartsWith(std::string_view word) const { return text.substr(position).starts_with(word); }

    void SkipWhiteSpace() {
        while (!AtEnd() && IsWhiteSpace(text[position])) {
            ++position;
        }
    }

    bool Take(char ch) {
        if (!Next(ch)) {
            return false;
        }
        ++position;
        return true;
    }

    bool OpenContainer() {
        if (Take('[')) {
            open.emplace_back(JArray());
            return true;
        }
        if (Take('{')) {
            open.emplace_back(JObject());
            keys.emplace_back();
            return true;
        }
        return false;
    }

    JToken ReadScalar() {
        constexpr std::string_view kTrue = "true";
        constexpr std::string_view kFalse = "false";
        constexpr std::string_view kNull = "null";
        if (StartsWith(kTrue)) {
            position += kTrue.size();
            return true;
        }
        if (StartsWith(kFalse)) {
            position += kFalse.size();
            return false;
        }
        if (StartsWith(kNull)) {
            position += kNull.size();
            return nullptr;
        }
        if (Take('"')) {
            return ReadString();
        }
        if (Next('-') || (!AtEnd() && IsDecimalDigit(text[position]))) {
            return ReadNumber();
        }
        return {};
    }

    // Hands a finished value to the innermost container.
    void Deliver(JToken value) {
        Frame& top = open.back();
        if (auto* array = std::get_if<JArray>(&top.container)) {
            array->Add(std::move(value));
            top.step = Step::NextMember;
            return;
        }
        if (top.step == Step::Key) {
            keys.back() = std::move(value);
            top.step = Step::AfterKey;
            return;
        }
        auto& object = std::get<JObject>(top.container);
        // SetValue would turn a missing value into the removal of an earlier member of that key.
        auto* key = std::get_if<std::string>(&keys.back());
        if (key != nullptr && !std::holds_alternative<std::monostate>(value)) {
            object.SetValue(std::move(*key), std::move(value));
        }
        keys.back() = {};
        top.step = Step::NextMember;
    }

    // Returns true when the container wants a value read next, false when it is closed.
    bool ContinueContainer(Frame& top) {
        if (top.step == Step::AfterKey) {
            SkipWhiteSpace();
            Take(':');
            SkipWhiteSpace();
            top.step = Step::Value;
            return true;
        }
        // A member that consumed nothing stands before a byte that starts no value, no separator
        // and no closing bracket; reading on would never move, so the container ends there and
        // the byte is left to what encloses it.
        if (AtEnd() || (top.begun && position == top.memberStart)) {
            return false;
        }
        top.begun = true;
        top.memberStart = position;
        const bool isArray = std::holds_alternative<JArray>(top.container);
        SkipWhiteSpace();
        if (Take(',')) {
            SkipWhiteSpace();
        }
        if (Take(isArray ? ']' : '}')) {
            return false;
        }
        top.step = isArray ? Step::Value : Step::Key;
        return true;
    }

    std::string ReadString() {
        return internal::ReadQuotedString(text, position, [this](std::string& value) { ReadUnicodeEscape(value); });
    }

    // Four digits after "\u"; with fewer left, the escape is dropped and what follows is text.
    // A high surrogate must be followed at once by the escape of its low surrogate.
    void ReadUnicodeEscape(std::string& value) {
        if (text.size() - position < kHexDigits) {
            return;
        }
        std::u16string units(1, ReadHexUnit());
        if (IsHighSurrogate(units[0])) {
            if (text.size() - position < kSecondEscape || text[position] != '\\' || text[position + 1] != 'u') {
                throw std::runtime_error(kMissingLowSurrogate);
            }
            position += 2;
            units.push_back(ReadHexUnit());
            if (!IsLowSurrogate(units[1])) {
                throw std::runtime_error(kNotLowSurrogate);
            }
        }
        StringConverter::UTF8::FromUTF16(value, units);
    }

    // A byte that is not a hexadecimal digit counts as 0.
    char16_t ReadHexUnit() {
        char16_t unit = 0;
        for (size_t i = 0; i < kHexDigits; ++i) {
            unit = static_cast<char16_t>(unit << 4 | HexDigitValue(text[position++]));
        }
        return unit;
    }

    // Takes the bytes that can belong to a number, then converts its longest valid prefix.
    JToken ReadNumber() {
        const size_t start = position;
        bool point = false;
        bool exponent = false;
        bool signTaken = false;  // since the start, or since the exponent letter
        for (; !AtEnd(); ++position) {
            const char ch = text[position];
            if (IsDecimalDigit(ch)) {
                continue;
            }
            if (ch == '.' && !point) {
                point = true;
            } else if ((ch == 'e' || ch == 'E') && !exponent) {
                exponent = true;
                signTaken = false;
            } else if ((ch == '-' || (ch == '+' && exponent)) && !signTaken) {
                signTaken = true;
            } else {
                break;
            }
        }
        return internal::ConvertNumber(text.substr(start, position - start), point);
    }

    std::string_view text;
    size_t& position;
    // A deque, so that a deep stack grows without moving and gives its room back as it
    // unwinds, while the values it closes take room of their own.
    std::deque<Frame> open;
    // The pending key of each open object, innermost last.
    std::vector<JToken> keys;
};

}  // namespace

std::string Json::DocEncode(const JArray& items, bool indent) {
    std::string document;
    for (const JToken& item : items) {
        if (const auto* text = std::get_if<std::string>(&item)) {
            document += HttpUtils::Replace(*text, kMark, kEscapedMark);
            continue;
        }
        const auto* directive = std::get_if<JObject>(&item);
        if (directive == nullptr) {
            continue;
        }
        const JObject::Map& members = directive->GetMap();
        const auto key = members.find(kKeyMember);
        const auto value = members.find(kValueMember);
        if (key == members.end() || !std::holds_alternative<std::string>(key->second) || value == members.end() ||
            std::holds_alternative<std::monostate>(value->second)) {
            continue;
        }
        document += kMark;
        document += std::get<std::string>(key->second);
        document += ' ';
        document += Encode(value->second, indent);
    }
    return document;
}

JArray Json::DocDecode(std::string_view text) {
    JArray items;
    std::string pending;
    const auto flushText = [&] {
        if (!pending.empty()) {
            items.Add(std::move(pending));
            pending.clear();
        }
    };
    const auto skipWhiteSpace = [&](size_t& position) {
        while (position < text.size() && IsWhiteSpace(text[position])) {
            ++position;
        }
    };
    size_t position = 0;
    while (position < text.size()) {
        const size_t mark = std::min(text.find(kMark, position), text.size());
        pending.append(text.substr(position, mark - position));
        position = mark;
        if (position + 1 >= text.size()) {
            break;  // the end, or a lone "@" as the last byte, which is dropped
        }
        if (text[position + 1] == kMark.front()) {
            pending += kMark;
            position += kEscapedMark.size();
            continue;
        }
        flushText();
        ++position;
        skipWhiteSpace(position);
        const size_t nameEnd = std::min(text.find(' ', position), text.size());
        std::string name(text.substr(position, nameEnd - position));
        position = nameEnd;
        skipWhiteSpace(position);
        JToken value = ValueReader(text, position).Read();
        if (!std::holds_alternative<std::monostate>(value)) {
            // Set member by member: a list constructor would copy the value, tree and all.
            JObject directive;
            directive.SetValue(kKeyMember, std::move(name));
            directive.SetValue(kValueMember, std::move(value));
            items.Add(std::move(directive));
        }
    }
    flushText();
    return items;
}

}  // namespace Velmor::Framework::Serialization::Json
