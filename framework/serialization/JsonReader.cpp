#include "framework/serialization/Json.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include "framework/core/HttpUtils.hpp"
#include "framework/core/StringConverter.hpp"
#include "framework/serialization/internal/JsonString.hpp"

namespace Velmor::Framework::Serialization::Json {

namespace {

using Http::HttpUtils;
using Text::StringConverter;
using internal::IsWhiteSpace;
using internal::kHexDigits;
using internal::kSecondEscape;

constexpr const char* kOutOfTokens = "Json tokens out of bounds.";
constexpr const char* kNotEnoughChars = "Not enough chars";
constexpr const char* kInvalidHex = "Invalid hex value";
constexpr const char* kLowSurrogateEscape = "Low surogate must begin with \\u";
constexpr const char* kKeySeparator = "Invalid JSON key value seperator.";
constexpr const char* kInvalidObject = "Invalid JSON object. ";


// A piece of the text: a quoted string (decoded) or any other word or punctuation byte.
struct Token {
    std::string text;
    bool isString;

    bool Is(std::string_view word) const { return !isString && text == word; }
};

bool IsPunctuation(char ch) {
    switch (ch) {
        case '[': case ']': case '{': case '}': case '(': case ')': case ',': case ':': return true;
        default: return false;
    }
}

bool IsHexDigit(char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'); }

// Cuts the whole text into tokens before any parsing.
class Tokenizer {
public:
    explicit Tokenizer(std::string_view text) : text(text) {}

    std::vector<Token> Run() {
        while (position < text.size()) {
            const char ch = text[position++];
            if (IsWhiteSpace(ch)) {
                Flush();
            } else if (IsPunctuation(ch)) {
                Flush();
                tokens.push_back({std::string(1, ch), false});
            } else if (ch == '"') {
                Flush();
                tokens.push_back({ReadString(), true});
            } else {
                word.push_back(ch);
            }
        }
        Flush();
        return std::move(tokens);
    }

private:
    void Flush() {
        if (word.empty()) return;
        tokens.push_back({std::move(word), false});
        word.clear();
    }

    size_t Remaining() const { return text.size() - position; }

    std::string ReadString() {
        return internal::ReadQuotedString(text, position, [this](std::string& value) { ReadUnicodeEscape(value); });
    }

    // Four digits after "\u"; a high surrogate takes the next "\u" escape with it.
    void ReadUnicodeEscape(std::string& value) {
        std::u16string units(1, ReadHexUnit());
        if (internal::IsHighSurrogate(units[0])) {
            if (Remaining() < kSecondEscape) throw std::runtime_error(kNotEnoughChars);
            if (text[position] != '\\' || text[position + 1] != 'u') throw std::runtime_error(kLowSurrogateEscape);
            position += 2;
            units.push_back(ReadHexUnit());
        }
        StringConverter::UTF8::FromUTF16(value, units);
    }

    char16_t ReadHexUnit() {
        if (Remaining() < kHexDigits) throw std::runtime_error(kNotEnoughChars);
        char16_t unit = 0;
        for (size_t i = 0; i < kHexDigits; ++i) {
            const char digit = text[position++];
            if (!IsHexDigit(digit)) throw std::runtime_error(kInvalidHex);
            unit = static_cast<char16_t>(unit << 4 | HttpUtils::HexToNibble(digit));
        }
        return unit;
    }

    std::string_view text;
    size_t position = 0;
    std::string word;
    std::vector<Token> tokens;
};

// Builds one value from the front of the token list. Open containers live on an explicit
// stack, so nesting depth costs heap, never call stack.
class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : tokens(std::move(tokens)) {}

    JToken Run() {
        StartValue();
        while (!done) {
            Frame& top = open.back();
            if (std::holds_alternative<JObject>(top.container)) {
                ContinueObject(top);
            } else {
                ContinueArray();
            }
        }
        return std::move(result);
    }

private:
    // An object or array being read; `key` is the member whose value is being read.
    struct Frame {
        JToken container;
        std::string key;
    };

    const Token& Take() {
        if (index >= tokens.size()) throw std::runtime_error(kOutOfTokens);
        return tokens[index++];
    }

    // Reads a scalar outright and delivers it, or opens a container.
    void StartValue() {
        const Token& token = Take();
        if (token.isString) return Deliver(token.text);
        if (token.text == "{") return open.push_back({JObject(), {}});
        if (token.text == "[") return open.push_back({JArray(), {}});
        if (token.text == "true") return Deliver(true);
        if (token.text == "false") return Deliver(false);
        if (token.text == "null") return Deliver(nullptr);
        // The standard conversions read the longest valid prefix and throw
        // std::invalid_argument or std::out_of_range themselves.
        if (token.text.find('.') != std::string::npos) return Deliver(std::stod(token.text));
        Deliver(std::stoll(token.text, nullptr, 10));
    }

    // Commas are optional between members; every key needs its colon.
    void ContinueObject(Frame& top) {
        const Token& token = Take();
        if (token.isString) {
            top.key = token.text;
            if (!Take().Is(":")) throw std::runtime_error(kKeySeparator);
            return StartValue();
        }
        if (token.text == ",") return;
        if (token.text == "}") return Close();
        throw std::runtime_error(kInvalidObject + std::to_string(index));
    }

    // A comma is always followed by a value; running out of tokens closes the array.
    void ContinueArray() {
        if (index >= tokens.size()) return Close();
        const Token& token = tokens[index];
        if (token.Is(",")) {
            ++index;
            return StartValue();
        }
        if (token.Is("]")) {
            ++index;
            return Close();
        }
        StartValue();
    }

    void Close() {
        JToken container = std::move(open.back().container);
        open.pop_back();
        Deliver(std::move(container));
    }

    // Hands a finished value to the innermost open container, or makes it the result.
    void Deliver(JToken value) {
        if (open.empty()) {
            result = std::move(value);
            done = true;
            return;
        }
        Frame& top = open.back();
        if (auto* object = std::get_if<JObject>(&top.container)) {
            object->SetValue(std::move(top.key), std::move(value));
        } else {
            std::get<JArray>(top.container).Add(std::move(value));
        }
    }

    std::vector<Token> tokens;
    size_t index = 0;
    std::vector<Frame> open;
    JToken result;
    bool done = false;
};

}  // namespace

JToken Json::Decode(std::string_view text) {
    std::vector<Token> tokens = Tokenizer(text).Run();
    if (tokens.empty()) return JToken();
    return Parser(std::move(tokens)).Run();
}

}  // namespace Velmor::Framework::Serialization::Json
