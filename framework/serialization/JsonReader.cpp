#include "framework/serialization/Json.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/core/StringConverter.hpp"
#include "framework/core/internal/Ascii.hpp"
#include "framework/serialization/internal/JsonNumber.hpp"
#include "framework/serialization/internal/JsonString.hpp"

namespace Velmor::Framework::Serialization::Json {

namespace {

using Framework::internal::HexDigitValue;
using Framework::internal::IsHexDigit;
using Text::StringConverter;
using internal::ConvertNumber;
using internal::kHexDigits;
using internal::kSecondEscape;

constexpr const char* kOutOfTokens = "Json tokens out of bounds.";
constexpr const char* kNotEnoughChars = "Not enough chars";
constexpr const char* kInvalidHex = "Invalid hex value";
constexpr const char* kLowSurrogateEscape = "Low surogate must begin with \\u";
constexpr const char* kKeySeparator = "Invalid JSON key value seperator.";
constexpr const char* kInvalidObject = "Invalid JSON object. ";

enum class Kind : uint8_t {
    Word,           // any run of other bytes: a literal, a number or something to fail on
    WordWithPoint,  // a word that holds a ".", which makes it a double if a number
    String,         // a quoted string without escapes: its content is the text at the token
    DecodedString,  // a quoted string with escapes, decoded once by the tokenizer
    OpenObject,
    CloseObject,
    OpenArray,
    CloseArray,
    Comma,
    Colon,
    Parenthesis,  // "(" or ")": a token of its own, good for nothing but an error
};

// A piece of the text in two numbers of the width `Word`, so that the token list stays a
// small multiple of the text. `offset` and `length` locate a word or a string's content in
// the text; a length too large for its field is stored as kMaxLength and found again from the
// text. A decoded string keeps the index of its decoded text in `offset`. An open bracket
// counts in `length` the values directly inside it (up to kMaxLength), which sizes an array
// before its elements arrive, and its `offset` serves the tokenizer (see CountValue).
template <typename Word>
struct BasicToken {
    static constexpr unsigned kLengthBits = sizeof(Word) * 8 - 4;
    static constexpr size_t kMaxLength = (size_t{1} << kLengthBits) - 1;
    // No offset, token index or decoded index reaches this.
    static constexpr size_t kNone = std::numeric_limits<Word>::max();

    Word offset;
    Word length : kLengthBits;
    Word kind : 4;

    Kind GetKind() const { return static_cast<Kind>(kind); }
};
// Eight bytes a token for any text shorter than 4 GiB, sixteen beyond.
using CompactToken = BasicToken<uint32_t>;
using WideToken = BasicToken<uint64_t>;
static_assert(sizeof(CompactToken) == 8 && sizeof(WideToken) == 16, "a token is two numbers");

// What a byte does to the cutting.
enum class ByteClass : uint8_t { Word, WhiteSpace, Quote, Punctuation };

constexpr std::array<ByteClass, 256> MakeByteClasses() {
    std::array<ByteClass, 256> classes{};
    for (char ch : {'\t', '\n', '\r', ' '}) classes[static_cast<uint8_t>(ch)] = ByteClass::WhiteSpace;
    for (char ch : {'[', ']', '{', '}', '(', ')', ',', ':'}) classes[static_cast<uint8_t>(ch)] = ByteClass::Punctuation;
    classes[static_cast<uint8_t>('"')] = ByteClass::Quote;
    return classes;
}
constexpr std::array<ByteClass, 256> kByteClasses = MakeByteClasses();

ByteClass ClassOf(char ch) { return kByteClasses[static_cast<uint8_t>(ch)]; }

Kind PunctuationKind(char ch) {
    switch (ch) {
        case '{': return Kind::OpenObject;
        case '}': return Kind::CloseObject;
        case '[': return Kind::OpenArray;
        case ']': return Kind::CloseArray;
        case ',': return Kind::Comma;
        case ':': return Kind::Colon;
        default: return Kind::Parenthesis;
    }
}

// Moves `position` past the content of the string that starts there and returns true when
// it ends at a closing quote (consumed) or the end of the text with no backslash on the way.
// At a backslash it stops there and returns false.
bool SkipPlainString(std::string_view text, size_t& position) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* at = begin + position;
    while (at != end && *at != '"' && *at != '\\') ++at;
    position = static_cast<size_t>(at - begin);
    return at == end || *at == '"';
}

// The token list, in blocks that never move: it grows without copying what it holds and
// without a pass over the text to count it first, and leaves at most one block unused. The
// block size follows the text, so a small text takes a small block.
template <typename Token>
class TokenList {
public:
    explicit TokenList(size_t textSize) : blockShift(BlockShiftFor(textSize)) {}

    void push_back(const Token& token) {
        if (next == blockEnd) AddBlock();
        *next++ = token;
    }
    Token& operator[](size_t index) { return blocks[index >> blockShift][index & (BlockSize() - 1)]; }
    size_t size() const {
        if (blocks.empty()) return 0;
        return ((blocks.size() - 1) << blockShift) + static_cast<size_t>(next - blocks.back().get());
    }
    bool empty() const { return blocks.empty(); }

private:
    static constexpr unsigned kSmallestBlockShift = 8;   // 4 KiB of tokens
    static constexpr unsigned kLargestBlockShift = 16;   // 1 MiB of tokens

    // About a quarter of a token per byte of text, in the bounds above.
    static unsigned BlockShiftFor(size_t textSize) {
        const unsigned shift = static_cast<unsigned>(std::bit_width(textSize / 4));
        return std::clamp(shift, kSmallestBlockShift, kLargestBlockShift);
    }
    size_t BlockSize() const { return size_t{1} << blockShift; }
    void AddBlock() {
        blocks.emplace_back(new Token[BlockSize()]);
        next = blocks.back().get();
        blockEnd = next + BlockSize();
    }

    unsigned blockShift;
    std::vector<std::unique_ptr<Token[]>> blocks;
    // Where the next token goes in the last block, and that block's end.
    Token* next = nullptr;
    Token* blockEnd = nullptr;
};

// Cuts the whole text into tokens before any parsing.
template <typename Token>
class Tokenizer {
public:
    explicit Tokenizer(std::string_view text) : text(text), tokens(text.size()) {}

    TokenList<Token> Run() {
        while (position < text.size()) {
            const char ch = text[position];
            switch (ClassOf(ch)) {
                case ByteClass::WhiteSpace:
                    ++position;
                    break;
                case ByteClass::Punctuation:
                    AddPunctuation(PunctuationKind(ch));
                    ++position;
                    break;
                case ByteClass::Quote:
                    ++position;
                    AddString();
                    break;
                case ByteClass::Word:
                    AddWord();
                    break;
            }
        }
        return std::move(tokens);
    }

    // The decoded text of the strings that held escapes, by their tokens' `offset`.
    std::vector<std::string> TakeDecoded() { return std::move(decoded); }

private:
    static constexpr size_t kNoBracket = Token::kNone;

    // A token that is a value where it stands counts for the array around it. While a
    // bracket is open, its `offset` links to the bracket open around it, so the chain of
    // open brackets costs no memory of its own.
    void CountValue() {
        if (openBracket == kNoBracket) return;
        Token& bracket = tokens[openBracket];
        if (bracket.GetKind() == Kind::OpenArray && bracket.length < Token::kMaxLength) ++bracket.length;
    }

    void Add(size_t offset, size_t length, Kind kind) {
        using Word = decltype(Token::offset);
        tokens.push_back({static_cast<Word>(offset), static_cast<Word>(std::min(length, Token::kMaxLength)),
                          static_cast<Word>(kind)});
    }

    void AddPunctuation(Kind kind) {
        switch (kind) {
            case Kind::OpenObject:
            case Kind::OpenArray:
                CountValue();
                Add(openBracket, 0, kind);
                openBracket = tokens.size() - 1;
                return;
            case Kind::CloseObject:
            case Kind::CloseArray:
                if (openBracket != kNoBracket) openBracket = tokens[openBracket].offset;
                break;
            default:
                break;
        }
        Add(position, 1, kind);
    }

    void AddWord() {
        CountValue();
        const size_t start = position;
        bool point = text[position] == '.';
        while (++position < text.size() && ClassOf(text[position]) == ByteClass::Word) point |= text[position] == '.';
        Add(start, position - start, point ? Kind::WordWithPoint : Kind::Word);
    }

    // A string without escapes stays where it is in the text; one with escapes is decoded
    // here, once, and moved into the value later.
    void AddString() {
        CountValue();
        const size_t start = position;
        if (SkipPlainString(text, position)) {
            Add(start, position - start, Kind::String);
            if (position < text.size()) ++position;
            return;
        }
        position = start;
        decoded.push_back(
            internal::ReadQuotedString(text, position, [this](std::string& value) { ReadUnicodeEscape(value); }));
        Add(decoded.size() - 1, 0, Kind::DecodedString);
    }

    size_t Remaining() const { return text.size() - position; }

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
            unit = static_cast<char16_t>(unit << 4 | HexDigitValue(digit));
        }
        return unit;
    }

    std::string_view text;
    size_t position = 0;
    size_t openBracket = kNoBracket;
    TokenList<Token> tokens;
    std::vector<std::string> decoded;
};

// Builds one value from the front of the token list. Open containers live on an explicit
// stack, so nesting depth costs heap, never call stack.
template <typename Token>
class Parser {
public:
    Parser(std::string_view text, TokenList<Token> tokens, std::vector<std::string> decoded)
        : text(text), tokens(std::move(tokens)), decoded(std::move(decoded)) {}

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

    // The bytes of a word or a plain string's content; a length that did not fit its field is
    // measured again, to the end of the word or to the closing quote.
    std::string_view TextOf(const Token& token) const {
        size_t end = token.offset + token.length;
        if (token.length == Token::kMaxLength) {
            if (token.GetKind() == Kind::String) {
                SkipPlainString(text, end);
            } else {
                while (end < text.size() && ClassOf(text[end]) == ByteClass::Word) ++end;
            }
        }
        return text.substr(token.offset, end - token.offset);
    }

    bool IsWord(const Token& token, std::string_view word) const {
        return token.length == word.size() && std::memcmp(text.data() + token.offset, word.data(), word.size()) == 0;
    }

    // The string of a string token, which is taken only once.
    std::string TakeString(const Token& token) {
        if (token.GetKind() == Kind::DecodedString) return std::move(decoded[token.offset]);
        return std::string(TextOf(token));
    }

    // Reads a scalar outright and delivers it, or opens a container.
    void StartValue() {
        const Token& token = Take();
        switch (token.GetKind()) {
            case Kind::String:
            case Kind::DecodedString:
                return Deliver(TakeString(token));
            case Kind::OpenObject:
                open.push_back({JObject(), {}});
                return;
            case Kind::OpenArray: {
                JArray array;
                array.GetVector().reserve(token.length);
                open.push_back({std::move(array), {}});
                return;
            }
            case Kind::Word:
                if (IsWord(token, "true")) return Deliver(true);
                if (IsWord(token, "false")) return Deliver(false);
                if (IsWord(token, "null")) return Deliver(nullptr);
                return Deliver(ConvertNumber(TextOf(token), /*hasPoint=*/false));
            case Kind::WordWithPoint:
                return Deliver(ConvertNumber(TextOf(token), /*hasPoint=*/true));
            default:
                // Punctuation where a value belongs is read as a number too, and fails as one.
                return Deliver(ConvertNumber(TextOf(token), /*hasPoint=*/false));
        }
    }

    // Commas are optional between members; every key needs its colon.
    void ContinueObject(Frame& top) {
        const Token& token = Take();
        switch (token.GetKind()) {
            case Kind::String:
            case Kind::DecodedString:
                top.key = TakeString(token);
                if (Take().GetKind() != Kind::Colon) throw std::runtime_error(kKeySeparator);
                return StartValue();
            case Kind::Comma:
                return;
            case Kind::CloseObject:
                return Close();
            default:
                throw std::runtime_error(kInvalidObject + std::to_string(index));
        }
    }

    // A comma is always followed by a value; running out of tokens closes the array.
    void ContinueArray() {
        if (index >= tokens.size()) return Close();
        switch (tokens[index].GetKind()) {
            case Kind::Comma:
                ++index;
                return StartValue();
            case Kind::CloseArray:
                ++index;
                return Close();
            default:
                return StartValue();
        }
    }

    // The closed container goes from its frame straight into the one around it.
    void Close() {
        const size_t top = open.size() - 1;
        if (top == 0) {
            result = std::move(open[0].container);
            done = true;
        } else {
            DeliverTo(open[top - 1], std::move(open[top].container));
        }
        open.pop_back();
    }

    // Hands a finished value to the innermost open container, or makes it the result.
    template <typename T>
    void Deliver(T&& value) {
        if (open.empty()) {
            result = std::forward<T>(value);
            done = true;
            return;
        }
        DeliverTo(open.back(), std::forward<T>(value));
    }

    // The reader never makes a value that holds no value, so members and elements go
    // straight in.
    template <typename T>
    void DeliverTo(Frame& target, T&& value) {
        if (auto* array = std::get_if<JArray>(&target.container)) {
            array->GetVector().emplace_back(std::forward<T>(value));
            return;
        }
        // Members often come in key order; the hint makes that case a constant-time insert.
        JObject::Map& members = std::get<JObject>(target.container).GetMap();
        members.insert_or_assign(members.end(), std::move(target.key), std::forward<T>(value));
    }

    std::string_view text;
    TokenList<Token> tokens;
    std::vector<std::string> decoded;
    size_t index = 0;
    std::vector<Frame> open;
    JToken result;
    bool done = false;
};

template <typename Token>
JToken DecodeWith(std::string_view text) {
    Tokenizer<Token> tokenizer(text);
    TokenList<Token> tokens = tokenizer.Run();
    if (tokens.empty()) return JToken();
    return Parser<Token>(text, std::move(tokens), tokenizer.TakeDecoded()).Run();
}

}  // namespace

JToken Json::Decode(std::string_view text) {
    if (text.size() < CompactToken::kNone) return DecodeWith<CompactToken>(text);
    return DecodeWith<WideToken>(text);
}

}  // namespace Velmor::Framework::Serialization::Json
