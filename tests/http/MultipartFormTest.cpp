/*
 * Feeds multipart bodies to ServerContext::ParseFormData and checks where their content ends up.
 * Plain fields are collected in the context's formFields, while a part with a filename goes to a
 * callback that returns the stream to receive it. Parse wraps this for most tests: it builds a
 * POST in memory, sets the content type, and returns copies of the fields with a record of the
 * callback's calls. The remaining tests use MemoryExchange directly for other kinds of request,
 * and one sends a form through a real server.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/core/MemoryStream.hpp"
#include "framework/http/ServerContext.hpp"
#include "tests/http/support/MemoryExchange.hpp"
#include "tests/http/support/TestHttpServer.hpp"

namespace {

using Velmor::Framework::Http::ServerContext;
using Velmor::Framework::Streams::MemoryStream;
using Velmor::Framework::Streams::Stream;
using Velmor::Testing::MemoryExchange;

using Values = std::vector<std::string>;

// With this boundary a delimiter line reads --XyZ, and the closing one has two more dashes at its
// end.
const std::string kFormType = "multipart/form-data; boundary=XyZ";

// One file part as the callback saw it, with what its stream received.
struct FilePart {
    std::string contentType, filename, fieldName;
    // Shared with the parser, which writes the content after the callback has returned.
    std::shared_ptr<MemoryStream> content;
    std::string Content() const { return std::string(content->GetBuffer().begin(), content->GetBuffer().end()); }
};

struct Parsed {
    std::map<std::string, Values> fields;
    std::vector<FilePart> files;
};

// Parses `body` as the multipart body of a POST; `dropFiles` makes the callback answer null.
Parsed Parse(const std::string& body, const std::string& contentType = kFormType, bool dropFiles = false) {
    MemoryExchange exchange("POST", "HTTP/1.1", "/upload", body);
    exchange.ctx.requestHeaders.SetValue("Content-Type", contentType);
    Parsed parsed;
    exchange.ctx.ParseFormData([&](std::string type, std::string filename, std::string field) {
        // The values are given in the order in which FilePart declares its members: type,
        // filename, field name. Changing one order without the other would still compile, because
        // all three are strings.
        FilePart part{type, filename, field, std::make_shared<MemoryStream>(/*writable=*/true)};
        // Recorded before the answer is chosen, so a dropped file still shows up in files, with
        // empty content.
        parsed.files.push_back(part);
        return dropFiles ? nullptr : std::static_pointer_cast<Stream>(part.content);
    });
    for (const auto& [name, values] : exchange.ctx.formFields.entries) parsed.fields[name] = values;
    return parsed;
}

// One plain field and one file. The line break before a delimiter belongs to the delimiter, so the
// values are "1" and "hello" without it.
const std::string kTwoParts =
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"a\"\r\n"
    "\r\n"
    "1\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"f\"; filename=\"my notes.txt\"\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "hello\r\n"
    "--XyZ--\r\n";

TEST(MultipartFormTest, FieldsAndFilesOfAForm) {
    Parsed parsed = Parse(kTwoParts);
    EXPECT_EQ(parsed.fields, (std::map<std::string, Values>{{"a", {"1"}}}));
    ASSERT_EQ(parsed.files.size(), 1u);
    EXPECT_EQ(parsed.files[0].contentType, "text/plain");
    EXPECT_EQ(parsed.files[0].filename, "my notes.txt");
    EXPECT_EQ(parsed.files[0].fieldName, "f");
    EXPECT_EQ(parsed.files[0].Content(), "hello");
}

TEST(MultipartFormTest, BodyShapes) {
    struct Case {
        const char* name;
        std::string body;
        std::map<std::string, Values> fields;
        std::vector<std::string> fileContents;
    };
    // A delimiter inside the body is a line break followed by --XyZ, and any shorter match is
    // content. In "ab", line break, "-", line break, "--XyZ--", the first line break and dash
    // start a match that fails at the next carriage return; that same byte begins the real
    // delimiter, so the search must take it up again rather than skip it.
    const Case cases[] = {
        {"preamble is dropped", "this is a preamble\r\n" + kTwoParts, {{"a", {"1"}}}, {"hello"}},
        {"epilogue is ignored", kTwoParts + "epilogue", {{"a", {"1"}}}, {"hello"}},
        {"repeated field keeps both values",
         "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--XyZ\r\nContent-Disposition: form-data; "
         "name=\"a\"\r\n\r\n2\r\n--XyZ--\r\n",
         {{"a", {"1", "2"}}},
         {}},
        {"empty field value", "--XyZ\r\nContent-Disposition: form-data; name=\"e\"\r\n\r\n\r\n--XyZ--\r\n",
         {{"e", {""}}},
         {}},
        {"line breaks inside a value stay",
         "--XyZ\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\nx\r\n\r\ny\r\n--XyZ--\r\n",
         {{"t", {"x\r\n\r\ny"}}},
         {}},
        // Content ending in the first bytes of a delimiter must still find the real one.
        {"content ending like a delimiter's start",
         "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"b\"\r\n\r\nab\r\n-\r\n--XyZ--\r\n",
         {},
         {"ab\r\n-"}},
        {"content ending in a carriage return",
         "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"b\"\r\n\r\nab\r\r\n--XyZ--\r\n",
         {},
         {"ab\r"}},
        {"delimiter text inside a line is content",
         "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"b\"\r\n\r\nx--XyZ\r\n--Xy\r\n--XyZ--\r\n",
         {},
         {"x--XyZ\r\n--Xy"}},
        {"part without disposition ends the parse",
         "--XyZ\r\nContent-Type: text/plain\r\n\r\nlost\r\n--XyZ\r\nContent-Disposition: form-data; "
         "name=\"a\"\r\n\r\n1\r\n--XyZ--\r\n",
         {},
         {}},
        {"body cut short keeps what came",
         "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\npartial", {{"a", {"partial"}}}, {}},
        {"no delimiter at all", "just text", {}, {}},
    };
    for (const Case& c : cases) {
        Parsed parsed = Parse(c.body);
        EXPECT_EQ(parsed.fields, c.fields) << c.name;
        // Compares the complete list, so a file too many or too few also fails the case.
        std::vector<std::string> contents;
        for (const FilePart& file : parsed.files) contents.push_back(file.Content());
        EXPECT_EQ(contents, c.fileContents) << c.name;
    }
}

TEST(MultipartFormTest, FilePartWithoutTypeAndDroppedFiles) {
    const std::string body =
        "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x.bin\"\r\n\r\nabc\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--XyZ--\r\n";
    // The filename alone makes this a file part; without a Content-Type of its own it is reported
    // as application/octet-stream.
    Parsed parsed = Parse(body, kFormType, true);
    ASSERT_EQ(parsed.files.size(), 1u);
    EXPECT_EQ(parsed.files[0].contentType, "application/octet-stream");
    EXPECT_EQ(parsed.files[0].Content(), "");
    // The dropped file does not stop the parse.
    EXPECT_EQ(parsed.fields, (std::map<std::string, Values>{{"a", {"1"}}}));
}

TEST(MultipartFormTest, BinaryFileComesThroughWhole) {
    // With a fixed seed, std::mt19937 yields the same numbers on every standard library. Taking
    // the remainder keeps it so, whereas the standard distributions may differ between libraries.
    std::mt19937 random(7);
    // Bytes drawn from the delimiter's own alphabet make false starts frequent.
    const std::string alphabet = "\r\n-XyZa";
    std::string content;
    for (int i = 0; i < 200000; ++i) content.push_back(alphabet[random() % alphabet.size()]);
    const std::string body = "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"r\"\r\n\r\n" + content +
                             "\r\n--XyZ--\r\n";
    Parsed parsed = Parse(body);
    ASSERT_EQ(parsed.files.size(), 1u);
    std::string received = parsed.files[0].Content();
    // The random content itself may hold the delimiter line; it then ends the part there.
    size_t cut = content.find("\r\n--XyZ");
    // When the delimiter does not occur, cut is npos and substr returns the whole content, so this
    // one line covers both outcomes.
    EXPECT_EQ(received, content.substr(0, cut));
}

TEST(MultipartFormTest, RequestKinds) {
    struct Case {
        const char* name;
        std::string method;
        std::string contentType;  // empty: none
        bool need;
    };
    const Case cases[] = {
        {"POST multipart", "POST", kFormType, true},
        {"GET multipart", "GET", kFormType, false},
        {"HEAD multipart", "HEAD", kFormType, false},
        {"POST text", "POST", "text/plain", false},
        {"POST without type", "POST", "", false},
    };
    for (const Case& c : cases) {
        MemoryExchange exchange(c.method, "HTTP/1.1", "/", kTwoParts);
        if (!c.contentType.empty()) exchange.ctx.requestHeaders.SetValue("Content-Type", c.contentType);
        EXPECT_EQ(exchange.ctx.NeedToParseFormData(), c.need) << c.name;
    }
    MemoryExchange get("GET", "HTTP/1.1", "/", kTwoParts);
    get.ctx.requestHeaders.SetValue("Content-Type", kFormType);
    // For a GET the call returns quietly without touching the connection, so the null callback is
    // not reached and the read position stays at 0.
    get.ctx.ParseFormData(nullptr);
    EXPECT_EQ(get.connection->GetPosition(), 0);
    EXPECT_TRUE(get.ctx.formFields.entries.empty());

    // A POST of another type, or of none, is an error instead: ParseFormData throws, so a handler
    // should ask NeedToParseFormData first.
    EXPECT_THROW(Parse(kTwoParts, "text/plain"), std::runtime_error);
    MemoryExchange untyped("POST", "HTTP/1.1", "/", kTwoParts);
    try {
        untyped.ctx.ParseFormData(nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Not form data");
    }
    // Without a boundary nothing is read.
    MemoryExchange noBoundary("POST", "HTTP/1.1", "/", kTwoParts);
    // A multipart type without a boundary is the third outcome: no exception, and no byte taken
    // from the connection.
    noBoundary.ctx.requestHeaders.SetValue("Content-Type", std::string("multipart/form-data"));
    noBoundary.ctx.ParseFormData(nullptr);
    EXPECT_EQ(noBoundary.connection->GetPosition(), 0);
}

TEST(MultipartFormTest, OversizedPartsAreRefused) {
    auto field = [](const std::string& name, const std::string& value) {
        return "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    };
    struct Case {
        const char* name;
        std::string body;
        std::string message;
    };
    std::string manyFields;
    // These fields hold only 140000 bytes of names and no values, so they can be refused only if
    // every field costs something beyond its text.
    for (int i = 0; i < 140000; ++i) manyFields += field("f", "");
    // Two of these make exactly 8 MiB of values, so it is the running total over all fields that
    // is refused, not one value.
    const std::string half(4 * 1024 * 1024, 'v');
    std::string twoHalves = field("a", half) + field("b", half);
    const Case cases[] = {
        {"one huge value", field("a", std::string(8 * 1024 * 1024 + 1, 'v')) + "--XyZ--\r\n",
         "Form fields too large"},
        {"values that pass the limit together", twoHalves + "--XyZ--\r\n", "Form fields too large"},
        {"a flood of empty fields", manyFields + "--XyZ--\r\n", "Form fields too large"},
        {"overlong part header line", "--XyZ\r\nX-Long: " + std::string(70 * 1024, 'h') + "\r\n\r\n--XyZ--\r\n",
         "Form part head too large"},
    };
    for (const Case& c : cases) {
        try {
            Parse(c.body);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), c.message) << c.name;
        }
    }
    // Fields up to the limit are taken.
    Parsed parsed = Parse(field("a", std::string(1024 * 1024, 'v')) + "--XyZ--\r\n");
    // The index operator adds an empty entry for a missing name, so a lost field fails this size
    // check instead of reaching the element access below.
    ASSERT_EQ(parsed.fields["a"].size(), 1u);
    EXPECT_EQ(parsed.fields["a"][0].size(), 1024u * 1024u);
}

TEST(MultipartFormTest, UploadOverTheNetwork) {
    Velmor::Testing::TestHttpServer server([](ServerContext& ctx) {
        if (!ctx.NeedToParseFormData()) return false;
        auto file = std::make_shared<MemoryStream>(/*writable=*/true);
        // Hands out the same stream for any file part, which is enough because kTwoParts holds one
        // file. The stream is read only after ParseFormData has returned, when the content is
        // complete.
        ctx.ParseFormData([&](std::string, std::string, std::string) { return file; });
        std::string a;
        ctx.formFields.TryGetFirst("a", a);
        ctx.SendText(a + "|" + std::string(file->GetBuffer().begin(), file->GetBuffer().end()));
        return true;
    });
    std::string answer = Velmor::Testing::Exchange(
        server.Port(), "POST /up HTTP/1.1\r\nContent-Type: " + kFormType +
                           "\r\nContent-Length: " + std::to_string(kTwoParts.size()) + "\r\n\r\n" + kTwoParts);
    EXPECT_EQ(Velmor::Testing::BodyOf(answer), "1|hello");
}

}  // namespace
