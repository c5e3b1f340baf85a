/*
 * Pins down, byte for byte, how a ServerContext answers when a stream is sent under different
 * Range headers. The in-memory tests put a request into a MemoryExchange, call SendStream and
 * compare Written() with an answer assembled by Head. A fresh exchange serves each table row,
 * because a context sends its head once and the source is used up by reading. The last test sends
 * raw requests to a running TestHttpServer, which also shows what becomes of an exception that
 * leaves the handler.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/core/MemoryStream.hpp"
#include "framework/http/ServerContext.hpp"
#include "tests/http/support/MemoryExchange.hpp"
#include "tests/http/support/TestHttpServer.hpp"

namespace {

using Velmor::Framework::Http::ServerContext;
using Velmor::Framework::Http::StatusCode;
using Velmor::Framework::Streams::MemoryStream;
using Velmor::Framework::Streams::Stream;
using Velmor::Testing::kFixedDate;
using Velmor::Testing::MemoryExchange;

// Each digit equals its own offset, so a body shows which positions were sent: "2345" can only be
// offsets 2 to 5.
const std::string kTenBytes = "0123456789";

// Fills the buffer directly and not through a stream write, so the first read starts at offset 0.
// The rows that expect the whole content rely on that.
std::shared_ptr<MemoryStream> Source(const std::string& content) {
    auto source = std::make_shared<MemoryStream>(/*writable=*/true);
    source->GetBuffer().assign(content.begin(), content.end());
    return source;
}

// A readable source that cannot seek.
class OneWaySource : public Stream {
public:
    explicit OneWaySource(std::string content) : content(std::move(content)) {}
    // Hands out at most what is left. offset never passes content.size(), so the unsigned
    // subtraction cannot wrap. With ten bytes and a larger buffer, the first call returns 10 and
    // the next returns 0, which marks the end.
    uint64_t Read(uint8_t* buffer, uint64_t length) override {
        uint64_t count = std::min<uint64_t>(length, content.size() - offset);
        std::copy_n(content.data() + offset, count, buffer);
        offset += count;
        return count;
    }
    // Needed because a plain Stream counts as unreadable, as the last row of FailuresThrow shows.
    bool CanRead() override { return true; }

private:
    std::string content;
    size_t offset = 0;
};

// A readable source that has nothing more to give.
class EndedSource : public Stream {
public:
    bool CanRead() override { return true; }
    // Readable but finished, so SendStream gets past its readability check and fails on the end of
    // the stream instead.
    bool EndOfStream() override { return true; }
};

// Keeps the headers in the order given, so callers must list them by name, as the context writes
// them. The last CRLF adds the blank line that closes the head; a body is appended by the caller.
std::string Head(const std::string& statusLine, const std::vector<std::string>& headers) {
    std::string head = statusLine + "\r\n";
    for (const std::string& header : headers) head += header + "\r\n";
    return head + "\r\n";
}

// Whole answers can be compared because the exchange is expected to send this date and not the
// current time.
const std::string kDate = std::string("Date: ") + kFixedDate;
const std::string kServer = "Server: VelmorFrameworkWebServer";

TEST(ServerContextRangesTest, RangesOfATenByteSource) {
    struct Case {
        const char* name;
        std::string range;  // empty: no header
        std::string answer;
    };
    // The length is passed by hand and not taken from the body, so a row states both and they have
    // to agree with what is sent.
    auto partial = [](const std::string& length, const std::string& range, const std::string& body) {
        return Head("HTTP/1.1 206 Partial Content", {"Accept-Ranges: bytes", "Content-Length: " + length,
                                                     "Content-Range: bytes " + range, kDate, kServer}) +
               body;
    };
    // With no range to report, the star stands in its place and the total of 10 follows. The
    // answer has no body.
    const std::string unsatisfiable =
        Head("HTTP/1.1 416 Range Not Satisfiable", {"Content-Range: bytes */10", kDate, kServer});
    // Refusals of a value that does have a '=' consist of the head alone. A value without one gets
    // a page, see RangeWithoutUnitGetsTheErrorPage.
    const std::string badHead = Head("HTTP/1.1 400 Bad Request", {kDate, kServer});
    // Positions are inclusive: 2-5 is 5 - 2 + 1 = 4 bytes. A suffix counts from the end, so -3
    // starts at 10 - 3 = 7, and -20 is cut to the whole source. A last position of 10 is cut to 9,
    // which makes 3-10 seven bytes long. The smallest suffix number has no positive counterpart in
    // signed 64 bits, so negating it would overflow.
    const Case cases[] = {
        {"no range sends everything", "",
         Head("HTTP/1.1 200 OK", {"Accept-Ranges: bytes", "Content-Length: 10", kDate, kServer}) + kTenBytes},
        {"closed range", "bytes=2-5", partial("4", "2-5/10", "2345")},
        {"one byte", "bytes=5-5", partial("1", "5-5/10", "5")},
        {"whole by positions", "bytes=0-9", partial("10", "0-9/10", kTenBytes)},
        {"open end", "bytes=7-", partial("3", "7-9/10", "789")},
        {"suffix", "bytes=-3", partial("3", "7-9/10", "789")},
        {"suffix longer than the source", "bytes=-20", partial("10", "0-9/10", kTenBytes)},
        {"empty suffix", "bytes=-0", unsatisfiable},
        // A last position at or past the length reads to the end; these once gave 416.
        {"last at the length", "bytes=3-10", partial("7", "3-9/10", "3456789")},
        {"last far past the length", "bytes=0-99999999999", partial("10", "0-9/10", kTenBytes)},
        {"first after last", "bytes=6-2", unsatisfiable},
        {"first at the length", "bytes=10-12", unsatisfiable},
        {"first past the end", "bytes=12-", unsatisfiable},
        {"negative suffix", "bytes=--4", unsatisfiable},
        {"smallest suffix number", "bytes=--9223372036854775808", unsatisfiable},
        {"two ranges", "bytes=0-1, 4-5", badHead},
        // Without the blank this once was read as one range and threw, a 500.
        {"two ranges without a blank", "bytes=0-1,4-5", badHead},
        {"two ranges with blanks before the comma", "bytes=0-1 ,\t4-5", badHead},
        {"one range and empty list items", "bytes=, 2-5 ,", partial("4", "2-5/10", "2345")},
        {"no range at all", "bytes=", badHead},
        {"another unit", "items=0-1", badHead},
        {"no dash", "bytes=5", badHead},
    };
    for (const Case& c : cases) {
        MemoryExchange exchange;
        // An empty string means the header is left out, which differs from sending it with an
        // empty value.
        if (!c.range.empty()) exchange.ctx.requestHeaders.SetValue("Range", c.range);
        exchange.ctx.SendStream(Source(kTenBytes));
        EXPECT_EQ(exchange.Written(), c.answer) << c.name;
    }
}

// A source the handler has moved into sends what is left: its content starts there. It once
// announced the whole length and sent the rest, and the client waited for the difference.
TEST(ServerContextRangesTest, SourceNotAtItsStartSendsWhatIsLeft) {
    struct Case {
        const char* name;
        std::string range;
        std::string answer;
    };
    // Positions and totals count from where the source stands. After a seek to 4, 10 - 4 = 6 bytes
    // remain, so bytes=1-2 reads source offsets 5 and 6, and the suffix of two is reported as
    // 4-5/6. A first position of 6 equals the remaining length and is refused.
    const Case cases[] = {
        {"whole rest", "",
         Head("HTTP/1.1 200 OK", {"Accept-Ranges: bytes", "Content-Length: 6", kDate, kServer}) + "456789"},
        {"range within the rest", "bytes=1-2",
         Head("HTTP/1.1 206 Partial Content",
              {"Accept-Ranges: bytes", "Content-Length: 2", "Content-Range: bytes 1-2/6", kDate, kServer}) +
             "56"},
        {"suffix of the rest", "bytes=-2",
         Head("HTTP/1.1 206 Partial Content",
              {"Accept-Ranges: bytes", "Content-Length: 2", "Content-Range: bytes 4-5/6", kDate, kServer}) +
             "89"},
        {"range past the rest", "bytes=6-",
         Head("HTTP/1.1 416 Range Not Satisfiable", {"Content-Range: bytes */6", kDate, kServer})},
    };
    for (const Case& c : cases) {
        MemoryExchange exchange;
        if (!c.range.empty()) exchange.ctx.requestHeaders.SetValue("Range", c.range);
        auto source = Source(kTenBytes);
        // Must come before SendStream, which takes the position it finds as the start of the
        // content.
        source->Seek(4, Velmor::Framework::Streams::SeekOrigin::Begin);
        exchange.ctx.SendStream(source);
        EXPECT_EQ(exchange.Written(), c.answer) << c.name;
    }
}

// The value has no '=' and so names no unit. The path in the h4 element tells the error page from
// a bare 400 head.
TEST(ServerContextRangesTest, RangeWithoutUnitGetsTheErrorPage) {
    MemoryExchange exchange("GET", "HTTP/1.1", "/file");
    exchange.ctx.requestHeaders.SetValue("Range", std::string("0-5"));
    exchange.ctx.SendStream(Source(kTenBytes));
    std::string written = exchange.Written();
    EXPECT_EQ(written.substr(0, 26), "HTTP/1.1 400 Bad Request\r\n");
    EXPECT_NE(written.find("<h4>/file</h4>"), std::string::npos);
}

TEST(ServerContextRangesTest, HeadRequestsGetTheSameHeadsWithoutBodies) {
    for (std::string range : {"", "bytes=2-5", "bytes=6-2"}) {
        MemoryExchange get("GET");
        MemoryExchange head("HEAD");
        for (MemoryExchange* exchange : {&get, &head}) {
            if (!range.empty()) exchange->ctx.requestHeaders.SetValue("Range", range);
            exchange->ctx.SendStream(Source(kTenBytes));
        }
        std::string getAnswer = get.Written();
        // Cuts the GET answer after its first blank line; the 4 keeps the two CRLF pairs. For
        // bytes=6-2 there is no body, so nothing is cut.
        EXPECT_EQ(head.Written(), getAnswer.substr(0, getAnswer.find("\r\n\r\n") + 4)) << range;
    }
}

TEST(ServerContextRangesTest, FailuresThrow) {
    struct Case {
        const char* name;
        std::string range;
        std::shared_ptr<Stream> source;
        std::string message;
    };
    // The message names the part that failed. A value that starts with the dash has no beginning
    // to parse, so "-y" and "-" both report the end. The last three rows send no Range and fail on
    // the source itself.
    const Case cases[] = {
        {"begin no number", "bytes=x-5", Source(kTenBytes), "Failed to parse the beginning of the Range header"},
        {"open begin no number", "bytes=x-", Source(kTenBytes), "Failed to parse the beginning of the Range header"},
        {"end no number", "bytes=1-y", Source(kTenBytes), "Failed to parse the end of the Range header"},
        {"suffix no number", "bytes=-y", Source(kTenBytes), "Failed to parse the end of the Range header"},
        {"no positions", "bytes=-", Source(kTenBytes), "Failed to parse the end of the Range header"},
        {"source at its end", "", std::make_shared<EndedSource>(), "End of stream"},
        {"null source", "", nullptr, "Cannot read from stream"},
        {"unreadable source", "", std::make_shared<Stream>(), "Cannot read from stream"},
    };
    for (const Case& c : cases) {
        MemoryExchange exchange;
        if (!c.range.empty()) exchange.ctx.requestHeaders.SetValue("Range", c.range);
        // Written out instead of EXPECT_THROW because the message is compared too.
        try {
            exchange.ctx.SendStream(c.source);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), c.message) << c.name;
        }
        // Nothing may be written before the exception, or the caller could no longer answer with
        // an error status.
        EXPECT_EQ(exchange.Written(), "") << c.name;
    }
}

TEST(ServerContextRangesTest, NonSeekableSourceIsChunkedAndIgnoresTheRange) {
    MemoryExchange exchange;
    exchange.ctx.requestHeaders.SetValue("Range", std::string("bytes=2-5"));
    exchange.ctx.SendStream(std::make_shared<OneWaySource>(kTenBytes));
    // Without seeking there is neither a length to announce nor a range to serve, so the status is
    // 200 and Accept-Ranges is absent. The "a" is the chunk size ten in hexadecimal, and the chunk
    // of size 0 ends the body.
    EXPECT_EQ(exchange.Written(),
              Head("HTTP/1.1 200 OK", {kDate, kServer, "Transfer-Encoding: chunked"}) + "a\r\n0123456789\r\n0\r\n\r\n");
}

// Once SendText has sent the head, later answers are dropped without an exception and without a
// further byte.
TEST(ServerContextRangesTest, NothingAfterTheHead) {
    MemoryExchange exchange;
    exchange.ctx.SendText("first");
    std::string before = exchange.Written();
    exchange.ctx.SendStream(Source(kTenBytes));
    exchange.ctx.SendRedirect("elsewhere", StatusCode::Found);
    EXPECT_EQ(exchange.Written(), before);
}

TEST(ServerContextRangesTest, Redirects) {
    MemoryExchange withCode("GET", "HTTP/1.1", "/docs/a");
    // The path was not rewritten, so the server root is "/" and "next" becomes /next, not
    // /docs/next.
    withCode.ctx.SendRedirect("next", StatusCode::Found);
    EXPECT_EQ(withCode.Written(), Head("HTTP/1.1 302 Found", {kDate, "Location: /next", kServer}));

    MemoryExchange withoutCode("GET", "HTTP/1.1", "/docs/a");
    // Without a code the status stays at 200; just the Location header is added.
    withoutCode.ctx.SendRedirect("/abs");
    EXPECT_EQ(withoutCode.Written(), Head("HTTP/1.1 200 OK", {kDate, "Location: /abs", kServer}));
}

TEST(ServerContextRangesTest, ServedRangeAndFailureOverTheNetwork) {
    Velmor::Testing::TestHttpServer server([](ServerContext& ctx) {
        ctx.WithMimeType("application/octet-stream").SendStream(Source(kTenBytes));
        return true;
    });
    // A suffix of 4 starts at 10 - 4 = 6, hence 6-9/10.
    std::string answer = Velmor::Testing::Exchange(server.Port(), "GET /f HTTP/1.1\r\nRange: bytes=-4\r\n\r\n");
    EXPECT_EQ(answer.substr(0, 30), "HTTP/1.1 206 Partial Content\r\n");
    EXPECT_NE(answer.find("Content-Range: bytes 6-9/10\r\n"), std::string::npos);
    EXPECT_EQ(Velmor::Testing::BodyOf(answer), "6789");

    // A range list as curl sends it, and an end past the length, over a real connection.
    answer = Velmor::Testing::Exchange(server.Port(), "GET /f HTTP/1.1\r\nRange: bytes=0-1,4-5\r\n\r\n");
    EXPECT_EQ(answer.substr(0, 26), "HTTP/1.1 400 Bad Request\r\n");
    EXPECT_EQ(Velmor::Testing::BodyOf(answer), "");
    answer = Velmor::Testing::Exchange(server.Port(), "GET /f HTTP/1.1\r\nRange: bytes=3-10\r\n\r\n");
    EXPECT_EQ(answer.substr(0, 30), "HTTP/1.1 206 Partial Content\r\n");
    EXPECT_NE(answer.find("Content-Range: bytes 3-9/10\r\n"), std::string::npos);
    EXPECT_EQ(Velmor::Testing::BodyOf(answer), "3456789");

    // The beginning "a" is no number, so SendStream throws inside the handler and the server turns
    // that into a 500. The text of the exception must stay out of the answer, which the search for
    // "Range header" checks.
    answer = Velmor::Testing::Exchange(server.Port(), "GET /f HTTP/1.1\r\nRange: bytes=a-4\r\n\r\n");
    EXPECT_EQ(answer.substr(0, 36), "HTTP/1.1 500 Internal Server Error\r\n");
    EXPECT_EQ(answer.find("Range header"), std::string::npos);
}

}  // namespace
