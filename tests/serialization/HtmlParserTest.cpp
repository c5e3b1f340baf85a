/*
 * Checks the HTML parser in both its forms: one returns a tree of nodes, the other reports the
 * same nodes to a handler. Trees are compared through the short text that DescribeTree makes of
 * them, handler calls through the log of RecordingHandler. Tables fix single rules, generated
 * documents are compared with the recursive-descent parser of HtmlReference, and a reader of
 * single bytes checks that block size makes no difference. Two tests drive HtmlParser directly on
 * a lexer, and the deep inputs check that nesting does not use up the call stack.
 */
#include "framework/serialization/HtmlParser.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/serialization/support/HtmlReference.hpp"
#include "tests/serialization/support/HtmlTestSupport.hpp"

namespace {

namespace Html = Velmor::Framework::Serialization::Html;
using Velmor::Tests::DescribeTree;
using Velmor::Tests::ReaderOver;

// The tree is a temporary that lives until the description has been made.
std::string ParseAndDescribe(const std::string& input) { return DescribeTree(*Html::Parse(ReaderOver(input))); }

// Shared with the handler test further down, where expected holds a RecordingHandler log instead.
struct Case {
    const char* name;
    std::string input;
    std::string expected;  // as DescribeTree writes it
};

TEST(HtmlParserTest, Table) {
    // An end tag closes only the innermost open element, and only if the name matches exactly;
    // otherwise it is dropped. In "<b><i>x</b>y</i>z" the </b> meets an open i and is ignored, y
    // joins x inside i, </i> closes i, and z lands in b. Only a quoted token after an equals sign
    // becomes a value, so "href=x" gives two attributes without values. Raw text can end before
    // its element does: in "<script>a</p>&amp;</script>" the </p> closes nothing, but the text
    // after it is decoded.
    const Case cases[] = {
        {"empty input", "", ":root"},
        {"decoded text and attribute", "<p class='a &amp; b'>x &lt; y</p>", ":root(p[class=a & b](\"x < y\"))"},
        {"void elements and self-closing", "<br><br/>text", ":root(br br \"text\")"},
        {"void element gets no children", "<img src='a'>caption", ":root(img[src=a] \"caption\")"},
        {"unclosed element takes the rest", "<div><p>a</div>b", ":root(div(p(\"a\" \"b\")))"},
        {"unquoted value gives valueless attributes", "<a href=x>", ":root(a[href,x])"},
        {"later attribute replaces, first spelling kept", "<a HREF='1' href='2'>", ":root(a[HREF=2])"},
        {"end tag at the root is dropped", "</p>hello", ":root(\"hello\")"},
        {"end tag of the root is dropped", "</:root>x", ":root(\"x\")"},
        {"empty tag", "<>", ":root"},
        {"quoted word in a tag is skipped", "<a 'x'>", ":root(a)"},
        {"less-than inside a tag", "<a <b>", ":root(a[b])"},
        {"equals sign without a name", "<a =>", ":root(a)"},
        {"end tag with extra words", "</a b>", ":root(\"b\")"},
        {"end tag opener at the end", "x</", ":root(\"x\" \"</\")"},
        {"less-than at the end", "x<", ":root(\"x\")"},
        {"less-than before a symbol is dropped", "<<p>", ":root(p)"},
        {"letter case matters when closing", "<p>a</P>b", ":root(p(\"a\" \"b\"))"},
        {"self-closing any element", "<div/>x", ":root(div \"x\")"},
        {"equals then a word", "<a b=c d>", ":root(a[b,c,d])"},
        {"white space runs are text nodes", "<ul>\n <li>a</li>\n</ul>", ":root(ul(\"\n \" li(\"a\") \"\n\"))"},
        {"siblings close in turn", "<p>1</p><p>2</p>", ":root(p(\"1\") p(\"2\"))"},
        {"inner end tag of another name is dropped", "<b><i>x</b>y</i>z", ":root(b(i(\"x\" \"y\") \"z\"))"},
        {"tag name kept as written", "<DiV Id=\"q\">t</DiV>", ":root(DiV[Id=q](\"t\"))"},
        {"script text is not decoded", "<script>if(a&&b){f();} &amp;</script>",
         ":root(script(\"if(a&&b){f();} &amp;\"))"},
        {"style text is not decoded", "<style>a::after{content:'&lt;'}</style>",
         ":root(style(\"a::after{content:'&lt;'}\"))"},
        {"text after a raw end tag of another name is decoded", "<script>a</p>&amp;</script>",
         ":root(script(\"a\" \"&\"))"},
        {"upper-case SCRIPT text is decoded", "<SCRIPT>&amp;</SCRIPT>", ":root(SCRIPT(\"&\"))"},
        {"end tag name does not start raw text", "</script>hello", ":root(\"hello\")"},
        {"script attribute values are decoded", "<script src='a&amp;b'></script>", ":root(script[src=a&b](\"\"))"},
        {"text outside tags keeps fish and chips", "fish & chips; yum", ":root(\"fish & chips; yum\")"},
        {"comment and doctype vanish", "<!DOCTYPE html><!-- c --><p>x</p>", ":root(p(\"x\"))"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseAndDescribe(c.input), c.expected) << c.name;
    }
}

// Generated documents give the tree of the plain reading: every token lexed first, then
// recursive descent appending each element once its content is complete.
TEST(HtmlParserTest, GeneratedInputsParseAsByRecursiveDescent) {
    Velmor::Tests::HtmlReference::Inputs inputs(7);
    for (int i = 0; i < 20000; ++i) {
        const std::string input = inputs.Next();
        const auto expected = Velmor::Tests::HtmlReference::Parse(input);
        const auto root = Html::Parse(ReaderOver(input));
        ASSERT_EQ(DescribeTree(*root), DescribeTree(*expected)) << "input: " << input;
        // Compares the trees a second time as the HTML they write.
        ASSERT_EQ(root->ToString(), expected->ToString()) << "input: " << input;
    }
}

// Tokens the parser looks ahead at keep their text while the lexer reads on, whatever the size
// of the blocks the input arrives in (AddressSanitizer catches a text left pointing at bytes
// the lexer has moved).
TEST(HtmlParserTest, InputReadOneByteAtATimeGivesTheSameTree) {
    Velmor::Tests::HtmlReference::Inputs inputs(11);
    for (int i = 0; i < 5000; ++i) {
        const std::string input = inputs.Next();
        // The expected tree comes from the same parser with an ordinary reader, so this test is
        // about block size alone; the rules themselves are checked against the reference above.
        const auto expected = Html::Parse(ReaderOver(input));
        const auto root = Html::Parse(std::make_shared<Velmor::Tests::OneByteReader>(input));
        ASSERT_EQ(DescribeTree(*root), DescribeTree(*expected)) << "input: " << input;
    }
    // The long run appears as a quoted value, as an unquoted word, as text and as a word after a
    // tag name, so each of these kinds of token is spread over thousands of one-byte blocks.
    const std::string value(10000, 'v');
    const std::string page = "<p a='" + value + "' b=" + value + " c='x'>" + value + "<br " + value + ">";
    EXPECT_EQ(DescribeTree(*Html::Parse(std::make_shared<Velmor::Tests::OneByteReader>(page))),
              DescribeTree(*Html::Parse(ReaderOver(page))));
}

TEST(HtmlParserTest, TitleInnerText) {
    auto root = Html::Parse(ReaderOver("<html><head><title>A &amp; B</title></head></html>"));
    auto titles = root->FindNodes("title");
    ASSERT_EQ(titles.size(), 1u);
    // The entity was decoded while parsing; InnerText hands out the stored text as it is.
    EXPECT_EQ(titles[0]->InnerText(), "A & B");
}

TEST(HtmlParserTest, RootIsAnElementNamedRoot) {
    auto root = Html::Parse(ReaderOver("x"));
    EXPECT_EQ(root->tag, ":root");
    EXPECT_FALSE(root->isText);
    // The root is written like any other element, its tags included.
    EXPECT_EQ(root->ToString(), "<:root>x</:root>");
}

// Parsing into a given parent stops at that parent's end tag and leaves the rest unread.
TEST(HtmlParserTest, ParseStopsAtTheCloseName) {
    // With no vector to fill, the tokens are taken from the lexer itself through Fill and Token.
    Html::HtmlLexer lexer(ReaderOver("a<b>c</b></x>rest"), nullptr);
    auto parent = Html::HtmlNode::FromNode("x", {}, {});
    // The x element was opened by the caller and not by the input, yet </x> ends this call because
    // its name is the one passed in. The </b> before it closes the inner element only.
    Html::HtmlParser(lexer).Parse("x", parent, /*isRoot=*/false);
    EXPECT_EQ(DescribeTree(*parent), "x(\"a\" b(\"c\"))");
    // Token(0) is the next unread token and needs a successful Fill first. That it is "rest" shows
    // that the whole end tag was consumed, its > included.
    ASSERT_TRUE(lexer.Fill(1));
    EXPECT_EQ(lexer.Token(0).text, "rest");
}

TEST(HtmlParserTest, ParseAppendsAfterChildrenTheParentAlreadyHas) {
    Html::HtmlLexer lexer(ReaderOver("a<b>c<i>d</b>e"), nullptr);
    auto parent = Html::HtmlNode::FromNode("x", {}, {Html::HtmlNode::FromText("old")});
    // No </x> follows, so the call runs to the end of the input. The </b> arrives while i is open
    // and is dropped, which puts "e" beside "d" inside i.
    Html::HtmlParser(lexer).Parse("x", parent, /*isRoot=*/false);
    EXPECT_EQ(DescribeTree(*parent), "x(\"old\" \"a\" b(\"c\" i(\"d\" \"e\")))");
}

// Writes down what a handler is given: +tag[attributes as written]{open} or +tag[...] for an
// element without children, text in quotes, and - for each Close.
class RecordingHandler final : public Html::HtmlHandler {
public:
    std::string log;

    void Text(std::string_view text) override {
        std::string entry = "\"";
        // The view is copied into the entry at once, so the log does not depend on how long the
        // parser keeps the text behind it.
        entry += text;
        Add(entry + "\"");
    }
    void Element(std::string_view tag, const std::vector<Attribute>& attributes, bool open) override {
        std::string entry = "+" + std::string(tag) + "[";
        for (size_t i = 0; i < attributes.size(); ++i) {
            if (i != 0) entry += ',';
            entry += attributes[i].name;
            // A present but empty value still writes the equals sign, which keeps x='' (x=) apart
            // from a bare x in the log.
            if (attributes[i].value) {
                entry += '=';
                entry += *attributes[i].value;
            }
        }
        // The brace marks an element that will get a Close; one logged without it, such as +br[],
        // has no matching dash.
        Add(entry + (open ? "]{" : "]"));
    }
    // Close carries no name, so a dash belongs to the latest brace still open.
    void Close() override { Add("-"); }

private:
    // Puts a space between entries but none before the first, so logs can be compared as whole
    // strings.
    void Add(const std::string& entry) {
        if (!log.empty()) log += ' ';
        log += entry;
    }
};

// The handler form hands over the nodes of the tree in document order, with the attributes as
// written (repeats included), and closes every element it opened.
TEST(HtmlParserTest, HandlerReceivesTheNodesInDocumentOrder) {
    // The root is reported as an element too, so even empty input gives one open and one Close.
    // Attributes arrive unmerged: "HREF='1' href='2' x" is logged as three, where the tree keeps
    // HREF=2 and x. For "<b><i>x</b>" the three dashes at the end close i, b and the root.
    const Case cases[] = {
        {"empty input", "", "+:root[]{ -"},
        {"text and element", "a<p class='x &amp; y'>b</p>c", "+:root[]{ \"a\" +p[class=x & y]{ \"b\" - \"c\" -"},
        {"repeated names as written", "<a HREF='1' href='2' x>", "+:root[]{ +a[HREF=1,href=2,x]{ - -"},
        {"void and self-closing elements", "<br><div/>t", "+:root[]{ +br[] +div[] \"t\" -"},
        {"unclosed elements close at the end", "<b><i>x</b>", "+:root[]{ +b[]{ +i[]{ \"x\" - - -"},
        {"stray end tags dropped", "</p>x</:root>", "+:root[]{ \"x\" -"},
        {"raw text kept", "<script>a&amp;</script>", "+:root[]{ +script[]{ \"a&amp;\" - -"},
        {"end tag opener at the end", "x</", "+:root[]{ \"x\" \"</\" -"},
    };
    for (const Case& c : cases) {
        RecordingHandler handler;
        Html::Parse(ReaderOver(c.input), handler);
        EXPECT_EQ(handler.log, c.expected) << c.name;
    }
}

constexpr size_t kDeep = 1000000;

std::string Repeat(std::string_view piece, size_t count) {
    std::string out;
    // Room for the full length is set aside first, so millions of characters are appended without
    // growing the string again and again.
    out.reserve(piece.size() * count);
    for (size_t i = 0; i < count; ++i) out += piece;
    return out;
}

TEST(HtmlParserTest, MillionNestedElementsParseWithoutRecursion) {
    for (const char* open : {"<div>", "<a>"}) {
        auto root = Html::Parse(ReaderOver(Repeat(open, kDeep) + "x"));
        size_t depth = 0;
        // A plain pointer is enough for the walk, since root keeps the whole tree alive.
        const Html::HtmlNode* node = root.get();
        while (!node->children.empty()) {
            // Each level must have exactly one child, otherwise following the first would miss
            // part of the tree.
            ASSERT_EQ(node->children.size(), 1u);
            node = node->children[0].get();
            ++depth;
        }
        // The walk takes one step for each of the million elements and one more to the text inside
        // the last.
        EXPECT_EQ(depth, kDeep + 1) << open;
        // A text node keeps its text in tag, the field that holds the name of an element.
        EXPECT_EQ(node->tag, "x");
        // Cuts the angle brackets off: for "<div>", of length 5, it takes the three characters
        // from the second on.
        EXPECT_EQ(root->FindNodes(std::string_view(open + 1, std::strlen(open) - 2)).size(), kDeep);
    }
}

TEST(HtmlParserTest, MillionClosedElementsNestAndClose) {
    auto root = Html::Parse(ReaderOver(Repeat("<b>", kDeep) + Repeat("</b>", kDeep) + "<i>"));
    // Every </b> must close one level for <i> to end up beside the outermost b. If a single one
    // were lost, i would become a child of a b and the root would have one child.
    ASSERT_EQ(root->children.size(), 2u);
    EXPECT_EQ(root->children[1]->tag, "i");
}

}  // namespace
