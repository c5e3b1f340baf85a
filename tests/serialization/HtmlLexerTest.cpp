/*
 * Runs HTML input through HtmlLexer and compares the tokens with expected lists. Lex lets the
 * lexer fill a token vector, and Written turns each token into a prefixed string, so that a failed
 * comparison prints readable lists. A table fixes single rules, and generated documents are
 * compared with the reference lexer of HtmlReference. Both go through the lexer twice, the second
 * time with a reader that hands over one byte per block, so a rule that works only when a token
 * arrives in one piece fails here. Other tests cover very long tokens, the state of the reader
 * afterwards and the raw mark.
 */
#include "framework/serialization/HtmlLexer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/serialization/support/HtmlReference.hpp"
#include "tests/serialization/support/HtmlTestSupport.hpp"

namespace {

using Velmor::Framework::Serialization::Html::HtmlLexer;
using Velmor::Framework::Serialization::Html::HtmlLexToken;
using Velmor::Framework::Serialization::Html::HtmlLexTokenType;
using Velmor::Tests::ReaderOver;
using Tokens = std::vector<std::string>;

// Tokens written as type:text, with S for a symbol, T for a text run and Q for a quoted value;
// with `markRaw`, R for the raw content of "script" and "style".
Tokens Written(const std::vector<HtmlLexToken>& tokens, bool markRaw) {
    Tokens written;
    for (const HtmlLexToken& token : tokens) {
        // The order matters: symbols and quoted values are picked out first, so the raw mark is
        // looked at only for the tokens left over. Without markRaw a raw token falls through to
        // T:, which is why the table below lists script content as T:.
        const char* type = token.type == HtmlLexTokenType::Symbol         ? "S:"
                           : token.type == HtmlLexTokenType::QuotedString ? "Q:"
                           : token.raw && markRaw                         ? "R:"
                                                                          : "T:";
        written.push_back(type + token.text);
    }
    return written;
}

// The lexer writes through a pointer to the local vector, so the vector is declared before the
// lexer and outlives it.
Tokens Lex(const std::string& input, bool oneByteBlocks = false, bool markRaw = false) {
    std::vector<HtmlLexToken> tokens;
    std::shared_ptr<Velmor::Framework::TextStreams::TextReader> reader =
        oneByteBlocks ? std::make_shared<Velmor::Tests::OneByteReader>(input) : ReaderOver(input);
    HtmlLexer lexer(reader, &tokens);
    lexer.Lex();
    return Written(tokens, markRaw);
}

// One row of the table; name is printed when the row fails, and expected uses the prefixes of
// Written.
struct Case {
    const char* name;
    std::string input;
    Tokens expected;
};

TEST(HtmlLexerTest, Table) {
    // Raw text needs a start tag whose first word is exactly "script" or "style" and which ends in
    // > rather than />. It stops at the first end tag of whatever name: "<style>a</b>c" gives a,
    // then the tag b, then c as ordinary text. Input that ends early is not treated alike: raw
    // content without an end tag gives no token, while an open quote gives what was read so far,
    // Q:x for "<a title='x".
    const Case cases[] = {
        {"empty input", "", {}},
        {"quoted value",
         "<p class='a b'>Hi</p>",
         {"S:<", "T:p", "T:class", "S:=", "Q:a b", "S:>", "T:Hi", "S:</", "T:p", "S:>"}},
        {"double quotes keep apostrophes", "<a t=\"it's\">", {"S:<", "T:a", "T:t", "S:=", "Q:it's", "S:>"}},
        {"empty quoted value", "<a t=''>", {"S:<", "T:a", "T:t", "S:=", "Q:", "S:>"}},
        {"unquoted value", "<a href=x>", {"S:<", "T:a", "T:href", "S:=", "T:x", "S:>"}},
        {"self-closing", "<br/>", {"S:<", "T:br", "S:/>"}},
        {"slash inside a word", "<a b/d>", {"S:<", "T:a", "T:b/d", "S:>"}},
        {"markup characters outside tags are text", "x > y = z", {"T:x > y = z"}},
        {"white space outside tags is text", " \n\t ", {"T: \n\t "}},
        {"white space inside tags separates", "<a\tb\nc\rd e>", {"S:<", "T:a", "T:b", "T:c", "T:d", "T:e", "S:>"}},
        {"form feed is part of a word", "<a b\fc>", {"S:<", "T:a", "T:b\fc", "S:>"}},
        {"declaration", "<!DOCTYPE html><p>", {"S:<", "T:p", "S:>"}},
        {"comment with inner dashes", "<!-- x -- y -->z", {"T:z"}},
        {"shortest comment", "<!---->z", {"T:z"}},
        {"comment dashes of the opening do not count", "<!-->z-->y", {"T:y"}},
        {"declaration starting with a dash", "<!-x>y", {"T:y"}},
        {"empty declaration", "<!>y", {"T:y"}},
        {"unterminated comment", "a<!-- b", {"T:a"}},
        {"unterminated declaration", "a<!b", {"T:a"}},
        {"script is raw",
         "<script>if (a<b) f();</script>",
         {"S:<", "T:script", "S:>", "T:if (a<b) f();", "S:</", "T:script", "S:>"}},
        {"script keeps entities and ampersands",
         "<script>if(a&&b){f('&amp;');}</script>",
         {"S:<", "T:script", "S:>", "T:if(a&&b){f('&amp;');}", "S:</", "T:script", "S:>"}},
        {"empty style", "<style></style>", {"S:<", "T:style", "S:>", "T:", "S:</", "T:style", "S:>"}},
        {"raw text ends at any end tag",
         "<style>a</b>c",
         {"S:<", "T:style", "S:>", "T:a", "S:</", "T:b", "S:>", "T:c"}},
        {"raw text with attributes",
         "<script src=x>y</script>",
         {"S:<", "T:script", "T:src", "S:=", "T:x", "S:>", "T:y", "S:</", "T:script", "S:>"}},
        {"raw text with a double less-than",
         "<script><<</script>",
         {"S:<", "T:script", "S:>", "T:<<", "S:</", "T:script", "S:>"}},
        {"unterminated script is dropped", "<script>abc", {"S:<", "T:script", "S:>"}},
        {"script ending in a less-than is dropped", "<script>abc<", {"S:<", "T:script", "S:>"}},
        {"upper-case SCRIPT is not raw", "<SCRIPT>a<b>", {"S:<", "T:SCRIPT", "S:>", "T:a", "S:<", "T:b", "S:>"}},
        {"self-closed script is not raw", "<script/>a<b>", {"S:<", "T:script", "S:/>", "T:a", "S:<", "T:b", "S:>"}},
        {"end tag name never starts raw text", "</script>hello", {"S:</", "T:script", "S:>", "T:hello"}},
        {"end tag after an empty start tag",
         "<></style>a<b>",
         {"S:<", "S:>", "S:</", "T:style", "S:>", "T:a", "S:<", "T:b", "S:>"}},
        {"end tag after a self-closed script",
         "<script/></div>x<p>",
         {"S:<", "T:script", "S:/>", "S:</", "T:div", "S:>", "T:x", "S:<", "T:p", "S:>"}},
        {"start tag name is the first word only",
         "<a script>x<b>",
         {"S:<", "T:a", "T:script", "S:>", "T:x", "S:<", "T:b", "S:>"}},
        {"unterminated quote", "<a title='x", {"S:<", "T:a", "T:title", "S:=", "Q:x"}},
        {"empty tag", "<>", {"S:<", "S:>"}},
        {"less-than at the end", "x<", {"T:x", "S:<"}},
        {"end tag opener at the end", "x</", {"T:x", "S:</"}},
        {"less-than inside a tag", "<a <b>", {"S:<", "T:a", "S:<", "T:b", "S:>"}},
        {"quote right after a word", "<a b'c'd>", {"S:<", "T:a", "T:b", "Q:c", "T:d", "S:>"}},
        {"slash before a space", "<a / >", {"S:<", "T:a", "T:/", "S:>"}},
    };
    for (const Case& c : cases) {
        // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
        EXPECT_EQ(Lex(c.input), c.expected) << c.name;
        EXPECT_EQ(Lex(c.input, /*oneByteBlocks=*/true), c.expected) << c.name << ", read one byte per block";
    }
}

// Tokens that straddle the lexer's read blocks come out whole.
TEST(HtmlLexerTest, LongInputsKeepTokensWhole) {
    // Every run has its own letter or sign, so a piece lost or moved between neighbouring tokens
    // changes the result.
    std::string text(200000, 'a');
    std::string value(150000, 'v');
    // Each of these less-than signs could begin an end tag, but only the one followed by a slash
    // does, so all 100,000 belong to the content.
    std::string script(100000, '<');
    // The comment holds nothing but dashes, so its end is found only at the last two before the >.
    // It gives no token, and the final text follows the > of the script's end tag directly.
    std::string input = text + "<p title='" + value + "'>" + "<script>" + script + "</script>" + "<!--" +
                        std::string(100000, '-') + "-->" + text;
    EXPECT_EQ(Lex(input), (Tokens{"T:" + text, "S:<", "T:p", "T:title", "S:=", "Q:" + value, "S:>", "S:<", "T:script",
                                  "S:>", "T:" + script, "S:</", "T:script", "S:>", "T:" + text}));
}

// The reader is left as a byte-by-byte lexer would leave it: at its end, with the end seen.
TEST(HtmlLexerTest, LexLeavesTheReaderAtItsEnd) {
    auto stream = std::make_shared<Velmor::Framework::Streams::MemoryStream>(/*writable=*/true);
    std::string input = "<p>x";
    stream->GetBuffer().assign(input.begin(), input.end());
    auto reader = std::make_shared<Velmor::Framework::TextStreams::StreamReader>(stream);
    std::vector<HtmlLexToken> tokens;
    // The lexer is a temporary that is gone after this statement; the reader is shared and can
    // still be questioned below.
    HtmlLexer(reader, &tokens).Lex();
    // The four tokens are <, p, > and x.
    EXPECT_EQ(tokens.size(), 4u);
    // Rewinding brings the bytes within reach again. A reader that had not yet noted the end would
    // now read "<p>x" as a line, so the false below shows that lexing went on until the end was
    // seen.
    stream->Seek(0, Velmor::Framework::Streams::SeekOrigin::Begin);
    std::string line;
    EXPECT_FALSE(reader->ReadLine(line));
}

// Generated documents give the tokens of the plain one-character-at-a-time reading, raw
// marks included, whatever the size of the blocks the input arrives in.
TEST(HtmlLexerTest, GeneratedInputsLexAsReadOneCharacterAtATime) {
    Velmor::Tests::HtmlReference::Inputs inputs(2024);
    for (int i = 0; i < 20000; ++i) {
        const std::string input = inputs.Next();
        // The reference tokens pass through Written as well, so a token with the right text but
        // the wrong raw mark shows up as R: against T:.
        const Tokens expected = Written(Velmor::Tests::HtmlReference::Lexer(input).Lex(), /*markRaw=*/true);
        // ASSERT stops at the first differing document, whose input is printed so that it can be
        // copied into the table.
        ASSERT_EQ(Lex(input, /*oneByteBlocks=*/false, /*markRaw=*/true), expected) << "input: " << input;
        ASSERT_EQ(Lex(input, /*oneByteBlocks=*/true, /*markRaw=*/true), expected)
            << "input read one byte per block: " << input;
    }
}

TEST(HtmlLexerTest, RawTokensAreMarked) {
    std::vector<HtmlLexToken> tokens;
    HtmlLexer lexer(ReaderOver("<style>a</style>b"), &tokens);
    lexer.Lex();
    // The count must hold before tokens 3 and 7 are indexed. In order they are <, style, >, a, </,
    // style, > and b, so token 3 is the style content and token 7 the ordinary text after it.
    ASSERT_EQ(tokens.size(), 8u);
    EXPECT_TRUE(tokens[3].raw);
    EXPECT_FALSE(tokens[7].raw);
}

}  // namespace
