/*
 * Checks how HtmlNode writes itself as HTML, merges attribute names, collects text, finds elements
 * and is destroyed. Trees are built from the inside out with FromText and FromNode, and the nodes
 * are shared pointers, so a test can hold on to a subtree and compare it with what a search
 * returns. DeepChain supplies trees a million levels deep, on which a walk or a destructor that
 * called itself once per level would run out of stack.
 */
#include "framework/serialization/HtmlNode.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using Velmor::Framework::Serialization::Html::HtmlNode;
using Velmor::Framework::Serialization::Html::html_nodes_with_no_body;

TEST(HtmlNodeTest, ToStringTable) {
    struct Case {
        const char* name;
        std::shared_ptr<HtmlNode> node;
        std::string expected;
    };
    // Text and attribute values are both encoded, quotes included, while attribute names are
    // written as they are. Void elements are recognised by their exact lower-case name: br loses
    // its child and its end tag, BR keeps the end tag.
    const Case cases[] = {
        {"text is encoded", HtmlNode::FromText("x<y & z"), "x&lt;y &amp; z"},
        {"element with text", HtmlNode::FromNode("p", {}, {HtmlNode::FromText("a'b")}), "<p>a&apos;b</p>"},
        {"void element drops its children", HtmlNode::FromNode("br", {}, {HtmlNode::FromText("lost")}), "<br>"},
        {"upper-case BR is not void", HtmlNode::FromNode("BR", {}, {}), "<BR></BR>"},
        {"attribute without value", HtmlNode::FromNode("input", {{"disabled", std::nullopt}}, {}), "<input disabled>"},
        {"attribute value encoded, name not", HtmlNode::FromNode("a", {{"t<", "\"x\""}}, {}),
         "<a t<=\"&quot;x&quot;\"></a>"},
        {"nested",
         HtmlNode::FromNode("div", {},
                            {HtmlNode::FromNode("b", {}, {HtmlNode::FromText("1")}), HtmlNode::FromText("2")}),
         "<div><b>1</b>2</div>"},
        {"root name", HtmlNode::FromNode(":root", {}, {}), "<:root></:root>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.node->ToString(), c.expected) << c.name;
    }
}

// This form of ToString adds to the string it is given and must not clear it.
TEST(HtmlNodeTest, ToStringAppends) {
    std::string out = "before:";
    HtmlNode::FromText("x")->ToString(out);
    EXPECT_EQ(out, "before:x");
}

TEST(HtmlNodeTest, AttributeNamesIgnoreCaseAndKeepTheFirstSpelling) {
    // The three spellings of class fall into one entry: the key stays "Class" from the first, and
    // the value is replaced each time, ending as the missing value of the third. With id that
    // leaves two entries.
    auto node = HtmlNode::FromNode("p", {{"Class", "a"}, {"class", "b"}, {"CLASS", std::nullopt}, {"id", "i"}}, {});
    ASSERT_EQ(node->attributes.size(), 2u);
    auto found = node->attributes.find("cLaSs");
    ASSERT_NE(found, node->attributes.end());
    EXPECT_EQ(found->first, "Class");
    EXPECT_FALSE(found->second.has_value());
    EXPECT_EQ(node->attributes.at("ID"), "i");
}

TEST(HtmlNodeTest, AttributeNamesCompareWholeNames) {
    // The length is given because a literal alone would end at the null character. Both names
    // would then be one letter, a and A, and would merge into a single attribute.
    std::string first("a\0b", 3);
    std::string second("A\0c", 3);
    auto node = HtmlNode::FromNode("p", {{first, "1"}, {second, "2"}}, {});
    EXPECT_EQ(node->attributes.size(), 2u);
    EXPECT_EQ(node->attributes.at(std::string("A\0B", 3)), "1");
}

// The order agrees with the equality: equal names (ignoring case) are neither less nor greater.
TEST(HtmlNodeTest, AttributeNameOrderIgnoresCase) {
    using Velmor::Framework::Serialization::Html::CaseInsensitiveEqual;
    using Velmor::Framework::Serialization::Html::CaseInsensitiveLess;
    // "Z" against "_" tells which way letters are folded: as written, Z (90) comes before _ (95),
    // but as z (122) it comes after, so the expected false holds only when comparing in lower
    // case.
    const struct {
        const char* a;
        const char* b;
        bool less;
    } cases[] = {
        {"Href", "hREF", false}, {"a", "B", true},    {"B", "a", false}, {"Z", "_", false},
        {"_", "z", true},        {"ab", "ABC", true}, {"", "a", true},   {"\xC3\xA9", "\xC3\x89", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CaseInsensitiveLess{}(c.a, c.b), c.less) << c.a << " < " << c.b;
        const bool equivalent = !CaseInsensitiveLess{}(c.a, c.b) && !CaseInsensitiveLess{}(c.b, c.a);
        EXPECT_EQ(equivalent, CaseInsensitiveEqual{}(c.a, c.b)) << c.a << " ~ " << c.b;
    }
}

TEST(HtmlNodeTest, VoidElementsAreTheThirteenLowerCaseNames) {
    for (const char* name :
         {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"}) {
        EXPECT_TRUE(html_nodes_with_no_body.contains(name)) << name;
    }
    // The loop shows that no name is missing, and the size shows that there is none besides these.
    EXPECT_EQ(html_nodes_with_no_body.size(), 13u);
    EXPECT_FALSE(html_nodes_with_no_body.contains("Img"));
}

TEST(HtmlNodeTest, InnerTextConcatenatesTextUnencoded) {
    auto p =
        HtmlNode::FromNode("p", {{"title", "ignored"}},
                           {HtmlNode::FromText("Hello "), HtmlNode::FromNode("b", {}, {HtmlNode::FromText("w&rld")})});
    EXPECT_EQ(p->InnerText(), "Hello w&rld");
    EXPECT_EQ(HtmlNode::FromText("<t>")->InnerText(), "<t>");
    EXPECT_EQ(HtmlNode::FromNode("br", {}, {})->InnerText(), "");
}

TEST(HtmlNodeTest, FindNodesInPreOrderWithExactNames) {
    auto inner = HtmlNode::FromNode("div", {{"id", "inner"}}, {});
    // The text child reads "div" on purpose: the count of three below also shows that text is not
    // mistaken for an element name.
    auto title = HtmlNode::FromNode("TITLE", {}, {HtmlNode::FromText("div")});
    auto outer = HtmlNode::FromNode("div", {{"id", "outer"}}, {title, inner});
    auto root = HtmlNode::FromNode(":root", {}, {outer, HtmlNode::FromNode("div", {{"id", "last"}}, {})});

    auto found = root->FindNodes("div");
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0], outer);
    EXPECT_EQ(found[1], inner);
    EXPECT_EQ(found[2]->attributes.at("id"), "last");
    EXPECT_TRUE(root->FindNodes("title").empty());
    // The search includes the node it starts from, ahead of its descendants.
    EXPECT_EQ(outer->FindNodes("div").front(), outer);

    // The vector form keeps what is already there: the root put in by hand stays, and the one
    // TITLE element makes two.
    std::vector<std::shared_ptr<const HtmlNode>> appended{root};
    root->FindNodes("TITLE", appended);
    EXPECT_EQ(appended.size(), 2u);
}

TEST(HtmlNodeTest, FindNodesOnANodeWithoutOwnerThrows) {
    // A node on the stack has no shared pointer owning it. A match has to be returned as a shared
    // pointer, which throws here; the search for "q" matches nothing and so needs none.
    HtmlNode loose;
    loose.tag = "p";
    EXPECT_THROW(loose.FindNodes("p"), std::bad_weak_ptr);
    EXPECT_TRUE(loose.FindNodes("q").empty());
}

// A chain of nested elements far deeper than any call stack could follow.
std::shared_ptr<HtmlNode> DeepChain(size_t depth, const char* tag) {
    auto node = HtmlNode::FromNode(tag, {}, {HtmlNode::FromText("x")});
    // Counting starts at 1 because the innermost element is already made: a depth of 3 gives three
    // elements around a single "x".
    for (size_t i = 1; i < depth; ++i) {
        node = HtmlNode::FromNode(tag, {}, {node});
    }
    return node;
}

constexpr size_t kDeep = 1000000;

TEST(HtmlNodeTest, DeepTreesAreWalkedAndDestroyedWithoutRecursion) {
    auto root = DeepChain(kDeep, "div");
    EXPECT_EQ(root->InnerText(), "x");
    EXPECT_EQ(root->FindNodes("div").size(), kDeep);
    std::string html = root->ToString();
    // Each level writes 11 characters, <div> and </div>, and the innermost text adds one,
    // 11,000,001 in all.
    EXPECT_EQ(html.size(), kDeep * std::string("<div></div>").size() + 1);
    EXPECT_EQ(html.substr(0, 10), "<div><div>");
    root.reset();  // must not overflow the stack
}

TEST(HtmlNodeTest, DestroyingATreeKeepsSubtreesOwnedElsewhere) {
    // The subtree has two owners, this variable and the inner a element. Destroying the tree must
    // not take the children out of a node that someone else still owns, or the text below would
    // come out without its inner elements.
    auto kept = DeepChain(3, "b");
    auto root = HtmlNode::FromNode("a", {}, {HtmlNode::FromNode("a", {}, {kept})});
    root.reset();
    EXPECT_EQ(kept->ToString(), "<b><b><b>x</b></b></b>");
}

}  // namespace
