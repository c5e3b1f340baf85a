/*
 * Gets the title and the og: properties of a page in two separate ways and requires both to give
 * the same lines. Streamed lets the parser report to a PageMetadata while it reads; Searched has
 * the parser build a tree and queries it afterwards. Both return the same kind of list, title
 * first and without line ends, so a plain vector comparison checks content, order and count at
 * once. One test holds both ways to lines written out by hand. The other compares them only with
 * each other, on generated pages for which nobody has worked out the right answer.
 */
#include "tools/pagemeta/PageMetadata.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/serialization/HtmlParser.hpp"
#include "tests/serialization/support/HtmlReference.hpp"
#include "tests/serialization/support/HtmlTestSupport.hpp"

namespace {

namespace Html = Velmor::Framework::Serialization::Html;
using Velmor::PageMeta::PageMetadata;
using Velmor::Tests::ReaderOver;

// What pagemeta prints, one line per result, title first.
using Lines = std::vector<std::string>;

// A page without a title gives no title line, while an empty title gives "Title: ". The check
// before the dereference keeps these two apart.
Lines Streamed(const std::string& page) {
    PageMetadata metadata;
    Html::Parse(ReaderOver(page), metadata);
    Lines lines;
    if (metadata.Title()) lines.push_back("Title: " + *metadata.Title());
    // Nothing is filtered here: the og: prefix and the need for both attributes must already hold
    // for what Properties() returns, or the comparison with Searched fails.
    for (const auto& [property, content] : metadata.Properties()) lines.push_back(property + ": " + content);
    return lines;
}

// The same lines found by searching the whole tree of the page.
Lines Searched(const std::string& page) {
    const auto root = Html::Parse(ReaderOver(page));
    Lines lines;
    const auto titles = root->FindNodes("title");
    if (!titles.empty()) lines.push_back("Title: " + titles.front()->InnerText());
    // Gives nullopt both for an attribute that is absent and for one written without a value, as
    // the map's values are themselves optional. An empty value, content='', is still a value.
    auto valueOf = [](const Html::HtmlNode& element, const std::string& name) -> std::optional<std::string> {
        auto found = element.attributes.find(name);
        return found == element.attributes.end() ? std::nullopt : found->second;
    };
    for (const auto& meta : root->FindNodes("meta")) {
        const auto property = valueOf(*meta, "property");
        const auto content = valueOf(*meta, "content");
        // The prefix test is case-sensitive and sees the decoded value, so 'og:&#97;' counts as
        // og:a.
        if (property && content && property->starts_with("og:")) lines.push_back(*property + ": " + *content);
    }
    return lines;
}

TEST(PageMetadataTest, FindsWhatTheTreeHolds) {
    struct Case {
        const char* name;
        std::string page;
        Lines lines;
    };
    const Case cases[] = {
        {"nested title counts once, with all its text",
         "<title>a<title>b</title>c</title><title>d</title>",
         {"Title: abc"}},
        {"title text below other elements", "<title>x<b>y<i>z</i></b></title>w", {"Title: xyz"}},
        {"self-closed title is empty", "<title/>after<title>late</title>", {"Title: "}},
        {"unclosed title takes the rest", "<title>a<p>b", {"Title: ab"}},
        {"meta inside the title counts", "<title>t<meta property='og:a' content='1'></title>", {"Title: t", "og:a: 1"}},
        {"meta outside head and html", "<html><head></head></html><meta property='og:z' content='end'>", {"og:z: end"}},
        {"later valueless attribute hides the value", "<meta property='og:a' content='x' CONTENT>", {}},
        {"script content is no title", "<script><title>no</title></script><title>yes</title>", {"Title: yes"}},
        {"comment hides a title", "<!-- <title>no</title> --><title>yes</title>", {"Title: yes"}},
        {"entities in values", "<meta property='og:&#97;' content='&lt;&amp;'>", {"og:a: <&"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Checking both ways against the written lines shows which of them is wrong; comparing
        // them with each other would not.
        EXPECT_EQ(Streamed(c.page), c.lines);
        EXPECT_EQ(Searched(c.page), c.lines);
    }
}

// Pages glued from the pieces the results depend on meet every way of nesting, closing,
// repeating and cutting off a title or a meta element.
TEST(PageMetadataTest, GeneratedPagesGiveTheLinesOfTheTreeSearch) {
    // The pieces are fragments on purpose, so that tags form or break by chance. "<meta", "
    // property='og:a'", " content='c'" and ">" in a row give the line "og:a: c"; without the last
    // piece the tag stays open and swallows what follows.
    Velmor::Tests::HtmlReference::Inputs pages(20,
                                               {"<title>",
                                                "</title>",
                                                "<title/>",
                                                "<TITLE>",
                                                "<meta",
                                                "<meta>",
                                                " property='og:a'",
                                                " PROPERTY=\"og:b\"",
                                                " property='x'",
                                                " property",
                                                " content='c'",
                                                " Content=\"&amp;d\"",
                                                " content",
                                                ">",
                                                "/>",
                                                "<b>",
                                                "</b>",
                                                "<p>",
                                                "</",
                                                "text",
                                                "&lt;",
                                                "<script>",
                                                "</script>",
                                                "<!--",
                                                "-->",
                                                "<",
                                                "'",
                                                "\"",
                                                " "},
                                               24);
    for (int i = 0; i < 3000; ++i) {
        const std::string page = pages.Next();
        // ASSERT stops at the first difference, so one failing page is printed and not thousands.
        ASSERT_EQ(Streamed(page), Searched(page)) << "page: " << page;
    }
}

}  // namespace
