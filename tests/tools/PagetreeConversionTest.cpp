/*
 * Checks the JSON documents that the built pagetree program writes for HTML pages, byte for byte,
 * and the Html2JToken conversion in this process. The fixture keeps a scratch folder in which
 * Convert writes the page, runs the program through the shell and reads the result back. Expected
 * bytes are either literals written by hand or a tree converted by Html2JToken and encoded, where
 * the tree comes from the library's parser or from HtmlReference. The program ends its document
 * with "\r\n", which the encoded text lacks, so the comparisons add it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "framework/serialization/HtmlParser.hpp"
#include "framework/serialization/Json.hpp"
#include "tests/serialization/support/HtmlReference.hpp"
#include "tests/serialization/support/HtmlTestSupport.hpp"
#include "tools/pagetree/Html2JToken.hpp"

namespace {

namespace fs = std::filesystem;
using namespace Velmor::Framework;
using Velmor::PageTree::Html2JToken;

// Empty objects and arrays still put their closing bracket on a line of its own, which the longer
// literals below rely on too.
const std::string kEmptyRoot = "{\n\t\"Attributes\": {\n\t},\n\t\"Children\": [\n\t],\n\t\"Tag\": \":root\"\n}";

std::shared_ptr<Serialization::Html::HtmlNode> ParseText(const std::string& html) {
    return Serialization::Html::Parse(Velmor::Tests::ReaderOver(html));
}

class PagetreeConversionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time apart. Tests within one
        // process share the name, so TearDown has to remove the folder before the next one starts.
        folder = fs::temp_directory_path() / ("velmor-pagetree-conversion-" + std::to_string(getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    // The program must be built before these tests run. If it is missing, the shell exits with 127
    // and the status check in Convert fails.
    static std::string Program() { return std::string(VELMOR_BIN_DIR) + "/pagetree"; }

    static void WriteFile(const fs::path& path, const std::string& bytes) {
        // The temporary stream closes at the end of the statement, so every byte is in the file
        // before the program is started.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string ReadFile(const fs::path& path) {
        // A file that cannot be opened reads as the empty string, so a missing output shows up as
        // a mismatch in the caller.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The bytes pagetree writes for `html`, through files or through the standard streams.
    std::string Convert(const std::string& html, bool standardStreams = false) {
        // Both names are reused by every call, so the result is returned as a string and never as
        // a path. The quotes in the command let the folder's path hold spaces, but not a single
        // quote.
        fs::path input = folder / "in.html";
        fs::path output = folder / "out.json";
        WriteFile(input, html);
        std::string command = standardStreams
                                  ? Program() + " - - < '" + input.string() + "' > '" + output.string() + "'"
                                  : Program() + " '" + input.string() + "' '" + output.string() + "'";
        int status = std::system(command.c_str());
        // A failed run is recorded with its command, yet the test goes on, so the remaining rows
        // of a table still run.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
        return ReadFile(output);
    }

    fs::path folder;
};

struct Case {
    const char* name;
    std::string html;
    std::string document;  // without the closing line end
};

// These literals pin the format without help from the encoder: members in byte order, one tab per
// level, "/" written as "\/", and characters beyond ASCII left as UTF-8. For example "a/b <br> "
// gives the text "a\/b ", an object for br, and the text " ", as white space alone is kept.
TEST_F(PagetreeConversionTest, DocumentsTable) {
    const Case cases[] = {
        {"empty source", "", kEmptyRoot},
        {"element with attribute and text", "<p class='x'>Hi</p>",
         "{\n\t\"Attributes\": {\n\t},\n\t\"Children\": [\n\t\t{\n\t\t\t\"Attributes\": {\n\t\t\t\t\"class\": \"x\"\n\t\t\t},"
         "\n\t\t\t\"Children\": [\n\t\t\t\t\"Hi\"\n\t\t\t],\n\t\t\t\"Tag\": \"p\"\n\t\t}\n\t],\n\t\"Tag\": \":root\"\n}"},
        {"attribute without value is null", "<input disabled>",
         "{\n\t\"Attributes\": {\n\t},\n\t\"Children\": [\n\t\t{\n\t\t\t\"Attributes\": {\n\t\t\t\t\"disabled\": null\n\t\t\t},"
         "\n\t\t\t\"Children\": [\n\t\t\t],\n\t\t\t\"Tag\": \"input\"\n\t\t}\n\t],\n\t\"Tag\": \":root\"\n}"},
        {"attributes sorted bytewise", "<b z='1' a='2' B='3'></b>",
         "{\n\t\"Attributes\": {\n\t},\n\t\"Children\": [\n\t\t{\n\t\t\t\"Attributes\": {\n\t\t\t\t\"B\": \"3\",\n\t\t\t\t\"a\": \"2\","
         "\n\t\t\t\t\"z\": \"1\"\n\t\t\t},\n\t\t\t\"Children\": [\n\t\t\t],\n\t\t\t\"Tag\": \"b\"\n\t\t}\n\t],\n\t\"Tag\": \":root\"\n}"},
        {"white space text and slash escaped", "a/b <br> ",
         "{\n\t\"Attributes\": {\n\t},\n\t\"Children\": [\n\t\t\"a\\/b \",\n\t\t{\n\t\t\t\"Attributes\": {\n\t\t\t},"
         "\n\t\t\t\"Children\": [\n\t\t\t],\n\t\t\t\"Tag\": \"br\"\n\t\t},\n\t\t\" \"\n\t],\n\t\"Tag\": \":root\"\n}"},
        {"decoded text with quotes and controls escaped", "&quot;&#9;\\&eacute;",
         "{\n\t\"Attributes\": {\n\t},\n\t\"Children\": [\n\t\t\"\\\"\\t\\\\\xC3\xA9\"\n\t],\n\t\"Tag\": \":root\"\n}"},
        {"script kept raw", "<script>if(a&&b){f();}</script>",
         "{\n\t\"Attributes\": {\n\t},\n\t\"Children\": [\n\t\t{\n\t\t\t\"Attributes\": {\n\t\t\t},\n\t\t\t\"Children\": ["
         "\n\t\t\t\t\"if(a&&b){f();}\"\n\t\t\t],\n\t\t\t\"Tag\": \"script\"\n\t\t}\n\t],\n\t\"Tag\": \":root\"\n}"},
        {"line ends inside text", "a\r\nb",
         "{\n\t\"Attributes\": {\n\t},\n\t\"Children\": [\n\t\t\"a\\r\\nb\"\n\t],\n\t\"Tag\": \":root\"\n}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Convert(c.html), c.document + "\r\n") << c.name;
    }
}

TEST_F(PagetreeConversionTest, StandardStreamsCarryTheSameBytes) {
    EXPECT_EQ(Convert("<p class='x'>Hi</p>", true), Convert("<p class='x'>Hi</p>"));
    EXPECT_EQ(Convert("", true), kEmptyRoot + "\r\n");
}

// The program's bytes for generated documents are those of the plain reading of the page,
// converted and encoded indented, and the line end.
TEST_F(PagetreeConversionTest, GeneratedDocumentsGiveTheDocumentOfThePlainReading) {
    // The 40 single pages and the 300 joined ones are drawn in turn from the same generator.
    // Joining them costs one more run of the program instead of 300.
    Velmor::Tests::HtmlReference::Inputs inputs(11);
    std::string joined;
    for (int i = 0; i < 40; ++i) {
        const std::string html = inputs.Next();
        const std::string expected =
            Serialization::Json::Json::Encode(Html2JToken(Velmor::Tests::HtmlReference::Parse(html)), /*indent=*/true);
        EXPECT_EQ(Convert(html), expected + "\r\n") << "input: " << html;
    }
    for (int i = 0; i < 300; ++i) joined += inputs.Next();
    const std::string expected =
        Serialization::Json::Json::Encode(Html2JToken(Velmor::Tests::HtmlReference::Parse(joined)), /*indent=*/true);
    EXPECT_EQ(Convert(joined, true), expected + "\r\n");
}

// The program writes its document as it parses, without a tree; the bytes are those of the
// library's tree converted by Html2JToken and encoded, also where the node has to settle which
// spelling and which value of a repeated attribute it keeps.
TEST_F(PagetreeConversionTest, DocumentIsTheEncodingOfHtml2JToken) {
    // Names run from n0 to n96 and repeat, with the quote style alternating. Every fifth step adds
    // an upper-case name without a value: i = 5 gives n5='5' N5. Since 89 is below 97, each N name
    // matches some n name when case is ignored. At i = 295 a bare N28 follows the last n28,
    // written at i = 222, so one name ends on a repeat without a value.
    std::string manyAttributes = "<p";
    for (int i = 0; i < 300; ++i) {
        manyAttributes +=
            " n" + std::to_string(i % 97) + (i % 2 ? "='" : "=\"") + std::to_string(i) + (i % 2 ? "'" : "\"");
        if (i % 5 == 0) manyAttributes += " N" + std::to_string(i % 89);
    }
    manyAttributes += ">x</p>";
    const struct {
        const char* name;
        std::string html;
    } cases[] = {
        {"repeated names in mixed case", "<a HREF=1 href='2' Href=\"3\" b='x' B='y' b c='&amp;&lt;' z Z a>t</a>"},
        {"names that sort apart from their lower case", "<i _a='1' Za='2' za='3' [b='4' ZA='5'>"},
        {"hundreds of attributes with repeats", manyAttributes},
        {"void, self-closing and raw elements", "<br/><img src=a><script>a<b</script><style></style>x</"},
        {"unclosed and stray end tags", "<div><p>a</div>b</p></x><ul><li>1<li>2"},
        {"entities in text and values", "<q cite='a&amp;b&quot;'>&lt;&#65;&#x42;&bogus;&eacute;</q>"},
        {"nesting", std::string(200, '<') + "b>" + "<i x=1>"},
    };
    for (const auto& c : cases) {
        const std::string expected =
            Serialization::Json::Json::Encode(Html2JToken(ParseText(c.html)), /*indent=*/true) + "\r\n";
        EXPECT_EQ(Convert(c.html), expected) << c.name;
    }
}

// A page of several megabytes is held in several blocks before it is parsed; from a file and
// through a pipe it gives the same document as the library's tree.
TEST_F(PagetreeConversionTest, PageOfSeveralBlocksGivesTheSameDocument) {
    std::string html;
    for (int i = 0; html.size() < 3 * 1024 * 1024 + 12345; ++i) {
        html += "<p class='c" + std::to_string(i % 7) + "' id=\"p" + std::to_string(i) + "\">text &amp; more " +
                std::to_string(i) + "<br><i>x/y</i></p>\n";
        // These div elements are never closed, so the page also nests one level deeper with each
        // thousand paragraphs. The script holds a "<" that must stay text.
        if (i % 1000 == 0) html += "<div><script>if (a < b) f();</script>";
    }
    const std::string expected =
        Serialization::Json::Json::Encode(Html2JToken(ParseText(html)), /*indent=*/true) + "\r\n";
    // Plain equality inside EXPECT_TRUE keeps a mismatch from printing megabytes of both
    // documents.
    EXPECT_TRUE(Convert(html) == expected);
    EXPECT_TRUE(Convert(html, /*standardStreams=*/true) == expected);
}

// The whole program on nesting whose indented document is still of reasonable size.
TEST_F(PagetreeConversionTest, DeeplyNestedDocument) {
    // Each level indents its element by two more tabs, so the document grows with the square of
    // the depth: 2000 levels already take about 28 MB of tabs.
    constexpr size_t kDepth = 2000;
    std::string html;
    for (size_t i = 0; i < kDepth; ++i) html += "<div>";
    std::string document = Convert(html);
    const std::string ending = "\n\t\"Tag\": \":root\"\n}\r\n";
    // Without this check a short document would make the subtraction below wrap around, and substr
    // would throw.
    ASSERT_GE(document.size(), ending.size());
    EXPECT_EQ(document.substr(document.size() - ending.size()), ending);
    size_t objects = 0;
    // The tag is written once per element, after its children, so the count shows that no level
    // was lost or left unfinished.
    for (size_t at = document.find("\"Tag\": \"div\""); at != std::string::npos;
         at = document.find("\"Tag\": \"div\"", at + 1)) {
        ++objects;
    }
    EXPECT_EQ(objects, kDepth);
}

TEST(Html2JTokenTest, ElementsBecomeObjectsWithThreeMembers) {
    auto token = Html2JToken(ParseText("<a href='h' x>t<b></b></a>"));
    EXPECT_EQ(Serialization::Json::Json::Encode(token, /*indent=*/false),
              "{\"Attributes\":{},\"Children\":[{\"Attributes\":{\"href\":\"h\",\"x\":null},\"Children\":[\"t\","
              "{\"Attributes\":{},\"Children\":[],\"Tag\":\"b\"}],\"Tag\":\"a\"}],\"Tag\":\":root\"}");
    // A text node becomes a bare string and not an object; std::get throws if the token holds
    // anything else.
    auto text = Html2JToken(Serialization::Html::HtmlNode::FromText("plain"));
    EXPECT_EQ(std::get<std::string>(text), "plain");
}

TEST(Html2JTokenTest, TreeSharedWithTheCallerIsLeftIntact) {
    auto root = ParseText("<p a='1'>x</p>");
    std::string before = root->ToString();
    // The caller still holds the tree during the call, and the result is dropped because only the
    // effect on the tree matters here.
    Html2JToken(root);
    EXPECT_EQ(root->ToString(), before);
}

TEST(Html2JTokenTest, MillionNestedElementsConvertWithoutRecursion) {
    constexpr size_t kDeep = 1000000;
    std::string html;
    html.reserve(kDeep * 5);
    for (size_t i = 0; i < kDeep; ++i) html += "<div>";
    auto token = Html2JToken(ParseText(html));
    std::string compact = Serialization::Json::Json::Encode(token, /*indent=*/false);
    // Each element is the only child of its parent, so nesting adds no commas and the sizes simply
    // add up: 43 bytes per level, 1000001 levels with the root, and 2 more, which is 43000045. The
    // compact form is needed here, as indenting this depth would take terabytes of tabs.
    const std::string level = "{\"Attributes\":{},\"Children\":[],\"Tag\":\"div\"}";
    EXPECT_EQ(compact.size(), (kDeep + 1) * level.size() + 2);  // ":root" is two bytes longer than div
    EXPECT_EQ(compact.substr(0, 30), "{\"Attributes\":{},\"Children\":[{");
    token = Serialization::Json::JToken();  // teardown must not overflow the stack either
}

}  // namespace
