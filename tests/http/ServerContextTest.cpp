/*
 * Exercises a ServerContext from both sides: how it builds and sends a response, and how it reads
 * a request body and resolves URLs. A test sets up a MemoryExchange, calls the context's setters,
 * then a sending method, and compares the bytes from Written(). Setters have to come before the
 * send, since the head goes out once and the context then marks itself as sent. Header
 * interceptors run at that moment and can still change the status or answer by themselves. The
 * final test covers ownership of the objects stored in the context's data map.
 */
#include "framework/http/ServerContext.hpp"

#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/core/Date.hpp"
#include "framework/core/MemoryStream.hpp"
#include "tests/http/support/MemoryExchange.hpp"

namespace {

using Velmor::Framework::Date::DateTime;
using Velmor::Framework::Http::ServerContext;
using Velmor::Framework::Http::ServerContextData;
using Velmor::Framework::Http::StatusCode;
using Velmor::Framework::Streams::MemoryStream;

using Exchange = Velmor::Testing::MemoryExchange;
using Velmor::Testing::kFixedDate;

// Writes the lines in the order given, so the expected headers must already be sorted by name. The
// unnamed namespace keeps this helper apart from others of the same name.
std::string Head(const std::string& statusLine, const std::vector<std::string>& headers) {
    std::string head = statusLine + "\r\n";
    for (const std::string& header : headers) head += header + "\r\n";
    return head + "\r\n";
}

TEST(ServerContextTest, SendTextWritesHeadersInNameOrderAndTheBody) {
    Exchange exchange;
    // Removes the fixed date together with its name, so the context has to supply a date of its
    // own.
    exchange.ctx.responseHeaders.Clear("Date", /*keepName=*/false);
    exchange.ctx.WithMimeType("text/plain").SendText("hello");
    std::string written = exchange.Written();
    // The date is the current one; everything else is fixed.
    size_t dateAt = written.find("Date: ");
    ASSERT_NE(dateAt, std::string::npos);
    size_t dateEnd = written.find("\r\n", dateAt);
    DateTime date;
    // The 6 is the length of "Date: "; the rest up to the CRLF is the value. It has to be parsed
    // before the erase below, which shifts the positions.
    EXPECT_TRUE(DateTime::TryParseHttpDate(written.substr(dateAt + 6, dateEnd - dateAt - 6), date));
    // Takes out the whole line, with 2 more for its CRLF, so that what is left can be compared
    // exactly.
    written.erase(dateAt, dateEnd + 2 - dateAt);
    EXPECT_EQ(written, Head("HTTP/1.1 200 OK",
                            {"Content-Length: 5", "Content-Type: text/plain", "Server: VelmorFrameworkWebServer"}) +
                           "hello");
}

TEST(ServerContextTest, HeaderSettersShapeTheHead) {
    struct Case {
        const char* name;
        std::function<void(ServerContext&)> set;
        std::vector<std::string> headers;  // besides Content-Length, Date and Server
    };
    // Header names match regardless of case, and the first spelling is kept: "x-a" is sent as a
    // second "X-A" line. WithSingleHeader drops both earlier values. DateTime(0) is the start of
    // the Unix epoch.
    const Case cases[] = {
        {"repeated header gives two lines",
         [](ServerContext& c) { c.WithHeader("X-A", "1").WithHeader("x-a", "2"); },
         {"X-A: 1", "X-A: 2"}},
        {"single header replaces the list",
         [](ServerContext& c) { c.WithHeader("X-A", "1").WithHeader("X-A", "2").WithSingleHeader("X-A", "3"); },
         {"X-A: 3"}},
        {"last modified in the HTTP date form",
         [](ServerContext& c) { c.WithLastModified(DateTime(0)); },
         {"Last-Modified: Thu, 01 Jan 1970 00:00:00 GMT"}},
        {"inline disposition",
         [](ServerContext& c) { c.WithContentDisposition("my file.pdf", /*isInline=*/true); },
         {"Content-Disposition: inline; filename=\"my file.pdf\""}},
        {"attachment disposition",
         [](ServerContext& c) { c.WithContentDisposition("a.txt", /*isInline=*/false); },
         {"Content-Disposition: attachment; filename=\"a.txt\""}},
    };
    for (const Case& c : cases) {
        Exchange exchange;
        c.set(exchange.ctx);
        // Even an empty text announces its length, hence the Content-Length of 0 added below.
        exchange.ctx.SendText("");
        std::vector<std::string> headers = c.headers;
        headers.push_back("Content-Length: 0");
        headers.push_back(std::string("Date: ") + kFixedDate);
        headers.push_back("Server: VelmorFrameworkWebServer");
        // Compares just the names before the colon, without regard to case, to match the order in
        // which the context writes. Content-Disposition therefore lands before Content-Length, and
        // Last-Modified between Date and Server.
        std::sort(headers.begin(), headers.end(), [](const std::string& a, const std::string& b) {
            return strcasecmp(a.substr(0, a.find(':')).c_str(), b.substr(0, b.find(':')).c_str()) < 0;
        });
        EXPECT_EQ(exchange.Written(), Head("HTTP/1.1 200 OK", headers)) << c.name;
    }
}

TEST(ServerContextTest, HandlerDateIsSentUnchanged) {
    Exchange exchange;
    // The lower-case name still replaces the preset Date, which keeps its spelling. That "GMT" is
    // missing shows that no generated date was added next to the handler's.
    exchange.ctx.WithSingleHeader("date", "yesterday").WriteHeaders();
    std::string written = exchange.Written();
    EXPECT_NE(written.find("\r\nDate: yesterday\r\n"), std::string::npos) << written;
    EXPECT_EQ(written.find("GMT"), std::string::npos) << written;
}

TEST(ServerContextTest, HeadGoesOutOnce) {
    struct Case {
        const char* name;
        std::function<void(ServerContext&)> second;
    };
    // Each entry is another way to answer after the head is out. None may throw or write;
    // OpenResponseStream reports it by returning null, so a handler has to check the pointer
    // before writing.
    const Case cases[] = {
        {"SendText", [](ServerContext& c) { c.SendText("again"); }},
        {"SendBytes",
         [](ServerContext& c) {
             c.SendBytes({1, 2});
         }},
        {"SendErrorPage", [](ServerContext& c) { c.SendErrorPage(/*showPath=*/true); }},
        {"SendNotFound", [](ServerContext& c) { c.SendNotFound(); }},
        {"SendBadRequest", [](ServerContext& c) { c.SendBadRequest(); }},
        {"WriteHeaders", [](ServerContext& c) { c.WriteHeaders(); }},
        {"OpenResponseStream", [](ServerContext& c) { EXPECT_EQ(c.OpenResponseStream(), nullptr); }},
        {"SendException", [](ServerContext& c) { c.SendException(std::runtime_error("x")); }},
    };
    for (const Case& c : cases) {
        Exchange exchange;
        exchange.ctx.SendText("first");
        // Snapshot of the first answer, which the second call must leave as it is.
        std::string before = exchange.Written();
        c.second(exchange.ctx);
        EXPECT_EQ(exchange.Written(), before) << c.name;
        EXPECT_TRUE(exchange.ctx.sent) << c.name;
    }
}

TEST(ServerContextTest, ResponseStreamFramingFollowsVersionAndLength) {
    struct Case {
        const char* name;
        std::string method;
        std::string version;
        std::string contentLength;  // empty: none set
        std::string head;
        std::string body;
    };
    const std::string date = std::string("Date: ") + kFixedDate;
    const std::string server = "Server: VelmorFrameworkWebServer";
    // Chunks are used when the client speaks HTTP/1.1 and no usable length is set: "abc" becomes
    // size 3, the bytes, then the chunk of size 0. An HTTP/1.0 client gets the bare bytes,
    // although the status line still says HTTP/1.1. A length of "many" is sent as it stands but
    // does not bound the body. HEAD keeps the header that a GET would get and drops the body.
    const Case cases[] = {
        {"HTTP/1.1 without length is chunked", "GET", "HTTP/1.1", "",
         Head("HTTP/1.1 200 OK", {date, server, "Transfer-Encoding: chunked"}), "3\r\nabc\r\n0\r\n\r\n"},
        {"HTTP/1.0 without length runs raw", "GET", "HTTP/1.0", "", Head("HTTP/1.1 200 OK", {date, server}), "abc"},
        {"declared length bounds the body", "GET", "HTTP/1.1", "3",
         Head("HTTP/1.1 200 OK", {"Content-Length: 3", date, server}), "abc"},
        {"length that is no number counts as none", "GET", "HTTP/1.1", "many",
         Head("HTTP/1.1 200 OK", {"Content-Length: many", date, server, "Transfer-Encoding: chunked"}),
         "3\r\nabc\r\n0\r\n\r\n"},
        {"HEAD sends the head alone", "HEAD", "HTTP/1.1", "",
         Head("HTTP/1.1 200 OK", {date, server, "Transfer-Encoding: chunked"}), ""},
    };
    for (const Case& c : cases) {
        Exchange exchange(c.method, c.version);
        if (!c.contentLength.empty()) exchange.ctx.WithSingleHeader("Content-Length", c.contentLength);
        {
            // The inner block releases the stream before Written() is read. The closing chunk "0"
            // is part of the expected body although no call here writes it, so it has to come from
            // ending the stream.
            auto body = exchange.ctx.OpenResponseStream();
            // An ASSERT and not an EXPECT, because the next line uses the pointer.
            ASSERT_NE(body, nullptr) << c.name;
            body->WriteBlock(reinterpret_cast<const uint8_t*>("abc"), 3);
        }
        EXPECT_EQ(exchange.Written(), c.head + c.body) << c.name;
    }
}

TEST(ServerContextTest, SendTextForHeadAnnouncesTheLengthOnly) {
    Exchange exchange("HEAD");
    // The text is still measured, which gives the length of 5, but its bytes are not written.
    exchange.ctx.SendText("hello");
    EXPECT_EQ(exchange.Written(), Head("HTTP/1.1 200 OK", {"Content-Length: 5", std::string("Date: ") + kFixedDate,
                                                           "Server: VelmorFrameworkWebServer"}));
}

// Interceptors run in the order they were added until one returns true. The first returns false
// and lets the next one run; the second returns true and stops the chain before the third.
TEST(ServerContextTest, InterceptorsRunOnceBeforeTheHead) {
    Exchange exchange;
    std::vector<std::string> ran;
    exchange.ctx
        .WithHeaderIntercepter([&](ServerContext& c) {
            ran.push_back("first");
            // Takes effect because the status line is not yet written at this point, as the 202
            // below confirms.
            c.WithStatusCode(StatusCode::Accepted);
            return false;
        })
        .WithHeaderIntercepter([&](ServerContext&) {
            ran.push_back("second");
            return true;
        })
        .WithHeaderIntercepter([&](ServerContext&) {
            ran.push_back("third");
            return false;
        });
    exchange.ctx.SendText("x");
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(exchange.Written().substr(0, 22), "HTTP/1.1 202 Accepted\r");
    // Interceptors that ran are taken off the list: 3 - 2 = 1, the one that was never reached.
    EXPECT_EQ(exchange.ctx.interceptors.size(), 1u);
}

TEST(ServerContextTest, InterceptorThatRespondsItselfLeavesNothingToWrite) {
    Exchange exchange;
    exchange.ctx.WithHeaderIntercepter([](ServerContext& c) {
        // This inner SendText reaches the head while the outer one is still preparing its own. The
        // interceptor must not run again for it, or it would call itself without end.
        c.WithStatusCode(StatusCode::Forbidden).SendText("no");
        return false;
    });
    exchange.ctx.SendText("yes");
    std::string written = exchange.Written();
    EXPECT_EQ(written.substr(0, 23), "HTTP/1.1 403 Forbidden\r");
    // The last six characters are the blank line and "no", so the outer body was not appended
    // after the inner one.
    EXPECT_EQ(written.substr(written.size() - 6), "\r\n\r\nno");
    EXPECT_EQ(written.find("yes"), std::string::npos);
}

TEST(ServerContextTest, LineBreakInAHeaderIsRefusedAndDropped) {
    Exchange exchange;
    // Written out as it is, the first value would end its line and begin a Set-Cookie header. The
    // second value shares the name and has to survive.
    exchange.ctx.WithHeader("X-Name", "a\r\nSet-Cookie: evil=1").WithHeader("X-Name", "fine");
    // The exception comes before the first byte and leaves sent false, so an error response is
    // still possible.
    EXPECT_THROW(exchange.ctx.WriteHeaders(), std::runtime_error);
    EXPECT_FALSE(exchange.ctx.sent);
    EXPECT_EQ(exchange.Written(), "");
    // The error page that follows goes out without the refused value.
    exchange.ctx.SendException(std::runtime_error("header"));
    std::string written = exchange.Written();
    EXPECT_EQ(written.substr(0, 36), "HTTP/1.1 500 Internal Server Error\r\n");
    EXPECT_NE(written.find("X-Name: fine\r\n"), std::string::npos);
    EXPECT_EQ(written.find("evil"), std::string::npos);
}

TEST(ServerContextTest, ErrorPages) {
    struct Case {
        const char* name;
        std::string path;
        std::function<void(ServerContext&)> send;
        std::string statusLine;
        std::string page;
    };
    // Text from outside is encoded before it enters a page, so "<" becomes "&lt;" in the path and
    // in the exception text. A status without a known phrase leaves an empty one, and the space
    // before it stays in the status line, the title and the heading. An exception's text appears
    // just when debug is on.
    const Case cases[] = {
        {"not found shows the encoded path", "/a<b", [](ServerContext& c) { c.SendNotFound(); },
         "HTTP/1.1 404 Not Found",
         "<html><head><title>File /a&lt;b Not Found</title><meta name=\"color-scheme\" content=\"dark "
         "light\"></head><body><h1>404 Not Found</h1><h4>/a&lt;b</h4></body></html>"},
        {"bad request without the path", "/x", [](ServerContext& c) { c.SendBadRequest(); }, "HTTP/1.1 400 Bad Request",
         "<html><head><title>400 Bad Request</title><meta name=\"color-scheme\" content=\"dark "
         "light\"></head><body><h1>400 Bad Request</h1></body></html>"},
        {"status without a reason phrase", "/y",
         [](ServerContext& c) {
             // 599 has no reason phrase here, which is what this row is after.
             c.statusCode = 599;
             c.SendErrorPage(/*showPath=*/true);
         },
         "HTTP/1.1 599 ",
         "<html><head><title>File /y </title><meta name=\"color-scheme\" content=\"dark "
         "light\"></head><body><h1>599 </h1><h4>/y</h4></body></html>"},
        {"exception without debug hides its text", "/e",
         [](ServerContext& c) { c.SendException(std::runtime_error("secret <detail>")); },
         "HTTP/1.1 500 Internal Server Error",
         "<html><head><title>File /e Internal Server Error</title><meta name=\"color-scheme\" content=\"dark "
         "light\"></head><body><h1>500 Internal Server Error</h1><h4>/e</h4></body></html>"},
        {"exception with debug quotes its encoded text", "/e",
         [](ServerContext& c) { c.WithDebug(true).SendException(std::runtime_error("secret <detail>")); },
         "HTTP/1.1 500 Internal Server Error",
         "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"UTF-8\"> <meta name=\"viewport\" "
         "content=\"width=device-width, initial-scale=1.0\"><title>Internal Server Error at /e</title><meta "
         "name=\"color-scheme\" content=\"dark light\"></head><body><h1>Internal Server Error at "
         "/e</h1><p>what(): secret &lt;detail&gt;</p></body></html>"},
    };
    for (const Case& c : cases) {
        Exchange exchange("GET", "HTTP/1.1", c.path);
        c.send(exchange.ctx);
        // The length is computed from the expected page, so it counts bytes after encoding: "&lt;"
        // adds four, not one.
        EXPECT_EQ(exchange.Written(),
                  Head(c.statusLine, {"Content-Length: " + std::to_string(c.page.size()), "Content-Type: text/html",
                                      std::string("Date: ") + kFixedDate, "Server: VelmorFrameworkWebServer"}) +
                      c.page)
            << c.name;
    }
}

TEST(ServerContextTest, ServerRootAndAbsoluteUrls) {
    struct Case {
        const char* name;
        std::string originalPath;
        std::string path;
        std::string root;
        std::string url;
        std::string absolute;
    };
    // The root is what remains of the original path once the rewritten path is taken off its end:
    // /app/api/users without /users gives /app/api. If the rewritten path is not such an ending,
    // as with /a and /a/b, the root is "/". Relative names are resolved against the root and not
    // against the current page: "../x" steps from /app/api up to /app and gives /app/x.
    const Case cases[] = {
        {"relative name below the root", "/app/api/users", "/users", "/app/api", "login", "/app/api/login"},
        {"parent step", "/app/api/users", "/users", "/app/api", "../x", "/app/x"},
        {"parents never climb above the top", "/app/api/users", "/users", "/app/api", "../../../x", "/x"},
        {"absolute path unchanged", "/app/api/users", "/users", "/app/api", "/abs", "/abs"},
        {"full address unchanged", "/app/api/users", "/users", "/app/api", "https://example.invalid/a",
         "https://example.invalid/a"},
        {"unrewritten path has the top as root", "/docs/a", "/docs/a", "/", "next", "/next"},
        {"longer rewritten path", "/a", "/a/b", "/", "c", "/c"},
        {"everything stripped", "/app/api", "/", "/app/api", "x", "/app/api/x"},
        // A segment ending in ':' is a name in a URL, never a drive as in a file path.
        {"name ending in a colon", "/app/api/users", "/users", "/app/api", "a:", "/app/api/a:"},
        {"parent, then a name ending in a colon", "/app/api/users", "/users", "/app/api", "../a:", "/app/a:"},
        {"name ending in a colon at the top", "/docs", "/docs", "/", "a:", "/a:"},
        {"root whose first segment ends in a colon", "/c:/users", "/users", "/c:", "x", "/c:/x"},
    };
    for (const Case& c : cases) {
        Exchange exchange("GET", "HTTP/1.1", c.originalPath);
        // Plays the part of a rewrite: the constructor's path stays behind as the original, and
        // path alone is changed.
        exchange.ctx.path = c.path;
        EXPECT_EQ(exchange.ctx.GetServerRoot(), c.root) << c.name;
        EXPECT_EQ(exchange.ctx.MakeAbsolute(c.url), c.absolute) << c.name;
    }
}

TEST(ServerContextTest, UrlWithQuery) {
    Exchange exchange("GET", "HTTP/1.1", "/orig");
    exchange.ctx.path = "/p";
    // Without parameters there must be no trailing question mark.
    EXPECT_EQ(exchange.ctx.GetUrlWithQuery(), "/p");
    exchange.ctx.queryParams.AddValue("a", std::string("1"));
    // The blank is encoded as "+" when the query is rebuilt.
    exchange.ctx.queryParams.AddValue("b", std::string("x y"));
    EXPECT_EQ(exchange.ctx.GetUrlWithQuery(), "/p?a=1&b=x+y");
    // Both forms append the same parameters; they differ in the path in front of them.
    EXPECT_EQ(exchange.ctx.GetOriginalPathWithQuery(), "/orig?a=1&b=x+y");
}

TEST(ServerContextTest, RequestBodyFollowsItsFraming) {
    struct Case {
        const char* name;
        std::string version;
        std::map<std::string, std::string> headers;
        std::string body;
        std::string text;
    };
    // A repeated length is accepted when its values agree, so "3, 3" reads three of the six bytes.
    // The coding name matches regardless of case. Chunks of 2 and 1 join to "abc", and "zz" after
    // the closing chunk is left unread.
    const Case cases[] = {
        {"bounded by length", "HTTP/1.1", {{"Content-Length", "3"}}, "abcdef", "abc"},
        {"length repeated alike", "HTTP/1.1", {{"Content-Length", "3, 3"}}, "abcdef", "abc"},
        {"chunked", "HTTP/1.1", {{"Transfer-Encoding", "Chunked"}}, "2\r\nab\r\n1\r\nc\r\n0\r\n\r\nzz", "abc"},
        // Without either header a request has no body; the bytes after its head belong to
        // whatever the client sends next.
        {"no framing on HTTP/1.1", "HTTP/1.1", {}, "2\r\nab\r\n0\r\n\r\n", ""},
        {"no framing on HTTP/1.0", "HTTP/1.0", {}, "abc\r\ndef", ""},
    };
    for (const Case& c : cases) {
        // Two exchanges with equal input are needed because reading a body consumes it, and
        // ReadString and ReadStream are both to be checked.
        Exchange forString("POST", c.version, "/", c.body);
        Exchange forStream("POST", c.version, "/", c.body);
        for (Exchange* exchange : {&forString, &forStream}) {
            for (const auto& [name, value] : c.headers) exchange->ctx.requestHeaders.SetValue(name, value);
        }
        EXPECT_EQ(forString.ctx.ReadString(), c.text) << c.name;
        auto copy = std::make_shared<MemoryStream>(/*writable=*/true);
        forStream.ctx.ReadStream(copy);
        EXPECT_EQ(std::string(copy->GetBuffer().begin(), copy->GetBuffer().end()), c.text) << c.name;
    }
    Exchange none;
    // A null target has to be tolerated; an exception here would fail the test.
    none.ctx.ReadStream(nullptr);
    // A context built without a stream has no body to read and must give an empty string.
    ServerContext detached(nullptr, /*debug=*/false);
    EXPECT_EQ(detached.ReadString(), "");
}

TEST(ServerContextTest, AmbiguousRequestFramingIsNotRead) {
    // Each entry leaves the end of the body in doubt: a coding that is not plain chunked, chunks
    // together with a length, two lengths that differ, or a length that is not made of digits
    // alone. Number parsers such as strtol would accept "+3" and stop quietly after the 3 in "3x",
    // so the digits need a stricter check.
    const std::map<std::string, std::string> cases[] = {
        {{"Transfer-Encoding", "gzip"}},
        {{"Transfer-Encoding", "gzip, chunked"}},
        {{"Transfer-Encoding", "chunked"}, {"Content-Length", "3"}},
        {{"Content-Length", "3, 4"}},
        {{"Content-Length", "+3"}},
        {{"Content-Length", "3x"}},
    };
    for (const auto& headers : cases) {
        // The body has exactly three bytes, so a reader that guessed 3 would succeed and the
        // missing exception would show.
        Exchange exchange("POST", "HTTP/1.1", "/", "abc");
        for (const auto& [name, value] : headers) exchange.ctx.requestHeaders.SetValue(name, value);
        // The label is the value of the first header by name, so the row with both headers is
        // reported as "3".
        EXPECT_THROW(exchange.ctx.ReadString(), std::runtime_error) << headers.begin()->second;
    }
}

// Counts destructions through a reference, so the counter must outlive the object. The override on
// the destructor compiles only because the base destructor is virtual, which is also what lets a
// delete through a ServerContextData pointer arrive here.
struct Tracked : ServerContextData {
    explicit Tracked(int& deleted) : deleted(deleted) {}
    ~Tracked() override { ++deleted; }
    int& deleted;
};

TEST(ServerContextTest, DestructorDeletesItsData) {
    // Declared outside the block so that it still exists when the context is destroyed and can be
    // read afterwards.
    int deleted = 0;
    {
        ServerContext ctx(std::make_shared<MemoryStream>(/*writable=*/true), /*debug=*/false);
        // The map holds raw pointers and the context takes ownership of them: the test never
        // deletes these objects itself.
        ctx.data["a"] = new Tracked(deleted);
        ctx.data["b"] = new Tracked(deleted);
        // Deleting a null pointer does nothing, so three entries give a count of 2.
        ctx.data["empty"] = nullptr;
    }
    EXPECT_EQ(deleted, 2);
}

}  // namespace
