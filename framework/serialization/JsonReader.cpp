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
using internal::ConvertReal;
using internal::ReadShortInteger;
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
// counts in `length` the values and keys directly inside it (up to kMaxLength), which sizes
// an array before its elements arrive, and its `offset` serves the tokenizer (see CountValue).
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

constexpr std::array<Kind, 256> MakePunctuationKinds() {
    std::array<Kind, 256> kinds{};
    kinds[static_cast<uint8_t>('{')] = Kind::OpenObject;
    kinds[static_cast<uint8_t>('}')] = Kind::CloseObject;
    kinds[static_cast<uint8_t>('[')] = Kind::OpenArray;
    kinds[static_cast<uint8_t>(']')] = Kind::CloseArray;
    kinds[static_cast<uint8_t>(',')] = Kind::Comma;
    kinds[static_cast<uint8_t>(':')] = Kind::Colon;
    kinds[static_cast<uint8_t>('(')] = Kind::Parenthesis;
    kinds[static_cast<uint8_t>(')')] = Kind::Parenthesis;
    return kinds;
}
constexpr std::array<Kind, 256> kPunctuationKinds = MakePunctuationKinds();

Kind PunctuationKind(char ch) { return kPunctuationKinds[static_cast<uint8_t>(ch)]; }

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

    Token& push_back(const Token& token) {
        if (next == blockEnd) AddBlock();
        *next = token;
        return *next++;
    }
    Token& operator[](size_t index) { return blocks[index >> blockShift][index & (BlockSize() - 1)]; }
    size_t size() const {
        if (blocks.empty()) return 0;
        return ((blocks.size() - 1) << blockShift) + static_cast<size_t>(next - blocks.back().get());
    }
    bool empty() const { return blocks.empty(); }

    // Reads the tokens of a list once, in order from the first, and releases each block once
    // past it, so that the values built from the tokens can take its room. The list must
    // outlive the reader and take no more tokens meanwhile.
    class Reader {
    public:
        explicit Reader(TokenList& list) : list(list), count(list.size()) {}

        bool AtEnd() const { return taken == count; }
        // The next token; only when not AtEnd().
        Token Peek() {
            if (at == blockEnd) NextBlock();
            return *at;
        }
        Token Take() {
            const Token token = Peek();
            ++at;
            ++taken;
            return token;
        }
        // How many tokens have been taken.
        size_t Taken() const { return taken; }

    private:
        void NextBlock() {
            const size_t block = taken >> list.blockShift;
            if (block != 0) list.blocks[block - 1].reset();
            at = list.blocks[block].get();
            blockEnd = at + list.BlockSize();
        }

        TokenList& list;
        size_t count;
        size_t taken = 0;
        const Token* at = nullptr;
        const Token* blockEnd = nullptr;
    };

private:
    static constexpr unsigned kSmallestBlockShift = 8;  // 4 KiB of tokens
    static constexpr unsigned kLargestBlockShift = 16;  // 1 MiB of tokens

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
                case ByteClass::WhiteSpace: ++position; break;
                case ByteClass::Punctuation:
                    AddPunctuation(PunctuationKind(ch));
                    ++position;
                    break;
                case ByteClass::Quote:
                    ++position;
                    AddString();
                    break;
                case ByteClass::Word: AddWord(); break;
            }
        }
        StoreOpenCount();
        return std::move(tokens);
    }

    // The decoded text of the strings that held escapes, by their tokens' `offset`.
    std::vector<std::string> TakeDecoded() { return std::move(decoded); }

private:
    static constexpr size_t kNoBracket = Token::kNone;

    // A token that is a value where it stands, or a key, counts for the bracket around it.
    // The innermost open bracket's count is kept here and goes into its token only when
    // another bracket opens inside it or it closes. While a bracket is open, its `offset`
    // links to the bracket open around it, so the chain of open brackets costs no memory of
    // its own.
    void CountValue() { ++openCount; }

    void StoreOpenCount() {
        if (openToken != nullptr) openToken->length = std::min(openCount, Token::kMaxLength);
    }

    Token& Add(size_t offset, size_t length, Kind kind) {
        using Word = decltype(Token::offset);
        ++count;
        return tokens.push_back({static_cast<Word>(offset), static_cast<Word>(std::min(length, Token::kMaxLength)),
                                 static_cast<Word>(kind)});
    }

    void AddPunctuation(Kind kind) {
        switch (kind) {
            case Kind::OpenObject:
            case Kind::OpenArray: {
                CountValue();
                StoreOpenCount();
                openToken = &Add(openBracket, 0, kind);
                openBracket = count - 1;
                openCount = 0;
                return;
            }
            case Kind::CloseObject:
            case Kind::CloseArray:
                if (openToken != nullptr) CloseBracket();
                break;
            default: break;
        }
        Add(position, 1, kind);
    }

    // Back to the bracket open around the innermost one, and its count so far.
    void CloseBracket() {
        StoreOpenCount();
        openBracket = openToken->offset;
        openToken = openBracket == kNoBracket ? nullptr : &tokens[openBracket];
        openCount = openToken == nullptr ? 0 : openToken->length;
    }

    void AddWord() {
        CountValue();
        const size_t start = position;
        bool point = text[position] == '.';
        while (++position < text.size() && ClassOf(text[position]) == ByteClass::Word) point |= text[position] == '.';
        Add(start, position - start, point ? Kind::WordWithPoint : Kind::Word);
    }

    // A string without escapes stays where it is in the text; one with escapes is decoded
    // here, once, from its first backslash on, and moved into the value later.
    void AddString() {
        CountValue();
        const size_t start = position;
        if (SkipPlainString(text, position)) {
            Add(start, position - start, Kind::String);
            if (position < text.size()) ++position;
            return;
        }
        decoded.push_back(internal::ReadQuotedString(
            text, position, [this](std::string& value) { ReadUnicodeEscape(value); },
            std::string(text.substr(start, position - start))));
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
    // The innermost open bracket: its index, its token (blocks never move) and its count.
    size_t openBracket = kNoBracket;
    Token* openToken = nullptr;
    size_t openCount = 0;
    size_t count = 0;
    TokenList<Token> tokens;
    std::vector<std::string> decoded;
};

// Builds one value from the front of the token list. Each value is made where it belongs: a
// container takes its place in the one around it first and is filled there, so nothing is
// moved once built. Open containers live on an explicit stack, so nesting depth costs heap,
// never call stack.
template <typename Token>
class Parser {
public:
    Parser(std::string_view text, TokenList<Token> tokens, std::vector<std::string> decoded)
        : text(text), tokens(std::move(tokens)), reader(this->tokens), decoded(std::move(decoded)) {}

    JToken Run() {
        JToken result;
        Fill(Take(), InSlot(result));
        while (!open.empty()) {
            Frame& top = open.back();
            if (top.elements != nullptr) {
                ContinueArray(*top.elements);
            } else {
                ContinueObject(top);
            }
        }
        return result;
    }

private:
    // An open array's elements, or an open object and, once it has a member, its members. They
    // stay where they are while open: the container holding them grows only once they close.
    struct Frame {
        JArray::Vector* elements;
        JObject* object;
        JObject::Map* members;
    };

    Token Take() {
        if (reader.AtEnd()) throw std::runtime_error(kOutOfTokens);
        return reader.Take();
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

    // Makes the value that starts with `token` where `place(std::in_place_type<T>, arguments...)`
    // constructs it and returns it: a scalar outright, a container empty and open for what
    // follows.
    template <typename Place>
    void Fill(const Token& token, Place&& place) {
        switch (token.GetKind()) {
            case Kind::String: place(std::in_place_type<std::string>, TextOf(token)); return;
            case Kind::DecodedString:
                // Each decoded text belongs to one token, which is read once.
                place(std::in_place_type<std::string>, std::move(decoded[token.offset]));
                return;
            case Kind::OpenObject: open.push_back({nullptr, &place(std::in_place_type<JObject>), nullptr}); return;
            case Kind::OpenArray: {
                JArray::Vector& elements = place(std::in_place_type<JArray>).GetVector();
                elements.reserve(token.length);
                open.push_back({&elements, nullptr, nullptr});
                return;
            }
            case Kind::Word: {
                const std::string_view word = TextOf(token);
                long long integer = 0;
                if (ReadShortInteger(word, integer)) {
                    place(std::in_place_type<long long>, integer);
                } else if (word == "true") {
                    place(std::in_place_type<bool>, true);
                } else if (word == "false") {
                    place(std::in_place_type<bool>, false);
                } else if (word == "null") {
                    place(std::in_place_type<std::nullptr_t>, nullptr);
                } else {
                    PlaceNumber(ConvertNumber(word, /*hasPoint=*/false), place);
                }
                return;
            }
            case Kind::WordWithPoint: place(std::in_place_type<double>, ConvertReal(TextOf(token))); return;
            default:
                // Punctuation where a value belongs is read as a number too, and fails as one.
                PlaceNumber(ConvertNumber(TextOf(token), /*hasPoint=*/false), place);
                return;
        }
    }

    // A number converted the long way, placed as the integer or double it is.
    template <typename Place>
    static void PlaceNumber(const JToken& number, Place&& place) {
        if (const auto* integer = std::get_if<long long>(&number)) {
            place(std::in_place_type<long long>, *integer);
        } else {
            place(std::in_place_type<double>, std::get<double>(number));
        }
    }

    // Places for Fill: `slot`, replacing what it held, or a new last element of `elements`,
    // made there at once rather than made empty first.
    static auto InSlot(JToken& slot) {
        return [&slot]<typename T, typename... Arguments>(std::in_place_type_t<T>, Arguments&&... arguments) -> T& {
            return slot.emplace<T>(std::forward<Arguments>(arguments)...);
        };
    }
    static auto AtEndOf(JArray::Vector& elements) {
        return [&elements]<typename T, typename... Arguments>(std::in_place_type_t<T> type,
                                                              Arguments&&... arguments) -> T& {
            return *std::get_if<T>(&elements.emplace_back(type, std::forward<Arguments>(arguments)...));
        };
    }

    // The value of the member whose key is the string `token`: a new member, or the earlier
    // one of the same key, whose value the new one replaces.
    JToken& MemberSlot(Frame& top, const Token& token) {
        if (top.members == nullptr) top.members = &top.object->GetMap();
        JObject::Map& members = *top.members;
        if (token.GetKind() == Kind::DecodedString) return members[std::move(decoded[token.offset])];
        const std::string_view key = TextOf(token);
        // Members often come in key order: then the key goes last, without a search and
        // without a string made only to look for it.
        if (members.empty() || std::string_view(members.rbegin()->first) < key) {
            return members
                .emplace_hint(members.end(), std::piecewise_construct, std::forward_as_tuple(key),
                              std::forward_as_tuple())
                ->second;
        }
        return members[std::string(key)];
    }

    // Commas are optional between members; every key needs its colon.
    void ContinueObject(Frame& top) {
        const Token token = Take();
        switch (token.GetKind()) {
            case Kind::String:
            case Kind::DecodedString: {
                JToken& slot = MemberSlot(top, token);
                if (Take().GetKind() != Kind::Colon) throw std::runtime_error(kKeySeparator);
                return Fill(Take(), InSlot(slot));
            }
            case Kind::Comma: return;
            case Kind::CloseObject: return open.pop_back();
            default: throw std::runtime_error(kInvalidObject + std::to_string(reader.Taken()));
        }
    }

    // A comma is always followed by a value; running out of tokens closes the array.
    void ContinueArray(JArray::Vector& elements) {
        if (reader.AtEnd()) return open.pop_back();
        switch (reader.Peek().GetKind()) {
            case Kind::Comma: reader.Take(); break;
            case Kind::CloseArray: reader.Take(); return open.pop_back();
            default: break;
        }
        const Token token = Take();
        Fill(token, AtEndOf(elements));
    }

    std::string_view text;
    TokenList<Token> tokens;
    typename TokenList<Token>::Reader reader;
    std::vector<std::string> decoded;
    std::vector<Frame> open;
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
