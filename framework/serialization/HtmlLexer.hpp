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

// A token as the pulling interface hands it out: the same fields, the text a view into the
// lexer's storage, valid until the token is consumed with Advance.
struct HtmlLexTokenView {
    std::string_view text;
    HtmlLexTokenType type = HtmlLexTokenType::Symbol;
    bool raw = false;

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
    // The i-th token not yet consumed; valid while i < count of a successful Fill. Its text
    // stays valid across later Fills until the token is consumed.
    const HtmlLexTokenView& Token(size_t i) const { return ring[(head + i) % kRingSize].token; }
    // Consumes the first available token.
    void Advance() {
        head = (head + 1) % kRingSize;
        --available;
    }

    static constexpr size_t kMaxLookAhead = 3;

private:
    // One step of the main loop emits at most four tokens (word, ">", raw text, "</"); the ring
    // holds what the consumer looks ahead at plus one step.
    static constexpr size_t kMaxStepTokens = 4;
    static constexpr size_t kRingSize = 8;
    static_assert(kMaxLookAhead + kMaxStepTokens <= kRingSize);
    static constexpr size_t kReadBlockBytes = 64 * 1024;

    // A token and, when its text cannot stay a view into the window, the bytes it views.
    struct Slot {
        HtmlLexTokenView token;
        std::string storage;
        bool inWindow = false;  // the text views `window`
    };

    // Lexes until `count` tokens are available or the input ends; while there is room, a few
    // more, so that most Fills find their tokens ready.
    bool Produce(size_t count);
    bool Step();
    int Take();
    int Look();
    bool Refill();
    void EnsureAhead(size_t count);
    void Compact();
    void StartRun(size_t at);
    void Flush(size_t end);
    void EmitRun(HtmlLexTokenType type, bool raw, size_t end);
    void EmitSpilledRun(HtmlLexTokenType type, bool raw, size_t end);
    void Emit(HtmlLexTokenType type, std::string_view text);
    void AfterLessThan(int next);
    void ReadQuoted(char quote);
    void SkipComment();
    void SkipDeclaration();
    void ReadRawText();
    void AppendWord();
    void AppendUntil(char stop);

    std::shared_ptr<TextStreams::TextReader> reader;
    std::vector<HtmlLexToken>* tokens;
    bool inTag = false;
    // Whether the first word of the current start tag has been seen, and whether it was
    // "script" or "style", whose content is raw text.
    bool tagNamed = false;
    bool rawTag = false;

    // Whether the current tag was opened by "</": its name never names the tag, and its ">"
    // never starts raw text.
    bool inEndTag = false;
    bool finished = false;
    bool inputEnded = false;
    // The bytes read and not yet lexed, and the ones before them that tokens still view.
    std::string window;
    size_t windowPos = 0;
    // The text run being collected: it starts at `runStart` in the window, after the bytes of
    // earlier windows in `spilled`.
    bool running = false;
    size_t runStart = 0;
    std::string spilled;
    std::array<Slot, kRingSize> ring;
    size_t head = 0;
    size_t available = 0;
};

}  // namespace Velmor::Framework::Serialization::Html
