/*
 * Checks how ServerContext reads multipart/form-data bodies. The first tests keep the whole
 * request in memory: Parse builds an Upload, runs ParseFormData with a callback that makes one
 * MemoryStream per file part, and returns fields and files for comparison. ParseFormData collects
 * plain fields in formFields and writes file content into the stream the callback returned.
 * Further tests cover which requests count as forms and the size limits, which are answered with
 * 413. MultipartServerTest sends such bodies over a real connection, where a parser that wants
 * bytes past the end of the body would leave the client waiting.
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

// A part of this form starts after a line --XyZ and the form ends with --XyZ--; the two leading
// dashes are not part of the boundary parameter.
const std::string kFormType = "multipart/form-data; boundary=XyZ";

// One file part as the callback saw it, with what its stream received.
struct FilePart {
    std::string contentType, filename, fieldName;
    // Shared with the parser, which writes into it after the callback has returned, so Content is
    // complete only once ParseFormData is done.
    std::shared_ptr<MemoryStream> content;
    std::string Content() const { return std::string(content->GetBuffer().begin(), content->GetBuffer().end()); }
};

struct Parsed {
    std::map<std::string, Values> fields;
    std::vector<FilePart> files;
};

// A POST of `body` with its length and the given content type.
struct Upload {
    // Announces exactly the bytes given. A body without its closing delimiter, like the cut-short
    // row of BodyShapes, is therefore complete as far as its length goes and parses without an
    // error. Tests that need a wrong length set the header again afterwards.
    explicit Upload(const std::string& body, const std::string& contentType = kFormType)
        : exchange("POST", "HTTP/1.1", "/upload", body) {
        exchange.ctx.requestHeaders.SetValue("Content-Type", contentType);
        exchange.ctx.requestHeaders.SetValue("Content-Length", static_cast<int64_t>(body.size()));
    }
    MemoryExchange exchange;
};

// Parses `body` as the multipart body of a POST; `dropFiles` makes the callback answer null.
Parsed Parse(const std::string& body, const std::string& contentType = kFormType, bool dropFiles = false) {
    Upload upload(body, contentType);
    MemoryExchange& exchange = upload.exchange;
    Parsed parsed;
    exchange.ctx.ParseFormData([&](std::string type, std::string filename, std::string field) {
        FilePart part{type, filename, field, std::make_shared<MemoryStream>(/*writable=*/true)};
        // Recorded before the answer, so a dropped file appears in the list too, with a stream
        // that nothing was written to. The copy shares its content pointer with part.
        parsed.files.push_back(part);
        return dropFiles ? nullptr : std::static_pointer_cast<Stream>(part.content);
    });
    // Copied out because the context, and formFields with it, goes away with upload on return.
    for (const auto& [name, values] : exchange.ctx.formFields.entries) parsed.fields[name] = values;
    return parsed;
}

// 172 bytes in all, the closing line taking the last 9. Other tests cut this text at fixed
// offsets, so a change here moves those cuts.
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

TEST(ServerContextFormsTest, FieldsAndFilesOfAForm) {
    Parsed parsed = Parse(kTwoParts);
    EXPECT_EQ(parsed.fields, (std::map<std::string, Values>{{"a", {"1"}}}));
    ASSERT_EQ(parsed.files.size(), 1u);
    EXPECT_EQ(parsed.files[0].contentType, "text/plain");
    EXPECT_EQ(parsed.files[0].filename, "my notes.txt");
    EXPECT_EQ(parsed.files[0].fieldName, "f");
    EXPECT_EQ(parsed.files[0].Content(), "hello");
}

TEST(ServerContextFormsTest, BodyShapes) {
    struct Case {
        const char* name;
        std::string body;
        std::map<std::string, Values> fields;
        std::vector<std::string> fileContents;
    };
    // Two rows are about a delimiter match that breaks off. In "ab\r\n-\r\n--XyZ--" the match
    // begun at the first \r fails after one dash, and the \r that broke it must itself start a new
    // match, or the real delimiter is missed; the content is "ab\r\n-". In "ab\r\r\n--XyZ--" the
    // first \r is content and the second opens the delimiter.
    const Case cases[] = {
        {"preamble is dropped", "this is a preamble\r\n" + kTwoParts, {{"a", {"1"}}}, {"hello"}},
        {"epilogue is ignored", kTwoParts + "epilogue", {{"a", {"1"}}}, {"hello"}},
        {"repeated field keeps both values",
         "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--XyZ\r\nContent-Disposition: form-data; "
         "name=\"a\"\r\n\r\n2\r\n--XyZ--\r\n",
         {{"a", {"1", "2"}}},
         {}},
        // Such a part once had no disposition, and the parse ended at it.
        {"part header without blank after the colon",
         "--XyZ\r\nContent-Disposition:form-data; name=\"a\"\r\n\r\n1\r\n--XyZ--\r\n",
         {{"a", {"1"}}},
         {}},
        {"empty field value",
         "--XyZ\r\nContent-Disposition: form-data; name=\"e\"\r\n\r\n\r\n--XyZ--\r\n",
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
         "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\npartial",
         {{"a", {"partial"}}},
         {}},
        {"no delimiter at all", "just text", {}, {}},
    };
    for (const Case& c : cases) {
        Parsed parsed = Parse(c.body);
        EXPECT_EQ(parsed.fields, c.fields) << c.name;
        std::vector<std::string> contents;
        for (const FilePart& file : parsed.files) contents.push_back(file.Content());
        EXPECT_EQ(contents, c.fileContents) << c.name;
    }
}

TEST(ServerContextFormsTest, BoundaryAndDispositionForms) {
    // The boundary is a;b c, so the header cannot simply be split at semicolons or blanks: quotes
    // have to be honoured there and again in the name x; y.
    const std::string quotedForm = "--a;b c\r\nContent-Disposition: form-data; name=\"x; y\"\r\n\r\n1\r\n--a;b c--\r\n";
    struct Case {
        const char* name;
        std::string contentType;
        std::string body;
        std::map<std::string, Values> fields;
    };
    const Case cases[] = {
        {"quoted boundary", "multipart/form-data; boundary=\"XyZ\"", kTwoParts, {{"a", {"1"}}}},
        {"quoted boundary holding ; and a blank",
         "multipart/form-data; boundary=\"a;b c\"",
         quotedForm,
         {{"x; y", {"1"}}}},
        {"parameter after the boundary", "multipart/form-data; boundary=XyZ; charset=utf-8", kTwoParts, {{"a", {"1"}}}},
        {"quoted name holding a semicolon",
         kFormType,
         "--XyZ\r\nContent-Disposition: form-data; name=\"a; b\"\r\n\r\nv\r\n--XyZ--\r\n",
         {{"a; b", {"v"}}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Parse(c.body, c.contentType).fields, c.fields) << c.name;
    }
}

TEST(ServerContextFormsTest, BodyEndsTheScan) {
    // The body stream stops the scan at the announced length: what the connection holds
    // after it is not read as part of the form.
    Upload upload(kTwoParts + "--XyZ\r\nContent-Disposition: form-data; name=\"late\"\r\n\r\nz\r\n--XyZ--\r\n");
    // The last 9 bytes of the form, its closing --XyZ-- line, fall outside the announced length,
    // so the body ends after 163 bytes without a closing delimiter.
    upload.exchange.ctx.requestHeaders.SetValue("Content-Length", static_cast<int64_t>(kTwoParts.size() - 9));
    // A null callback is accepted even though the form holds a file part.
    upload.exchange.ctx.ParseFormData(nullptr);
    EXPECT_EQ(upload.exchange.ctx.formFields.entries.count("late"), 0u);

    // A body shorter than its length is an error, not a complete form.
    Upload cut(kTwoParts.substr(0, 40));
    // Only 40 of the announced 172 bytes are there; the text breaks off inside the first
    // Content-Disposition line.
    cut.exchange.ctx.requestHeaders.SetValue("Content-Length", static_cast<int64_t>(kTwoParts.size()));
    EXPECT_THROW(cut.exchange.ctx.ParseFormData(nullptr), std::runtime_error);
}

TEST(ServerContextFormsTest, FilePartWithoutTypeAndDroppedFiles) {
    const std::string body =
        "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x.bin\"\r\n\r\nabc\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--XyZ--\r\n";
    // The callback runs and is told the default type but returns null, so the stream it made stays
    // empty, and the parser has to skip abc and go on to the next part.
    Parsed parsed = Parse(body, kFormType, /*dropFiles=*/true);
    ASSERT_EQ(parsed.files.size(), 1u);
    EXPECT_EQ(parsed.files[0].contentType, "application/octet-stream");
    EXPECT_EQ(parsed.files[0].Content(), "");
    // The dropped file does not stop the parse.
    EXPECT_EQ(parsed.fields, (std::map<std::string, Values>{{"a", {"1"}}}));
}

TEST(ServerContextFormsTest, BinaryFileComesThroughWhole) {
    std::mt19937 random(7);
    // Bytes drawn from the delimiter's own alphabet make false starts frequent.
    const std::string alphabet = "\r\n-XyZa";
    std::string content;
    // With seven characters at about equal odds, the 7-byte text "\r\n--XyZ" begins at a given
    // place about once in 823,543 tries. 200,000 bytes therefore hold it in roughly one of four
    // seeds, while shorter false starts are common.
    for (int i = 0; i < 200000; ++i) content.push_back(alphabet[random() % alphabet.size()]);
    const std::string body =
        "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"r\"\r\n\r\n" + content + "\r\n--XyZ--\r\n";
    Parsed parsed = Parse(body);
    ASSERT_EQ(parsed.files.size(), 1u);
    std::string received = parsed.files[0].Content();
    // The random content itself may hold the delimiter line; it then ends the part there.
    size_t cut = content.find("\r\n--XyZ");
    // When find returns npos, substr takes everything, so one line covers content with and without
    // a delimiter in it.
    EXPECT_EQ(received, content.substr(0, cut));
}

TEST(ServerContextFormsTest, RequestKinds) {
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
        // The type counts in any letter case and without its parameters.
        {"POST multipart in another case", "POST", "Multipart/Form-Data; boundary=XyZ", true},
        {"POST multipart without blank", "POST", "multipart/form-data;boundary=XyZ", true},
        {"POST another type that starts alike", "POST", "multipart/form-dataX; boundary=XyZ", false},
        {"POST text", "POST", "text/plain", false},
        {"POST without type", "POST", "", false},
    };
    for (const Case& c : cases) {
        MemoryExchange exchange(c.method, "HTTP/1.1", "/", kTwoParts);
        if (!c.contentType.empty()) exchange.ctx.requestHeaders.SetValue("Content-Type", c.contentType);
        EXPECT_EQ(exchange.ctx.NeedToParseFormData(), c.need) << c.name;
    }
    // ParseFormData declines in different ways: a GET returns quietly, a POST whose type is wrong
    // or absent throws, and a missing boundary returns quietly again. In the quiet cases the
    // position stays 0, so the body is left unread on the connection.
    MemoryExchange get("GET", "HTTP/1.1", "/", kTwoParts);
    get.ctx.requestHeaders.SetValue("Content-Type", kFormType);
    get.ctx.ParseFormData(nullptr);
    EXPECT_EQ(get.connection->GetPosition(), 0);
    EXPECT_TRUE(get.ctx.formFields.entries.empty());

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
    noBoundary.ctx.requestHeaders.SetValue("Content-Type", std::string("multipart/form-data"));
    noBoundary.ctx.ParseFormData(nullptr);
    EXPECT_EQ(noBoundary.connection->GetPosition(), 0);
}

TEST(ServerContextFormsTest, OversizedFormsAreRefusedWith413) {
    auto field = [](const std::string& name, const std::string& value) {
        return "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    };
    // The values are empty, so the number of fields decides and not their size.
    auto fields = [&](int count) {
        std::string body;
        for (int i = 0; i < count; ++i) body += field("f", "");
        return body + "--XyZ--\r\n";
    };
    auto partHead = [](const std::string& lines) { return "--XyZ\r\n" + lines + "\r\n--XyZ--\r\n"; };
    std::string manyLines;
    // These lines come to 900 bytes, so it is the limit of 100 lines that refuses them and not the
    // one on size.
    for (int i = 0; i < 101; ++i) manyLines += "X-" + std::to_string(i) + ": v\r\n";
    std::string bigHead;
    // Each line has 8007 bytes, under the 8 KiB allowed for one, and nine make 72,063, over the
    // 65,536 allowed for the head. Eight would be 64,056 and still fit.
    for (int i = 0; i < 9; ++i) bigHead += "X-" + std::to_string(i) + ": " + std::string(8000, 'h') + "\r\n";
    // Twice 4 MiB is 8 MiB exactly, and two such values together are expected to be refused
    // already.
    const std::string half(4 * 1024 * 1024, 'v');
    struct Case {
        const char* name;
        std::string body;
        std::string message;
    };
    const Case cases[] = {
        {"one huge value", field("a", std::string(8 * 1024 * 1024 + 1, 'v')) + "--XyZ--\r\n", "Form fields too large"},
        {"values that pass the limit together", field("a", half) + field("b", half) + "--XyZ--\r\n",
         "Form fields too large"},
        {"more than 10,000 fields", fields(10001), "Form fields too large"},
        {"part header line over 8 KiB", partHead("X-Long: " + std::string(8 * 1024, 'h') + "\r\n"),
         "Form part head too large"},
        {"more than 100 part header lines", partHead(manyLines), "Form part head too large"},
        {"part head over 64 KiB", partHead(bigHead), "Form part head too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Upload upload(c.body);
        try {
            upload.exchange.ctx.ParseFormData(nullptr);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        // The answer goes out where the reading stopped, inside the memory's request bytes.
        const auto& wire = upload.exchange.connection->GetBuffer();
        // ParseFormData writes the 413 itself before it throws, so whoever catches the error finds
        // an answer already sent.
        EXPECT_NE(std::string(wire.begin(), wire.end()).find("HTTP/1.1 413 Payload Too Large\r\n"), std::string::npos);
    }
    // Up to the bounds everything is taken.
    Parsed parsed = Parse(field("a", std::string(1024 * 1024, 'v')) + "--XyZ--\r\n");
    ASSERT_EQ(parsed.fields["a"].size(), 1u);
    EXPECT_EQ(parsed.fields["a"][0].size(), 1024u * 1024u);
    EXPECT_EQ(Parse(fields(10000)).fields["f"].size(), 10000u);
    std::string hundredLines = "Content-Disposition: form-data; name=\"h\"\r\n";
    // With the disposition line this makes 100, the most a part head may have; 10,000 fields is
    // likewise the last count accepted.
    for (int i = 0; i < 99; ++i) hundredLines += "X-" + std::to_string(i) + ": v\r\n";
    EXPECT_EQ(Parse("--XyZ\r\n" + hundredLines + "\r\nv\r\n--XyZ--\r\n").fields["h"], Values{"v"});
}

class MultipartServerTest : public ::testing::Test {
protected:
    // Answers "a|file" with the field a and the file part's content.
    Velmor::Testing::TestHttpServer server{[](ServerContext& ctx) {
        if (!ctx.NeedToParseFormData()) return false;
        // One stream serves whatever file parts come, so the contents of two files would run
        // together; the form sent here has one. An exception from ParseFormData is not caught and
        // leaves the handler.
        auto file = std::make_shared<MemoryStream>(/*writable=*/true);
        ctx.ParseFormData([&](std::string, std::string, std::string) { return file; });
        std::string a;
        // A missing field answers as the empty text.
        static_cast<void>(ctx.formFields.TryGetFirst("a", a));
        ctx.SendText(a + "|" + std::string(file->GetBuffer().begin(), file->GetBuffer().end()));
        return true;
    }};

    // Sends the request and reads the answer with the sending side left open, as a browser
    // does; a server that waits for more body bytes shows as an answer that never came.
    std::string AskKeepingTheConnectionOpen(const std::string& request) {
        auto connection = Velmor::Testing::Connect(server.Port());
        // Bounds the wait, so a server that never answers fails the comparison instead of hanging
        // the test.
        connection->SetRecvTimeout(uint64_t{5});
        Velmor::Testing::Send(*connection, request);
        return Velmor::Testing::ReadAll(*connection);
    }
};

TEST_F(MultipartServerTest, UploadShapes) {
    // Stops right after --XyZ--. A parser that insisted on a line end there would wait for bytes
    // past the announced 170, and the open connection would never bring them.
    std::string withoutFinalLineEnd = kTwoParts.substr(0, kTwoParts.size() - 2);
    std::string chunked;
    // Chunks of at most 8 bytes, whose sizes read the same in hexadecimal.
    for (size_t at = 0; at < kTwoParts.size(); at += 8) {
        // 172 bytes make 21 pieces of 8 and a last one of 4, as substr stops at the end of the
        // text. The pieces ignore line borders: the second --XyZ starts at offset 54 and is split
        // after its two dashes, so the parser must match a delimiter across chunks.
        std::string piece = kTwoParts.substr(at, 8);
        chunked += std::to_string(piece.size()) + "\r\n" + piece + "\r\n";
    }
    chunked += "0\r\n\r\n";
    auto post = [](const std::string& framing, const std::string& body) {
        return "POST /up HTTP/1.1\r\nContent-Type: " + kFormType + "\r\n" + framing + "\r\n" + body;
    };
    struct Case {
        const char* name;
        std::string request;
        std::string statusLine;
        std::string body;
    };
    const Case cases[] = {
        {"with its length", post("Content-Length: " + std::to_string(kTwoParts.size()) + "\r\n", kTwoParts),
         "HTTP/1.1 200 OK", "1|hello"},
        {"chunked", post("Transfer-Encoding: chunked\r\n", chunked), "HTTP/1.1 200 OK", "1|hello"},
        {"type in another letter case",
         "POST /up HTTP/1.1\r\nContent-Type: Multipart/Form-Data; boundary=XyZ\r\nContent-Length: " +
             std::to_string(kTwoParts.size()) + "\r\n\r\n" + kTwoParts,
         "HTTP/1.1 200 OK", "1|hello"},
        {"without its final line end",
         post("Content-Length: " + std::to_string(withoutFinalLineEnd.size()) + "\r\n", withoutFinalLineEnd),
         "HTTP/1.1 200 OK", "1|hello"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string answer = AskKeepingTheConnectionOpen(c.request);
        EXPECT_TRUE(answer.starts_with(c.statusLine)) << answer;
        EXPECT_EQ(Velmor::Testing::BodyOf(answer), c.body);
    }
}

TEST_F(MultipartServerTest, UploadCutShortFails) {
    // Announces 172 bytes and sends 60, up to the carriage return of the second delimiter line.
    // The parser's exception passes through the handler and the server turns it into a 500,
    // whereas an oversized form has its 413 written by the parser.
    std::string answer =
        Velmor::Testing::Exchange(server.Port(), "POST /up HTTP/1.1\r\nContent-Type: " + kFormType +
                                                     "\r\nContent-Length: " + std::to_string(kTwoParts.size()) +
                                                     "\r\n\r\n" + kTwoParts.substr(0, 60));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 500 Internal Server Error")) << answer;
}

}  // namespace
