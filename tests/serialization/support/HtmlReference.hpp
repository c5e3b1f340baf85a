/*
 * Turns HTML text into a tree in two passes that share only a vector of tokens, and generates
 * random documents to feed them. Lexer::Lex makes the tokens, Parser walks them with one index
 * that all levels of recursion advance, and the free function Parse joins the two. Lexer and
 * Parser objects serve one run each, as their positions are not reset. They refer to the input and
 * the tokens without owning them, so both must outlive their reader.
 */
#pragma once

// The HTML lexer and parser written the plain way: one character and one look-ahead at a time,
// the whole token list first, then recursive descent. The library reads in blocks, streams its
// tokens and keeps its open elements on the heap; for every input both must give the same
// tokens and the same tree. Meant for short generated inputs only (it recurses per level).

#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/core/HttpUtils.hpp"
#include "framework/serialization/HtmlLexer.hpp"
#include "framework/serialization/HtmlNode.hpp"

namespace Velmor::Tests::HtmlReference {

using Framework::Serialization::Html::HtmlLexToken;
using Framework::Serialization::Html::HtmlLexTokenType;
using Framework::Serialization::Html::HtmlNode;

// Characters gather in buffer until a delimiter flushes them as a text run, inside tags as well as
// outside. <p a="1">x gives the symbol <, the runs p and a, the symbol =, the quoted string 1, the
// symbol > and the run x.
class Lexer {
public:
    explicit Lexer(std::string_view input) : input(input) {}

    std::vector<HtmlLexToken> Lex() {
        for (;;) {
            const int ch = Take();
            if (ch < 0) {
                Flush();
                return tokens;
            }
            const int next = LookAhead();
            if (ch == '<') {
                // Must come before AfterLessThan changes the tag flags, because Flush uses them to
                // decide whether the run is a tag name.
                Flush();
                AfterLessThan(next);
            } else if (!inTag) {
                buffer += static_cast<char>(ch);
            } else if (!InTag(ch, next)) {
                return tokens;  // the input ended inside raw text
            }
        }
    }

private:
    // The cast keeps byte 0xFF at 255; as a signed char it would be -1 and look like the end of
    // the input.
    int Read() { return position < input.size() ? static_cast<unsigned char>(input[position++]) : -1; }
    int Take() {
        const int ch = peek >= 0 ? peek : Read();
        peek = -1;
        return ch;
    }
    // Overwrites peek, so a Take must come between two calls or a character is lost.
    int LookAhead() { return peek = Read(); }

    void Emit(HtmlLexTokenType type, std::string text, bool raw = false) {
        HtmlLexToken token(type, std::move(text));
        token.raw = raw;
        tokens.push_back(std::move(token));
    }

    void Flush() {
        if (buffer.empty()) return;
        Emit(HtmlLexTokenType::TextRun, buffer);
        // Only the first run of a start tag becomes its name; in <script src> the later run src
        // leaves it alone.
        if (inTag && !inEndTag && tagName.empty()) tagName = buffer;
        buffer.clear();
    }

    void AfterLessThan(int next) {
        if (next == '!') {
            Take();
            bool comment = false;
            if (LookAhead() == '-') {
                Take();
                if (LookAhead() == '-') {
                    Take();
                    comment = true;
                }
            }
            // Starts empty after the opening dashes, so they cannot count towards the end: <!-->
            // stays open. A declaration ends at the first >, even one inside quotes. Left
            // unclosed, either swallows the rest of the input without a token.
            std::string taken;
            for (int ch = Take(); ch >= 0; ch = Take()) {
                taken += static_cast<char>(ch);
                if (comment ? taken.ends_with("-->") : ch == '>') break;
            }
            return;
        }
        inTag = true;
        inEndTag = next == '/';
        if (inEndTag) {
            Take();
            Emit(HtmlLexTokenType::Symbol, "</");
            return;
        }
        Emit(HtmlLexTokenType::Symbol, "<");
        tagName.clear();
    }

    // One character inside a tag; false when the input ended inside raw text.
    bool InTag(int ch, int next) {
        switch (ch) {
            case '\t':
            case '\n':
            case '\r':
            case ' ': Flush(); return true;
            case '"':
            case '\'': {
                Flush();
                std::string quoted;
                // Ends only at the same kind of quote. An unclosed string runs to the end of the
                // input and is still emitted.
                for (int c = Take(); c >= 0 && c != ch; c = Take()) quoted += static_cast<char>(c);
                Emit(HtmlLexTokenType::QuotedString, quoted);
                return true;
            }
            case '/':
                // A slash not followed by > is an ordinary character, so a/b stays one run.
                if (next != '>') {
                    buffer += '/';
                    return true;
                }
                Flush();
                Take();
                inTag = false;
                Emit(HtmlLexTokenType::Symbol, "/>");
                return true;
            case '=':
                Flush();
                Emit(HtmlLexTokenType::Symbol, "=");
                return true;
            case '>': {
                // Flushed while inTag is still set; otherwise the name in <script> would not be
                // recorded and its raw text would be read as markup.
                Flush();
                const bool startTag = !inEndTag;
                inTag = false;
                Emit(HtmlLexTokenType::Symbol, ">");
                // The comparison is case-sensitive, so SCRIPT gets no raw text, and neither does
                // <script/>, which ends in the branch for the slash.
                return !(startTag && (tagName == "script" || tagName == "style")) || RawText();
            }
            default: buffer += static_cast<char>(ch); return true;
        }
    }

    bool RawText() {
        tagName = "_";
        std::string text;
        for (;;) {
            const int ch = Take();
            // Raw text that never meets </ is dropped, since it is emitted only there.
            if (ch < 0) return false;
            if (ch != '<') {
                text += static_cast<char>(ch);
                continue;
            }
            const int next = LookAhead();
            if (next < 0) return false;
            // Any </ ends raw text, whatever name follows. The run before it is emitted even when
            // empty, and marked raw so that the parser does not decode it.
            if (next == '/') {
                Take();
                Emit(HtmlLexTokenType::TextRun, text, /*raw=*/true);
                inTag = inEndTag = true;
                Emit(HtmlLexTokenType::Symbol, "</");
                return true;
            }
            // The character looked at is still in peek and is read next, so << followed by / works
            // too.
            text += '<';
        }
    }

    std::string_view input;
    size_t position = 0;
    int peek = -1;
    std::string buffer;
    bool inTag = false;
    bool inEndTag = false;
    std::string tagName;
    std::vector<HtmlLexToken> tokens;
};

class Parser {
public:
    explicit Parser(const std::vector<HtmlLexToken>& tokens) : tokens(tokens) {}

    // Reads children into parent until the end tag of closeName or the end of the tokens. An end
    // tag with another name is skipped: in <p><b>x</p>y the </p> does not close b, and y becomes a
    // child of b.
    void Parse(const std::string& closeName, HtmlNode& parent, bool isRoot) {
        while (index < tokens.size()) {
            const HtmlLexToken& token = tokens[index++];
            if (token.type == HtmlLexTokenType::TextRun) {
                parent.children.push_back(HtmlNode::FromText(token.raw ? token.text : Decode(token.text)));
            } else if (token.IsSymbol("<")) {
                if (index == tokens.size()) return;
                // Without a name after it the < is dropped, and the loop goes on with the token
                // that follows.
                if (tokens[index].type == HtmlLexTokenType::TextRun) Element(parent);
            } else if (token.IsSymbol("</")) {
                if (index == tokens.size()) {
                    parent.children.push_back(HtmlNode::FromText("</"));
                    return;
                }
                const std::string& name = tokens[index++].text;
                if (index < tokens.size() && tokens[index].IsSymbol(">")) ++index;
                // isRoot keeps a literal </:root> from ending the document early.
                if (!isRoot && name == closeName) return;
            }
        }
    }

private:
    static std::string Decode(const std::string& text) { return Framework::Http::HttpUtils::HtmlDecode(text); }

    void Element(HtmlNode& parent) {
        auto node = HtmlNode::FromNode(tokens[index++].text, {}, {});
        bool selfClosed = false;
        while (index < tokens.size()) {
            const HtmlLexToken& token = tokens[index++];
            if (token.IsSymbol(">")) break;
            if (token.IsSymbol("/>")) {
                selfClosed = true;
                break;
            }
            // Symbols and quoted strings with no name before them are skipped.
            if (token.type != HtmlLexTokenType::TextRun) continue;
            std::optional<std::string> value;
            if (index < tokens.size() && tokens[index].IsSymbol("=")) {
                ++index;
                // Only a quoted string counts as a value. In a=b the attribute a gets none, and b
                // becomes an attribute of its own.
                if (index < tokens.size() && tokens[index].type == HtmlLexTokenType::QuotedString) {
                    value = Decode(tokens[index++].text);
                }
            }
            // For a repeated name the last one wins, even if it has no value.
            node->attributes.insert_or_assign(token.text, value);
        }
        if (!selfClosed && !Framework::Serialization::Html::html_nodes_with_no_body.contains(node->tag)) {
            Parse(node->tag, *node, /*isRoot=*/false);
        }
        parent.children.push_back(node);
    }

    const std::vector<HtmlLexToken>& tokens;
    size_t index = 0;
};

inline std::shared_ptr<HtmlNode> Parse(std::string_view input) {
    // Kept in a named variable because the parser holds only a reference to it.
    const std::vector<HtmlLexToken> tokens = Lexer(input).Lex();
    auto root = HtmlNode::FromNode(":root", {}, {});
    Parser(tokens).Parse(":root", *root, /*isRoot=*/true);
    return root;
}

// Short documents glued from pieces of markup that meet in every way: tags, quotes, comments,
// declarations, raw text elements, references, void elements and stray bytes; or from the
// pieces a caller gives.
class Inputs {
public:
    // The same seed gives the same documents, as the standard fixes the output of mt19937.
    explicit Inputs(uint32_t seed) : Inputs(seed, {std::begin(kPieces), std::end(kPieces)}, kMaxPieces) {}
    // Documents of fewer than `maxPieces` pieces drawn from `pieces`.
    Inputs(uint32_t seed, std::vector<std::string_view> pieces, size_t maxPieces)
        : random(seed), pieces(std::move(pieces)), maxPieces(maxPieces) {}

    std::string Next() {
        std::string input;
        // maxPieces must be above zero for the remainder. With 20 the count is 0 to 19, so empty
        // documents occur too.
        const size_t count = random() % maxPieces;
        for (size_t i = 0; i < count; ++i) input += pieces[random() % pieces.size()];
        return input;
    }

private:
    // The NUL piece states its length, since a view made from the bare literal would be empty.
    static constexpr std::string_view kPieces[] = {
        "<",        ">",    "/",    "=",   "'",     "\"",     " ",     "\n",     "\t",       "\r",
        "!",        "-",    "<!--", "-->", "<!",    "</",     "/>",    "a",      "b",        "p",
        "P",        "x",    "br",   "img", "meta",  "script", "style", "SCRIPT", "<script>", "</script>",
        "<style>",  "&",    "#",    ";",   "&amp;", "&lt;",   "&#65;", "&#x42;", "&bogus;",  std::string_view("\0", 1),
        "\xC3\xA9", "\xFF", "\f",
    };
    static constexpr size_t kMaxPieces = 20;

    std::mt19937 random;
    std::vector<std::string_view> pieces;
    size_t maxPieces;
};

}  // namespace Velmor::Tests::HtmlReference
