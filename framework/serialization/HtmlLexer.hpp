#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/TextReader.hpp"

namespace Velmor::Framework::Serialization::Html {

enum class HtmlLexTokenType : int {
    Symbol = 0,        // "<", "</", ">", "/>", "="
    TextRun = 1,       // text between tags, a word inside a tag, or raw script/style content
    QuotedString = 2,  // an attribute value written in quotes, without the quotes
};

struct HtmlLexToken {
    std::string text;
    HtmlLexTokenType type = HtmlLexTokenType::Symbol;
    // True for the content of a "script" or "style" element, which is not entity-decoded.
    bool raw = false;

    HtmlLexToken() = default;
    HtmlLexToken(HtmlLexTokenType tokenType, std::string tokenText) : text(std::move(tokenText)), type(tokenType) {}

    bool IsSymbol(std::string_view symbol) const { return type == HtmlLexTokenType::Symbol && text == symbol; }
};

// Splits an HTML document read from a TextReader into markup symbols, text runs and quoted
// values. Knows no entities; the content of "script" and "style" elements passes through as
// one raw text run. Never fails: every input gives tokens. The lexer holds the reader for its
// lifetime and reads it in large blocks. One thread at a time.
//
// Two ways to use it: Lex() appends every token to the caller's vector; or a consumer (the
// parser) pulls tokens through Fill/Token/Advance, so the document is never held as a whole
// token list. Do not mix the two on one lexer.
class HtmlLexer {
public:
    // `tokens` receives the output of Lex() and stays owned by the caller; it may be null
    // when only the pulling interface is used.
    HtmlLexer(std::shared_ptr<TextStreams::TextReader> reader, std::vector<HtmlLexToken>* tokens);

    // Reads the whole input and appends its tokens to the vector given at construction.
    void Lex();

    // Makes at least `count` tokens available (count at most kMaxLookAhead); false when the
    // input ends first.
    bool Fill(size_t count) { return available >= count || Produce(count); }
    // The i-th token not yet consumed; valid while i < count of a successful Fill.
    HtmlLexToken& Token(size_t i) { return ring[(head + i) % kRingSize]; }
    // Consumes the first available token.
    void Advance() {
        head = (head + 1) % kRingSize;
        --available;
    }

    static constexpr size_t kMaxLookAhead = 3;

private:
    // One step of the main loop emits at most four tokens (word, ">", raw text, "</"); the ring
    // holds what the consumer looks ahead at plus one step.
    static constexpr size_t kRingSize = 8;
    static constexpr size_t kReadBlockBytes = 64 * 1024;

    // Lexes until `count` tokens are available or the input ends.
    bool Produce(size_t count);
    bool Step();
    int Take();
    int Look();
    bool Refill();
    void Flush();
    void Emit(HtmlLexTokenType type, std::string_view text);
    void EmitBuffer(HtmlLexTokenType type, bool raw);
    void AfterLessThan(int next);
    void ReadQuoted(char quote);
    void SkipComment();
    void SkipDeclaration();
    void ReadRawText();
    void AppendWord();
    void AppendUntil(char stop);

    std::shared_ptr<TextStreams::TextReader> reader;
    std::vector<HtmlLexToken>* tokens;
    std::string buffer;
    bool inTag = false;
    std::string tagName;

    // Whether the current tag was opened by "</": its name never becomes `tagName`, and its
    // ">" never starts raw text.
    bool inEndTag = false;
    bool finished = false;
    bool inputEnded = false;
    std::string window;
    size_t windowPos = 0;
    std::array<HtmlLexToken, kRingSize> ring;
    size_t head = 0;
    size_t available = 0;
};

}  // namespace Velmor::Framework::Serialization::Html
