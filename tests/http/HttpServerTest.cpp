/*
 * Sends raw request bytes to a running HttpServer and compares the bytes that come back, so that
 * head parsing, body framing, limits, deadlines, thread use and shutdown are checked as a client
 * meets them. Many tests wrap a lambda handler in a TestHttpServer and send one request with
 * Exchange; tests about timing open the connection themselves and send it in parts. Handlers run
 * on the server's threads, so results they hand to the test pass through a mutex, an atomic or a
 * promise. Where a wait could last for good, FinishesWithin bounds it, and its last argument frees
 * whatever is stuck.
 */
#include "framework/http/HttpServer.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/MemoryStream.hpp"
#include "framework/http/HttpClient.hpp"
#include "framework/http/internal/ConnectionPool.hpp"
#include "tests/http/support/FinishesWithin.hpp"
#include "tests/http/support/TestHttpServer.hpp"
#include "tests/runtime/support/FreshProcess.hpp"

namespace {

using Velmor::Framework::Http::HttpRequest;
using Velmor::Framework::Http::HttpResponse;
using Velmor::Framework::Http::HttpServer;
using Velmor::Framework::Http::ServerContext;
using Velmor::Framework::Http::StatusCode;
using Velmor::Framework::Streams::NetworkStream;
using Velmor::Testing::BodyOf;
using Velmor::Testing::ReadHead;
using Velmor::Testing::Exchange;
using Velmor::Testing::FunctionHandler;
using Velmor::Testing::TestHttpServer;
using Velmor::Testing::WithoutDate;

using Values = std::vector<std::string>;

// What the handler saw of the last request.
struct Seen {
    // Taken by Record on a serving thread and by the test while it looks at the fields, so the
    // test sees the handler's writes complete.
    std::mutex mutex;
    // Counts all requests of a test, while the other fields describe the last one only. Tests of
    // refusals use it to show that the handler was not reached.
    int calls = 0;
    std::string method, originalPath, path, version;
    std::map<std::string, Values> query, headers, form;

    // Copies everything out of the context so that the test can look at it after the request has
    // ended. The maps are emptied first; otherwise a header from one table row would still be
    // there when the next row is compared.
    void Record(const ServerContext& ctx) {
        std::lock_guard lock(mutex);
        ++calls;
        method = ctx.method;
        originalPath = ctx.originalPath;
        path = ctx.path;
        version = ctx.version;
        query.clear();
        headers.clear();
        form.clear();
        // The copies are ordinary maps that compare keys by exact bytes, so the test must ask for
        // a header in the spelling of its first line, even though the dictionary it came from
        // folds names.
        for (const auto& [name, values] : ctx.queryParams.entries) query[name] = values;
        for (const auto& [name, values] : ctx.requestHeaders.entries) headers[name] = values;
        for (const auto& [name, values] : ctx.formFields.entries) form[name] = values;
    }
};

// googletest builds a new fixture object for each test, so every test has a server of its own and
// a call count that starts at 0.
class HttpServerTest : public ::testing::Test {
protected:
    // Records the request and answers "ok".
    TestHttpServer server{[this](ServerContext& ctx) {
        seen.Record(ctx);
        ctx.SendText("ok");
        return true;
    }};
    Seen seen;

    // Uses one connection per request and returns everything the server sent; the empty text means
    // that it closed without answering. Rows with a cut-off head or body rely on Exchange ending
    // its sending side after the request.
    std::string Ask(const std::string& request) { return Exchange(server.Port(), request); }
};

// Builds a whole answer except for the Date line, which changes with the clock and which
// WithoutDate takes out of the real answer. The text is compared as a whole, so the alphabetical
// order of the headers is part of what is checked.
std::string PlainAnswer(const std::string& statusLine, const std::string& type, const std::string& body) {
    return statusLine + "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nContent-Type: " + type + "\r\nServer: VelmorFrameworkWebServer\r\n\r\n" + body;
}

// The path stays percent-encoded, with %20 unchanged in both path fields, while the query is cut
// off it and split. The repeated x collects both values in the order sent.
TEST_F(HttpServerTest, RequestLineFillsTheContext) {
    // The expected answer has no Content-Type, since the handler set none.
    EXPECT_EQ(WithoutDate(Ask("GET /a%20b?x=1&x=2 HTTP/1.1\r\nHost: h\r\n\r\n")),
              "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n"
              "Server: VelmorFrameworkWebServer\r\n\r\nok");
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.originalPath, "/a%20b");
    EXPECT_EQ(seen.path, "/a%20b");
    EXPECT_EQ(seen.query["x"], (Values{"1", "2"}));
    EXPECT_EQ(seen.version, "HTTP/1.1");
    EXPECT_EQ(seen.headers["Host"], (Values{"h"}));
}

TEST_F(HttpServerTest, RequestHeadShapes) {
    struct Case {
        const char* name;
        std::string request;
        std::string version;
        std::map<std::string, Values> headers;
    };
    // The version is whatever follows the second blank, so a fourth word becomes part of it. A
    // header name ends at the first colon, which leaves "b: d" as the value of X-A. X-A and x-a
    // share one entry under the first spelling.
    const Case cases[] = {
        {"fourth word stays in the version", "GET / HTTP/1.1 extra\r\n\r\n", "HTTP/1.1 extra", {}},
        {"value keeps a later colon", "GET / HTTP/1.0\r\nX-A: b: d\r\n\r\n", "HTTP/1.0", {{"X-A", {"b: d"}}}},
        {"repeated header keeps both", "GET / HTTP/1.1\r\nX-A: 1\r\nx-a: 2\r\n\r\n", "HTTP/1.1", {{"X-A", {"1", "2"}}}},
        {"bare line feeds end lines", "GET / HTTP/1.1\nX-B: c\n\n", "HTTP/1.1", {{"X-B", {"c"}}}},
        {"head cut off by the end of the connection", "GET / HTTP/1.1\r\nX-C: d", "HTTP/1.1", {{"X-C", {"d"}}}},
        // These once got 400 "Header line is not 2 elements": the blank after the colon is optional.
        {"no blank after the colon",
         "GET / HTTP/1.1\r\nHost:x\r\nX-A:b: d\r\n\r\n",
         "HTTP/1.1",
         {{"Host", {"x"}}, {"X-A", {"b: d"}}}},
        {"blanks and tabs around the value",
         "GET / HTTP/1.1\r\nX-A:\t b \t\r\nX-E:\r\n\r\n",
         "HTTP/1.1",
         {{"X-A", {"b"}}, {"X-E", {""}}}},
    };
    for (const Case& c : cases) {
        std::string answer = Ask(c.request);
        EXPECT_EQ(BodyOf(answer), "ok") << c.name;
        // Locked only after the exchange: holding the mutex during Ask would block the handler in
        // Record, and the answer would not come.
        std::lock_guard lock(seen.mutex);
        EXPECT_EQ(seen.version, c.version) << c.name;
        EXPECT_EQ(seen.headers, c.headers) << c.name;
    }
}

// These refusals carry one plain-text sentence naming the reason, unlike later refusals that send
// an HTML page with the path.
TEST_F(HttpServerTest, MalformedHeadsGetPlainBadRequests) {
    struct Case {
        const char* name;
        std::string request;
        std::string body;
    };
    // "Host x" contains no colon and cannot be split. That differs from a header whose value is
    // empty, which is accepted.
    const Case cases[] = {
        {"two words", "GET /\r\n\r\n", "First line is not 3 elements"},
        {"one word", "NONSENSE\r\n\r\n", "First line is not 3 elements"},
        {"header without colon", "GET / HTTP/1.1\r\nnonsense\r\n\r\n", "Header line is not 2 elements"},
        {"header with a blank for a colon", "GET / HTTP/1.1\r\nHost x\r\n\r\n", "Header line is not 2 elements"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WithoutDate(Ask(c.request)), PlainAnswer("HTTP/1.1 400 Bad Request", "text/plain", c.body)) << c.name;
    }
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.calls, 0);
}

// An empty first line and a connection that ends before its first byte are both closed in silence,
// without even a 400.
TEST_F(HttpServerTest, NoRequestLineGetsNoAnswer) {
    EXPECT_EQ(Ask("\r\n"), "");
    EXPECT_EQ(Ask(""), "");
}

TEST_F(HttpServerTest, TraceEchoesTheHeadWithoutTheHandler) {
    // The body repeats the request line and the header lines with their line ends but leaves out
    // the empty line after them: 19 + 6 + 6 = 31 bytes, which PlainAnswer also puts in
    // Content-Length.
    EXPECT_EQ(WithoutDate(Ask("TRACE /t HTTP/1.1\r\nA: 1\r\nB: 2\r\n\r\n")),
              PlainAnswer("HTTP/1.1 200 OK", "message/http", "TRACE /t HTTP/1.1\r\nA: 1\r\nB: 2\r\n"));
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.calls, 0);
}

TEST_F(HttpServerTest, UrlEncodedBodyIsDecodedBeforeTheHandler) {
    struct Case {
        const char* name;
        std::string request;
        std::map<std::string, Values> form;
    };
    // The chunks of 4, 2 and 3 bytes join to a=1&b=2&c. The field b has its name in the second
    // chunk and its value in the third, so decoding each chunk alone would lose the value; c has
    // no equals sign and gets an empty one. The type must match in full up to a parameter, so a
    // single trailing X leaves the body undecoded.
    const Case cases[] = {
        {"exact type and length",
         "POST / HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\na=1&b=2",
         {{"a", {"1"}}, {"b", {"2"}}}},
        // A browser's URLSearchParams body; such forms once arrived empty.
        {"type with a parameter",
         "POST / HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded;charset=UTF-8\r\nContent-Length: "
         "7\r\n\r\na=1&b=2",
         {{"a", {"1"}}, {"b", {"2"}}}},
        {"type in another case and blanks",
         "POST / HTTP/1.1\r\nContent-Type: Application/X-WWW-Form-URLEncoded ; charset=utf-8\r\n"
         "Content-Length: 3\r\n\r\na=1",
         {{"a", {"1"}}}},
        {"chunked body, a field across chunks",
         "POST / HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n"
         "4\r\na=1&\r\n2\r\nb=\r\n3\r\n2&c\r\n0\r\n\r\n",
         {{"a", {"1"}}, {"b", {"2"}}, {"c", {""}}}},
        {"another type that starts alike is left alone",
         "POST / HTTP/1.1\r\nContent-Type: application/x-www-form-urlencodedX\r\nContent-Length: 3\r\n\r\na=1",
         {}},
        {"GET body is left alone",
         "GET / HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\na=1",
         {}},
        {"blanks around the length",
         "PUT / HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length:  5 \r\n\r\nc=%20",
         {{"c", {" "}}}},
    };
    for (const Case& c : cases) {
        std::string answer = Ask(c.request);
        EXPECT_EQ(BodyOf(answer), "ok") << c.name;
        std::lock_guard lock(seen.mutex);
        EXPECT_EQ(seen.form, c.form) << c.name;
    }
}

TEST_F(HttpServerTest, UrlEncodedBodyWithoutLengthOrTooLargeIsRefused) {
    // Separators divide the body into one field more than their number: 9,999 of them make 10,000
    // empty fields, the most allowed. The last row adds one more and so has 10,001.
    std::string fields10k(9999, '&');
    struct Case {
        const char* name;
        std::string contentLength;
        std::string body;
        std::string statusLine;
    };
    // The two oversized lengths are sent without a body, so those refusals rest on the announced
    // number alone. A form announced with length 0 is refused as well.
    const Case cases[] = {
        {"zero", "0", "", "HTTP/1.1 400 Bad Request"},
        {"negative", "-5", "", "HTTP/1.1 400 Bad Request"},
        // It once was decoded as if it were the whole body.
        {"body shorter than announced", "100", "c=%20", "HTTP/1.1 400 Bad Request"},
        {"beyond the form limit", "999999999999", "", "HTTP/1.1 413 Payload Too Large"},
        {"over 8 MiB", std::to_string(8 * 1024 * 1024 + 1), "", "HTTP/1.1 413 Payload Too Large"},
        {"more than 10,000 fields", "10000", fields10k + "&", "HTTP/1.1 413 Payload Too Large"},
    };
    for (const Case& c : cases) {
        std::string answer =
            Ask("POST /f HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                "Content-Length: " +
                c.contentLength + "\r\n\r\n" + c.body);
        EXPECT_EQ(answer.substr(0, c.statusLine.size()), c.statusLine) << c.name;
        // The quoted path shows that the HTML error page was sent, not the plain sentence for
        // malformed heads.
        EXPECT_NE(answer.find("<h4>/f</h4>"), std::string::npos) << c.name;
    }
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.calls, 0);
}

TEST_F(HttpServerTest, ChunkedUrlEncodedBodyHasTheSameBounds) {
    // Encodes a body in chunks of at most 1 MiB, each led by its size in hexadecimal, and closes
    // with the chunk of size 0. A body of 8 MiB and one byte becomes eight chunks of size 100000
    // and one of size 1; an empty body is the closing chunk alone.
    auto chunks = [](const std::string& body) {
        std::string wire;
        for (size_t at = 0; at < body.size(); at += 1024 * 1024) {
            std::string piece = body.substr(at, 1024 * 1024);
            // The longest size takes 16 hexadecimal digits, and with CR, LF and the terminating
            // zero that makes 19 bytes.
            char size[24];
            std::snprintf(size, sizeof(size), "%zx\r\n", piece.size());
            wire += size + piece + "\r\n";
        }
        return wire + "0\r\n\r\n";
    };
    // The two characters of v= and the filler come to exactly 8 MiB, the last size accepted; one
    // more x passes the limit.
    const std::string big = "v=" + std::string(8 * 1024 * 1024 - 2, 'x');
    struct Case {
        const char* name;
        std::string body;
        std::string statusLine;
    };
    const Case cases[] = {
        {"empty", "", "HTTP/1.1 400 Bad Request"},
        {"8 MiB", big, "HTTP/1.1 200 OK"},
        {"over 8 MiB", big + "x", "HTTP/1.1 413 Payload Too Large"},
        {"10,000 fields", std::string(9999, '&'), "HTTP/1.1 200 OK"},
        {"more than 10,000 fields", std::string(10000, '&'), "HTTP/1.1 413 Payload Too Large"},
    };
    for (const Case& c : cases) {
        std::string answer =
            Ask("POST /f HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                "Transfer-Encoding: chunked\r\n\r\n" +
                chunks(c.body));
        EXPECT_EQ(answer.substr(0, c.statusLine.size()), c.statusLine) << c.name;
    }
    std::lock_guard lock(seen.mutex);
    // Only the 8 MiB row and the row of 10,000 fields reach the handler. The latter comes second,
    // so the record holds its fields: 10,000 empty values under the empty name.
    EXPECT_EQ(seen.calls, 2);
    EXPECT_EQ(seen.form[""].size(), 10000u);
}

// A body of separators once grew the server by 66 bytes for each byte received. Now the
// server stops reading at the first field past the bound, a few KiB in.
TEST(HttpServerFormTest, FloodOfFieldsIsRefusedWithoutReadingIt) {
    const std::string head =
        "POST /f HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: 8388608\r\n\r\n";
    // Reading and writing share one buffer and one position here, so the answer overwrites request
    // bytes just past the last one read. The final position therefore tells how far the server
    // read.
    auto connection = std::make_shared<Velmor::Framework::Streams::MemoryStream>(/*writable=*/true);
    std::string request = head + std::string(8 * 1024 * 1024, '&');
    connection->GetBuffer().assign(request.begin(), request.end());
    std::atomic<bool> handled = false;
    auto handler = std::make_shared<FunctionHandler>([&](ServerContext&) { return handled = true; });
    // Handles the whole request on this thread, without a listener, so the buffer can be examined
    // as soon as the call returns.
    HttpServer::Process(connection, handler, "127.0.0.1", 1, 2, /*encrypted=*/false, /*last=*/false);
    EXPECT_FALSE(handled);
    // The answer is written where the reading stopped, so it ends not far past the head.
    int64_t answerEnd = connection->GetPosition();
    const auto& wire = connection->GetBuffer();
    // From the end of the head to the final position lie first the separators that were read and
    // then the answer, so the status line is searched for instead of expected at the start.
    std::string written(wire.begin() + static_cast<std::ptrdiff_t>(head.size()), wire.begin() + answerEnd);
    EXPECT_NE(written.find("HTTP/1.1 413 Payload Too Large\r\n"), std::string::npos);
    // 128 KiB leaves room for what is read ahead and for the answer itself, yet is a small part of
    // the 8 MiB in the buffer.
    EXPECT_LT(answerEnd, static_cast<int64_t>(head.size() + 128 * 1024));
}

// The accepted side of the limits for a body with Content-Length: 10,000 fields, then a body of
// exactly 8 MiB.
TEST_F(HttpServerTest, UrlEncodedBodyUpToItsBoundsIsTaken) {
    std::string fields10k(9999, '&');
    std::string big = "v=" + std::string(8 * 1024 * 1024 - 2, 'x');
    EXPECT_EQ(BodyOf(Ask("POST /f HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                         "Content-Length: 9999\r\n\r\n" +
                         fields10k)),
              "ok");
    {
        // The lock lives in a block of its own because the next Ask makes the handler take the
        // same mutex.
        std::lock_guard lock(seen.mutex);
        EXPECT_EQ(seen.form[""].size(), 10000u);
    }
    EXPECT_EQ(BodyOf(Ask("POST /f HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                         "Content-Length: " +
                         std::to_string(big.size()) + "\r\n\r\n" + big)),
              "ok");
    std::lock_guard lock(seen.mutex);
    // Dropping v= leaves 8,388,606 characters, and every one of them must have arrived in the
    // single value.
    EXPECT_EQ(seen.form["v"], Values{big.substr(2)});
}

TEST_F(HttpServerTest, HeadLimits) {
    // Makes lines named X-0, X-1 and so on. Nine of them with values of 8,000 bytes are 9 * 8,007
    // = 72,063 bytes, past the 65,536 of a whole head, although each line stays below the limit
    // for one line.
    auto headers = [](size_t count, size_t valueSize) {
        std::string lines;
        for (size_t i = 0; i < count; ++i) {
            lines += "X-" + std::to_string(i) + ": " + std::string(valueSize, 'v') + "\r\n";
        }
        return lines;
    };
    // With "GET ", " HTTP/1.1" and its CR LF the request line is exactly 8 KiB.
    std::string longestPath = "/" + std::string(8 * 1024 - 16, 'p');
    // "X-Long: " takes 8 bytes and the line end 2, so with 8,182 filler bytes the line has exactly
    // 8,192: the limit counts the CR LF.
    std::string longestHeader = "X-Long: " + std::string(8 * 1024 - 10, 'b');
    struct Case {
        const char* name;
        std::string request;
        std::string statusLine;
    };
    // Too long a request line gives 414. Whatever is too large after it gives 431, be it one line,
    // the number of lines or their total. TRACE falls under the same total although the server
    // answers it by itself.
    const Case cases[] = {
        {"request line of 8 KiB", "GET " + longestPath + " HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK"},
        {"request line past 8 KiB", "GET " + longestPath + "p HTTP/1.1\r\n\r\n", "HTTP/1.1 414 URI Too Long"},
        {"request line without end", std::string(64 * 1024, 'a'), "HTTP/1.1 414 URI Too Long"},
        {"header line of 8 KiB", "GET / HTTP/1.1\r\n" + longestHeader + "\r\n\r\n", "HTTP/1.1 200 OK"},
        {"header line past 8 KiB", "GET / HTTP/1.1\r\n" + longestHeader + "b\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"100 header lines", "GET / HTTP/1.1\r\n" + headers(100, 10) + "\r\n", "HTTP/1.1 200 OK"},
        {"101 header lines", "GET / HTTP/1.1\r\n" + headers(101, 10) + "\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"head past 64 KiB in few lines", "GET / HTTP/1.1\r\n" + headers(9, 8000) + "\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"trace head past 64 KiB", "TRACE / HTTP/1.1\r\n" + headers(9, 8000) + "\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
    };
    for (const Case& c : cases) {
        std::string answer = Ask(c.request);
        EXPECT_EQ(answer.substr(0, c.statusLine.size()), c.statusLine) << c.name;
    }
    std::lock_guard lock(seen.mutex);
    // Three rows expect 200: the longest request line, the longest header line and the 100
    // headers. The refused ones must not add to the count.
    EXPECT_EQ(seen.calls, 3);
}

// Each row names a body length that cannot be relied on: an unknown or doubled coding, a coding
// beside a length, two different lengths, or a length that is no number. Choosing one reading
// could leave client and server disagreeing on where the body ends.
TEST_F(HttpServerTest, AmbiguousBodyFramingIsRefused) {
    const std::string cases[] = {
        "Transfer-Encoding: gzip\r\n",
        "Transfer-Encoding: chunked, chunked\r\n",
        "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n",
        "Content-Length: 5\r\nContent-Length: 6\r\n",
        "Content-Length: 5, 6\r\n",
        "Content-Length: five\r\n",
    };
    for (const std::string& headers : cases) {
        // What follows the head is well-formed chunked data in every row, so a refusal must come
        // from the headers and not from the body.
        std::string answer = Ask("POST /f HTTP/1.1\r\n" + headers + "\r\n5\r\nhello\r\n0\r\n\r\n");
        EXPECT_EQ(answer.substr(0, 24), "HTTP/1.1 400 Bad Request") << headers;
        EXPECT_NE(answer.find("<h4>/f</h4>"), std::string::npos) << headers;
    }
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.calls, 0);
}

// Each of these heads is read one way here and another way by some proxy, which then
// disagree on where the body ends; they once were served (the blank before a colon made
// another header, a bare CR was dropped, a folded line stood as a header of its own).
TEST_F(HttpServerTest, HeadsThatPeersReadTwoWaysAreRefused) {
    // Begins with the empty line that ends the head, so a row only supplies complete lines up to
    // that point.
    const std::string body = "\r\n5\r\nhello\r\n0\r\n\r\n";
    struct Case {
        const char* name;
        std::string request;
    };
    const Case cases[] = {
        {"blank before the colon", "POST /f HTTP/1.1\r\nTransfer-Encoding : chunked\r\n" + body},
        {"tab before the colon", "POST /f HTTP/1.1\r\nContent-Length\t: 5\r\n" + body},
        {"folded line", "POST /f HTTP/1.1\r\nX-A: 1\r\n Content-Length: 4\r\n" + body},
        {"folded line with a tab", "POST /f HTTP/1.1\r\nX-A: 1\r\n\tContent-Length: 4\r\n" + body},
        {"folded line without colon", "POST /f HTTP/1.1\r\nX-A: 1\r\n more\r\n" + body},
        {"bare CR in a value", "POST /f HTTP/1.1\r\nContent-Length: 1\r2\r\n" + body},
        {"bare CR in a name", "POST /f HTTP/1.1\r\nX\rContent-Length: 2\r\n" + body},
        {"bare CR in the request line", "POST /f\rX HTTP/1.1\r\n" + body},
        {"CR before the line's CR LF", "POST /f HTTP/1.1\r\nX-A: 1\r\r\n" + body},
        {"NUL in a name", std::string("POST /f HTTP/1.1\r\nX-A\0B: 1\r\n", 28) + body},
        {"NUL in a value", std::string("POST /f HTTP/1.1\r\nX-A: 1\0\r\n", 27) + body},
        {"name that is no token", "POST /f HTTP/1.1\r\nX(A): 1\r\n" + body},
        {"empty name", "POST /f HTTP/1.1\r\n: 1\r\n" + body},
        {"coding on HTTP/1.0", "POST /f HTTP/1.0\r\nTransfer-Encoding: chunked\r\n" + body},
    };
    for (const Case& c : cases) {
        std::string answer = Ask(c.request);
        EXPECT_EQ(answer.substr(0, 26), "HTTP/1.1 400 Bad Request\r\n") << c.name << ": " << answer;
        // The connection has to end here: when the extent of the body is in doubt, the bytes that
        // follow cannot be told from a next request.
        EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << c.name;
    }
    // TRACE is answered without the handler, so it is checked separately that its echo does not
    // bypass these rules.
    EXPECT_EQ(Ask("TRACE /t\r HTTP/1.1\r\n\r\n").substr(0, 26), "HTTP/1.1 400 Bad Request\r\n");
    EXPECT_EQ(Ask("TRACE /t HTTP/1.1\r\nA: 1\r2\r\n\r\n").substr(0, 26), "HTTP/1.1 400 Bad Request\r\n");
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.calls, 0);
}

// A chunked body that breaks its coding is the client's fault: 400, where it once was a
// 500, or, for data longer than its size, a body cut at the size and the rest read as the
// next size line.
TEST(HttpServerBodyTest, MalformedChunkedBodiesGetBadRequests) {
    TestHttpServer server([](ServerContext& ctx) {
        // The argument is evaluated before SendText runs, so the whole body has been read before
        // any of the answer goes out. That is why broken coding can still change the status.
        ctx.SendText("got " + ctx.ReadString());
        return true;
    });
    const std::string head = "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Case {
        const char* name;
        std::string body;
        std::string statusLine;
    };
    // Sixteen hexadecimal digits fill 64 bits, so seventeen are too many. After the 5 bytes abcde
    // a CR LF must follow; XX breaks that plainly, while in the next row "3" and a CR LF stand
    // there and would pass for a size line if the missing line end were not noticed. Blanks after
    // the size and a short extension are allowed.
    const Case cases[] = {
        {"size that is no number", "zz\r\nhello\r\n0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"size past 64 bits", std::string(17, 'f') + "\r\nhello\r\n0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"extension of 1 MB", "5;" + std::string(1024 * 1024, 'e') + "\r\nhello\r\n0\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"size with a 0x prefix", "0x5\r\nhello\r\n0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"text after the size", "5zz\r\nhello\r\n0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"bare CR in an extension", "5;a\rb\r\nhello\r\n0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"data longer than its size", "5\r\nabcdeXX\r\n0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"data longer than its size, then more", "5\r\nabcde3\r\nxyz\r\n0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"blanks and an extension", "5 ;name=value\r\nhello\r\n0\r\n\r\n", "HTTP/1.1 200 OK"},
    };
    for (const Case& c : cases) {
        std::string answer = Exchange(server.Port(), head + c.body);
        EXPECT_EQ(answer.substr(0, c.statusLine.size()), c.statusLine) << c.name << ": " << answer.substr(0, 40);
    }
}

// The client keeps its sending side open, as a browser does, so a server that waited for
// a body that never comes would never answer.
TEST(HttpServerBodyTest, RequestWithoutFramingHasAnEmptyBody) {
    TestHttpServer server([](ServerContext& ctx) {
        // The brackets make an empty body visible, so that [] can be told from no answer at all.
        ctx.SendText("[" + ctx.ReadString() + "]");
        return true;
    });
    struct Case {
        const char* name;
        std::string request;
        std::string body;
    };
    // Bytes past the announced body must not leak into it: of abcGET with length 3 only abc is
    // read, and a second request behind a GET is not taken for its body.
    const Case cases[] = {
        {"GET followed by a pipelined request", "GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n", "[]"},
        {"HTTP/1.0 POST without length", "POST /a HTTP/1.0\r\n\r\nnot a body", "[]"},
        {"length", "POST /a HTTP/1.1\r\nContent-Length:  3 \r\n\r\nabcGET", "[abc]"},
        {"chunked", "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\nGET", "[abc]"},
    };
    for (const Case& c : cases) {
        auto connection = Velmor::Testing::Connect(server.Port());
        // Keeps a missing answer from blocking the test for good.
        connection->SetRecvTimeout(10);
        Velmor::Testing::Send(*connection, c.request);
        EXPECT_EQ(BodyOf(Velmor::Testing::ReadAll(*connection)), c.body) << c.name;
    }
}

// The interim answer is tied to the handler's wish to read: /store reads and causes a 100 first,
// while /refuse answers without reading and gets its final status alone.
TEST(HttpServerBodyTest, ExpectContinueIsAnsweredBeforeTheBodyIsRead) {
    TestHttpServer server([](ServerContext& ctx) {
        if (ctx.path == "/refuse") {
            ctx.WithStatusCode(StatusCode::PayloadTooLarge).SendErrorPage(/*showPath=*/false);
            return true;
        }
        ctx.SendText("got " + ctx.ReadString());
        return true;
    });
    const std::string head = "PUT /store HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n";

    // As curl does: the body follows only once the interim answer has come.
    auto connection = Velmor::Testing::Connect(server.Port());
    connection->SetRecvTimeout(10);
    Velmor::Testing::Send(*connection, head);
    // ReadHead takes just the interim answer off the connection and leaves the final one for
    // ReadAll. Since the body is sent only after this line, a server that waited for the body
    // first would leave both sides waiting.
    EXPECT_EQ(ReadHead(*connection), "HTTP/1.1 100 Continue\r\n\r\n");
    Velmor::Testing::Send(*connection, "hello");
    EXPECT_EQ(BodyOf(Velmor::Testing::ReadAll(*connection)), "got hello");

    // A handler that answers without reading gives the final status and no interim one.
    auto refused = Velmor::Testing::Connect(server.Port());
    refused->SetRecvTimeout(10);
    Velmor::Testing::Send(*refused, "PUT /refuse HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
    // The first 32 characters are the full 413 line with its CR LF, so an interim answer sent
    // before it would show here.
    EXPECT_EQ(Velmor::Testing::ReadAll(*refused).substr(0, 32), "HTTP/1.1 413 Payload Too Large\r\n");

    // Nothing is asked for when no body is announced, or from an HTTP/1.0 client.
    for (std::string request : {"GET /none HTTP/1.1\r\nExpect: 100-continue\r\n\r\n",
                                "PUT /old HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nab"}) {
        std::string answer = Exchange(server.Port(), request);
        EXPECT_EQ(answer.substr(0, 17), "HTTP/1.1 200 OK\r\n") << request;
    }
}

// Writes one byte every 100 ms, at most `bytes` of them, until the server ends the
// connection; false when it never did.
bool TrickleUntilDropped(NetworkStream& connection, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        // This wait both sets the pace and watches for the end, as a connection closed by the peer
        // counts as readable. Any answer would end the loop too, so callers check afterwards that
        // ReadAll finds nothing.
        if (connection.DataAvailable(100)) return true;
        uint8_t byte = 'x';
        // Nothing written means that the connection is already gone, in case the wait did not show
        // it.
        if (connection.Write(&byte, 1) == 0) return true;
    }
    return false;
}

// The limit of one second runs over the whole head and does not start anew with each byte. The
// client could go on for 200 * 100 ms = 20 seconds, so the loop can only report a drop if the
// server acts on its own.
TEST(HttpServerTimeoutTest, TricklingHeadIsDropped) {
    std::atomic<int> calls = 0;
    TestHttpServer server(
        [&](ServerContext& ctx) {
            ++calls;
            ctx.SendText("late");
            return true;
        },
        {.head = 1, .send = 60});
    auto connection = Velmor::Testing::Connect(server.Port());
    connection->SetRecvTimeout(10);
    Velmor::Testing::Send(*connection, "GET / HTTP/1.1\r\n");
    // One header byte every 100 ms keeps every single read short, never the whole head; the
    // server ends the connection long before the bytes run out.
    EXPECT_TRUE(TrickleUntilDropped(*connection, 200));
    // The connection is closed in silence; no error status is sent for a head that never ended.
    EXPECT_EQ(Velmor::Testing::ReadAll(*connection), "");
    EXPECT_EQ(calls, 0);
}

// One byte every 100 ms is ten bytes a second. Steady progress at that pace must not keep a
// connection alive when minBodyRate is 100.
TEST(HttpServerTimeoutTest, StalledOrTricklingBodyIsDropped) {
    struct Case {
        const char* name;
        const char* length;
        bool trickle;
        // What the handler saw; none for a small body, which is gathered before the handler.
        const char* outcome;
    };
    // The large body is read while the handler runs, so the timeout reaches it as an exception
    // from ReadString. The small one never completes, the handler is not entered, and the outcome
    // stays empty.
    const Case cases[] = {
        {"nothing after the head", "1000000", false, "Connection timed out"},
        {"a byte every 100 ms", "1000000", true, "Connection timed out"},
        {"small body, nothing after the head", "1000", false, ""},
        {"small body, a byte every 100 ms", "1000", true, ""},
    };
    for (const Case& c : cases) {
        std::mutex mutex;
        std::string outcome;
        TestHttpServer server(
            [&](ServerContext& ctx) {
                std::string seen;
                // Turns the failure into text for the test. The handler then returns true without
                // having answered, so the server sends nothing and the client sees a bare close.
                try {
                    seen = "read " + std::to_string(ctx.ReadString().size());
                } catch (const std::exception& error) {
                    seen = error.what();
                }
                // Taken only after ReadString is done, so the mutex is not held while the body is
                // awaited.
                std::lock_guard lock(mutex);
                outcome = seen;
                return true;
            },
            {.head = 30, .body = 1, .minBodyRate = 100, .send = 60});
        auto connection = Velmor::Testing::Connect(server.Port());
        connection->SetRecvTimeout(20);
        Velmor::Testing::Send(*connection,
                              std::string("POST /upload HTTP/1.1\r\nContent-Length: ") + c.length + "\r\n\r\n");
        if (c.trickle) {
            EXPECT_TRUE(TrickleUntilDropped(*connection, 200)) << c.name;
        }
        // Dropped unanswered, once the handler (if any) is done with it.
        EXPECT_EQ(Velmor::Testing::ReadAll(*connection), "") << c.name;
        std::lock_guard lock(mutex);
        EXPECT_EQ(outcome, c.outcome) << c.name;
    }
}

// Zero must switch each limit off; taken as a duration it would expire at once.
TEST(HttpServerTimeoutTest, ZeroMeansNoLimit) {
    TestHttpServer server(
        [](ServerContext& ctx) {
            ctx.SendText("got " + ctx.ReadString());
            return true;
        },
        {.head = 0, .body = 0, .minBodyRate = 0, .send = 0});
    auto connection = Velmor::Testing::Connect(server.Port());
    connection->SetRecvTimeout(20);
    // Each part waits a moment after the one before, so that the server reads it apart.
    for (std::string_view part : {"POST / HTTP/1.1\r\nContent-", "Length: 4\r\n\r\n", "ab", "cd"}) {
        // The first cut falls inside the name Content-Length, so the server has to keep a partial
        // line until the rest arrives. The second part ends the head and the last two bring the
        // body in halves.
        Velmor::Testing::Send(*connection, part);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(BodyOf(Velmor::Testing::ReadAll(*connection)), "got abcd");
}

TEST(HttpServerTimeoutTest, BodyIsNotBoundByTheHeadDeadline) {
    TestHttpServer server(
        [](ServerContext& ctx) {
            ctx.SendText("got " + ctx.ReadString());
            return true;
        },
        {.head = 1, .send = 60});
    auto connection = Velmor::Testing::Connect(server.Port());
    connection->SetRecvTimeout(10);
    Velmor::Testing::Send(*connection, "POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\n");
    // The head is complete at once, and the body comes 1.5 seconds later, past the one second that
    // applies to the head alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    Velmor::Testing::Send(*connection, "late");
    EXPECT_EQ(BodyOf(Velmor::Testing::ReadAll(*connection)), "got late");
}

TEST(HttpServerTimeoutTest, ClientThatStopsReadingIsDropped) {
    // Brings the handler's result to the test thread, which can then wait for it with a bound.
    std::promise<std::string> outcome;
    TestHttpServer server(
        [&](ServerContext& ctx) {
            try {
                // Far more than the socket buffers of both sides hold.
                ctx.SendText(std::string(64 * 1024 * 1024, 'z'));
                outcome.set_value("sent");
            } catch (const std::exception& error) {
                outcome.set_value(error.what());
            }
            return true;
        },
        {.head = 30, .send = 1});
    auto connection = Velmor::Testing::Connect(server.Port());
    // Nothing is read from here on. The socket buffers fill up, the server's write stops making
    // progress, and the send limit of one second has to end it with an exception in the handler.
    Velmor::Testing::Send(*connection, "GET /big HTTP/1.1\r\n\r\n");
    auto result = outcome.get_future();
    // An assertion, because get() on a future that is not ready would block without a bound.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(result.get(), "Failed to write!");
}

// Closing a TCP socket while received data is still unread makes the system send a reset, which
// can discard an answer that the client has not read yet. Whether that happens depends on timing,
// so one success proves little and all 100 rounds must deliver.
TEST(HttpServerCloseTest, IgnoredBodyDoesNotCostTheResponse) {
    TestHttpServer server([](ServerContext& ctx) {
        ctx.SendText("hello");
        return true;
    });
    const std::string request =
        "POST /upload HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n" + std::string(1024 * 1024, 'u');
    int delivered = 0;
    for (int i = 0; i < 100; ++i) {
        auto connection = Velmor::Testing::Connect(server.Port());
        connection->SetRecvTimeout(10);
        try {
            Velmor::Testing::Send(*connection, request);
        } catch (const std::exception&) {
            // The server may be done before the whole body went out; the answer counts.
        }
        if (BodyOf(Velmor::Testing::ReadAll(*connection)) == "hello") ++delivered;
    }
    EXPECT_EQ(delivered, 100);
}

// After a reset the server's next writes fail, and on POSIX systems such a write can raise
// SIGPIPE, which ends a process by default. The small request after five resets shows that the
// process and its listener are still there.
TEST(HttpServerCloseTest, ClientResettingMidResponseLeavesTheServerUp) {
    TestHttpServer server([](ServerContext& ctx) {
        if (ctx.path == "/big") ctx.SendText(std::string(16 * 1024 * 1024, 'z'));
        else ctx.SendText("still here");
        return true;
    });
    for (int i = 0; i < 5; ++i) {
        auto connection = Velmor::Testing::Connect(server.Port());
        Velmor::Testing::Send(*connection, "GET /big HTTP/1.1\r\n\r\n");
        uint8_t some[1024];
        // Waiting for some bytes makes sure that the response is under way, so the close falls in
        // the middle of it.
        EXPECT_GT(connection->Read(some, sizeof(some)), 0u);
        // Closing with the rest unread makes the system reset the connection.
        connection->Close();
    }
    EXPECT_EQ(BodyOf(Exchange(server.Port(), "GET /small HTTP/1.1\r\n\r\n")), "still here");
}

// Threads of this process; the kernel lists one entry per thread.
size_t ThreadCount() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// Room for many connections on both ends in this one process.
bool RaiseDescriptorLimit(rlim_t wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur >= wanted) return true;
    // Only the soft limit is raised here. The hard limit is a ceiling that an ordinary process
    // cannot lift, so the caller learns by false that it should skip.
    if (limit.rlim_max < wanted) return false;
    limit.rlim_cur = wanted;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

using Connections = std::vector<std::shared_ptr<NetworkStream>>;

// The caller must keep the result: the connections stay open as long as the returned vector holds
// them. With an empty firstBytes they stay silent.
Connections OpenConnections(uint16_t port, size_t count, std::string_view firstBytes) {
    Connections connections;
    for (size_t i = 0; i < count; ++i) {
        connections.push_back(Velmor::Testing::Connect(port));
        if (!firstBytes.empty()) Velmor::Testing::Send(*connections.back(), firstBytes);
    }
    return connections;
}

// Sends a request on a connection of its own and reads the whole answer, within a bound
// generous for a loaded machine; the empty text when the bound ran out.
std::string AskWithin(uint16_t port, const std::string& request, std::chrono::seconds limit) {
    auto connection = Velmor::Testing::Connect(port);
    std::string answer;
    // If the time runs out, the last function shuts both directions down, which makes a blocked
    // read return so that the work can end. A late or partial answer is then dropped in favour of
    // the empty text.
    bool answered = Velmor::Testing::FinishesWithin(
        limit,
        [&] {
            Velmor::Testing::Send(*connection, request);
            answer = Velmor::Testing::ReadAll(*connection);
        },
        [&] { connection->Shutdown(Velmor::Framework::Streams::StreamShutdownMode::Both); });
    return answered ? answer : "";
}

TEST(HttpServerLoadTest, SilentAndSlowHeadsHoldNoThreads) {
    constexpr size_t kEach = 1000;
    // Both ends live in this process, so 2,000 waiting connections take 4,000 descriptors; 512
    // more are left for everything else.
    if (!RaiseDescriptorLimit(4 * kEach + 512)) GTEST_SKIP() << "needs " << 4 * kEach + 512 << " descriptors";
    TestHttpServer server([](ServerContext& ctx) {
        ctx.SendText("served");
        return true;
    });
    // Counted before the connections open, so that 2,000 unfinished heads may add 24 threads at
    // most, where one thread per head would add thousands.
    size_t before = ThreadCount();
    // Far more than the serving cap: were a thread to wait for each head, nobody else would
    // be served until their deadlines.
    Connections silent = OpenConnections(server.Port(), kEach, "");
    Connections slow = OpenConnections(server.Port(), kEach, "GET /slow HTTP/1.1\r\nX-Header: ");
    EXPECT_EQ(BodyOf(AskWithin(server.Port(), "GET / HTTP/1.1\r\n\r\n", std::chrono::seconds(10))), "served");
    // The accepting threads and the one that waits on every head, and no more.
    EXPECT_LE(ThreadCount(), before + 24);
    // A head that ends after a wait is served from what arrived meanwhile.
    Velmor::Testing::Send(*slow.front(), "x\r\n\r\n");
    EXPECT_EQ(BodyOf(Velmor::Testing::ReadAll(*slow.front())), "served");
}

// Requests that wait inside a LeaveServingCap until released, counting who got there.
struct WaitingOutsideTheCap {
    std::mutex mutex;
    std::condition_variable changed;
    // Counts arrivals and never goes down, so it says how many got here, not how many still wait.
    int inside = 0;
    // Stays true once set, so a request that arrives after the release passes straight through
    // Wait.
    bool released = false;

    void Wait() {
        // Created before the lock and hence destroyed after it: the mutex is already free when the
        // thread returns to the cap, and other waiters can leave meanwhile.
        Velmor::Framework::Http::internal::LeaveServingCap guard;
        std::unique_lock lock(mutex);
        ++inside;
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
    }
    void AwaitInside(int count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return inside >= count; });
    }
    void Release() {
        // Changing the flag under the mutex keeps a waiter from testing it, missing the
        // notification and sleeping on.
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

// The cap is 2 and four requests wait outside it. If they still counted, the third would already
// find no place and AwaitInside(3) would not return.
TEST(HttpServerLoadTest, ThreadsOutsideTheCapLeaveRoomForOthers) {
    WaitingOutsideTheCap waiting;
    TestHttpServer server(
        [&](ServerContext& ctx) {
            if (ctx.path == "/wait") waiting.Wait();
            ctx.SendText("served " + ctx.path);
            return true;
        },
        {}, /*servingCap=*/2);
    std::vector<std::future<std::string>> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.push_back(
            std::async(std::launch::async, [&] { return Exchange(server.Port(), "GET /wait HTTP/1.1\r\n\r\n"); }));
        // Waiting for each arrival before the next request starts guarantees that all four are
        // inside when /short is sent.
        waiting.AwaitInside(i + 1);
    }
    std::string answer;
    // Should /short get no thread, the release function lets the four waiters go, so the test
    // fails instead of hanging.
    EXPECT_TRUE(Velmor::Testing::FinishesWithin(
        std::chrono::seconds(30), [&] { answer = Exchange(server.Port(), "GET /short HTTP/1.1\r\n\r\n"); },
        [&] { waiting.Release(); }));
    EXPECT_EQ(BodyOf(answer), "served /short");
    // The waiters must also be let go when /short was served in time; a second release just sets
    // the flag again.
    waiting.Release();
    for (auto& waiter : waiters) EXPECT_EQ(BodyOf(waiter.get()), "served /wait");
    // Back inside the cap, the threads still serve what comes next.
    EXPECT_EQ(BodyOf(Exchange(server.Port(), "GET /after HTTP/1.1\r\n\r\n")), "served /after");
}

TEST(HttpServerLoadTest, BodyThatHasNotArrivedHoldsNoPlaceInTheCap) {
    // A small body is gathered before the request gets a thread; a thread that waits for a
    // large one leaves the cap while it waits.
    for (size_t length : {size_t{4}, size_t{100000}}) {
        TestHttpServer server(
            [](ServerContext& ctx) {
                ctx.SendText("got " + std::to_string(ctx.ReadString().size()));
                return true;
            },
            {}, /*servingCap=*/1);
        // This request has a complete head but sends no body byte until the other one is answered.
        // The two lengths cover both ways of waiting, for a body gathered before the handler and
        // for one read inside it.
        auto uploading = Velmor::Testing::Connect(server.Port());
        Velmor::Testing::Send(*uploading,
                              "POST /upload HTTP/1.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n");
        // The only place in the cap would be taken for as long as the body takes.
        EXPECT_EQ(BodyOf(AskWithin(server.Port(), "GET / HTTP/1.1\r\n\r\n", std::chrono::seconds(20))), "got 0")
            << length;
        Velmor::Testing::Send(*uploading, std::string(length, 'b'));
        EXPECT_EQ(BodyOf(Velmor::Testing::ReadAll(*uploading)), "got " + std::to_string(length)) << length;
    }
}

TEST(HttpServerLoadTest, RequestThatGetsNoThreadInTimeIsRefused) {
    // Only the mutex, the condition variable and the flag are used here. Calling Wait would leave
    // the cap, and this test needs its single place to stay taken.
    WaitingOutsideTheCap held;
    std::atomic<int> holding = 0;
    TestHttpServer server(
        [&](ServerContext& ctx) {
            if (ctx.path == "/hold") {
                ++holding;
                // Keeps its place in the cap: it waits inside the handler, not for its peer.
                std::unique_lock lock(held.mutex);
                // The counter was raised before the mutex was taken, but the notification is sent
                // while holding it. So the test thread either sees the 1 in its own check or is
                // already waiting when the notification comes.
                held.changed.notify_all();
                held.changed.wait(lock, [&] { return held.released; });
            }
            ctx.SendText("served " + ctx.path);
            return true;
        },
        {.head = 1, .send = 60}, /*servingCap=*/1);
    // Accepted before the only thread is taken; its head ends after that.
    auto late = Velmor::Testing::Connect(server.Port());
    // The empty line is held back, so this connection does not ask for a thread yet and leaves the
    // only place to /hold.
    Velmor::Testing::Send(*late, "GET /late HTTP/1.1\r\n");
    auto holder = std::async(std::launch::async, [&] { return Exchange(server.Port(), "GET /hold HTTP/1.1\r\n\r\n"); });
    {
        std::unique_lock lock(held.mutex);
        held.changed.wait(lock, [&] { return holding == 1; });
    }
    late->SetRecvTimeout(20);
    // Completes the head while /hold has the only place. The holder is released only after the
    // refusal has been read, so the 503 cannot be the result of a place becoming free.
    Velmor::Testing::Send(*late, "\r\n");
    std::string refusal = Velmor::Testing::ReadAll(*late);
    EXPECT_EQ(refusal.substr(0, refusal.find("\r\n")), "HTTP/1.1 503 Service Unavailable") << refusal;
    EXPECT_NE(refusal.find("\r\nRetry-After: 5\r\n"), std::string::npos) << refusal;
    held.Release();
    EXPECT_EQ(BodyOf(holder.get()), "served /hold");
    // With the holder gone the single place is free again, and the earlier refusal has not used it
    // up.
    EXPECT_EQ(BodyOf(Exchange(server.Port(), "GET /after HTTP/1.1\r\n\r\n")), "served /after");
}

// The processor time this process has used so far.
double CpuSeconds() {
    // Adds user and system time of all threads in the process, so a loop that spends its time in
    // failing system calls counts too.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The test lowers the descriptor limit and redirects standard output for the whole process. Its
// body therefore runs in the child that EXPECT_EXIT starts, which must end with status 0 and leave
// standard error empty.
class HttpServerDescriptorTest : public Velmor::Tests::FreshProcessTest {};

// Accepting fails while the process has no descriptor left; the listener must neither spin
// nor flood its output, and must serve again once descriptors are free.
TEST_F(HttpServerDescriptorTest, ExhaustedDescriptorsNeitherSpinNorStopTheServer) {
    // The order matters: the 40 clients connect first, then the limit drops to four above the
    // descriptors in use, and only then does accepting start, so more connections wait than can be
    // accepted. Under half a second of processor time in 1.5 seconds tells a pausing listener from
    // a spinning one, and one to eight printed lines tell a report per pause from one per attempt.
    // Clearing the clients frees descriptors, after which a new connection must be served.
    EXPECT_EXIT(
        {
            using Velmor::Tests::ExpectInChild;
            std::FILE* output = std::tmpfile();
            std::fflush(stdout);
            ::dup2(::fileno(output), STDOUT_FILENO);
            auto handler = std::make_shared<FunctionHandler>([](ServerContext& ctx) {
                ctx.SendText("served");
                return true;
            });
            {
                // One request and one line before the descriptors run out: a sanitizer checking
                // a type for the first time needs a descriptor of its own.
                TestHttpServer warmUp([](ServerContext& ctx) {
                    ctx.SendText("served");
                    return true;
                });
                ExpectInChild(BodyOf(Exchange(warmUp.Port(), "GET / HTTP/1.1\r\n\r\n")) == "served", "warm-up");
                std::cout << std::endl;
            }
            auto listener = std::make_shared<Velmor::Framework::Streams::TcpServer>(static_cast<uint16_t>(0), 128);
            HttpServer server(listener, handler, /*print=*/false, /*last=*/false);
            // Connections waiting to be accepted, with no descriptor left to accept them into.
            Connections clients = OpenConnections(server.GetPort(), 40, "");
            size_t open = 0;
            for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++open;
            rlimit limit{};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = open + 4;
            ::setrlimit(RLIMIT_NOFILE, &limit);
            server.StartAccepting();
            double cpuBefore = CpuSeconds();
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            double cpuAfter = CpuSeconds();
            ExpectInChild(cpuAfter - cpuBefore < 0.5, "the listener does not spin");

            clients.clear();
            auto connection = Velmor::Testing::Connect(server.GetPort());
            connection->SetRecvTimeout(10);
            Velmor::Testing::Send(*connection, "GET / HTTP/1.1\r\n\r\n");
            ExpectInChild(BodyOf(Velmor::Testing::ReadAll(*connection)) == "served", "served again");

            std::fflush(stdout);
            std::string printed(64 * 1024, '\0');
            ssize_t got = ::pread(::fileno(output), printed.data(), printed.size(), 0);
            printed.resize(got > 0 ? static_cast<size_t>(got) : 0);
            size_t lines = 0;
            for (size_t at = printed.find("STREAM ERROR"); at != std::string::npos;
                 at = printed.find("STREAM ERROR", at + 1))
                ++lines;
            ExpectInChild(lines >= 1, "the failure is reported");
            ExpectInChild(lines <= 8, "once per pause, not per attempt");
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "^$");
}

// The return value counts only while no answer has begun. False then leads to an error page, 404
// unless the handler chose a status, and true means that the handler has dealt with the request.
// An exception becomes a 500 page.
TEST(HttpServerAnswersTest, HandlerOutcomes) {
    struct Case {
        const char* name;
        std::function<bool(ServerContext&)> handler;
        std::string statusLine;
        std::string bodyPart;
    };
    // With debug on, the 500 page quotes a thrown string or character pointer, encoded so that
    // <thing> cannot act as markup. A thrown integer carries no text and gets a general sentence.
    const Case cases[] = {
        {"false without touching gives 404", [](ServerContext&) { return false; }, "HTTP/1.1 404 Not Found",
         "<title>File /p Not Found</title>"},
        {"false with a status gives its page",
         [](ServerContext& c) {
             c.WithStatusCode(StatusCode::Forbidden);
             return false;
         },
         "HTTP/1.1 403 Forbidden", "<h1>403 Forbidden</h1><h4>/p</h4>"},
        {"false after answering adds nothing",
         [](ServerContext& c) {
             c.SendText("mine");
             return false;
         },
         "HTTP/1.1 200 OK", "\r\n\r\nmine"},
        {"true without answering sends nothing", [](ServerContext&) { return true; }, "", ""},
        {"thrown integer gives the 500 page", [](ServerContext&) -> bool { throw 42; },
         "HTTP/1.1 500 Internal Server Error", "<h1>500 Internal Server Error</h1><h4>/p</h4>"},
        {"thrown integer with debug names no detail",
         [](ServerContext& c) -> bool {
             c.WithDebug(true);
             throw 42;
         },
         "HTTP/1.1 500 Internal Server Error", "<p>what(): An unknown error occurred</p>"},
        {"thrown text with debug is quoted encoded",
         [](ServerContext& c) -> bool {
             c.WithDebug(true);
             throw std::string("bad <thing>");
         },
         "HTTP/1.1 500 Internal Server Error", "<p>what(): bad &lt;thing&gt;</p>"},
        {"thrown character pointer with debug",
         [](ServerContext& c) -> bool {
             c.WithDebug(true);
             throw "plain";
         },
         "HTTP/1.1 500 Internal Server Error", "<p>what(): plain</p>"},
        {"exception without debug hides its text", [](ServerContext&) -> bool { throw std::runtime_error("secret"); },
         "HTTP/1.1 500 Internal Server Error", "<h4>/p</h4>"},
        {"exception after the head adds nothing",
         [](ServerContext& c) -> bool {
             // Once the headers are written the status 200 cannot be taken back, so the exception
             // after it must not put an error page where the client expects 4 bytes of content.
             c.WithSingleHeader("Content-Length", "4").WriteHeaders();
             throw std::runtime_error("late");
         },
         "HTTP/1.1 200 OK", "Content-Length: 4\r\n"},
    };
    for (const Case& c : cases) {
        TestHttpServer server(c.handler);
        std::string answer = Exchange(server.Port(), "GET /p HTTP/1.1\r\n\r\n");
        EXPECT_EQ(answer.substr(0, c.statusLine.size()), c.statusLine) << c.name;
        EXPECT_NE(answer.find(c.bodyPart), std::string::npos) << c.name << ": " << answer;
        // No row expects either word in its answer, so both checks can run for all rows and not
        // only for those that throw them.
        EXPECT_EQ(answer.find("secret"), std::string::npos) << c.name;
        EXPECT_EQ(answer.find("late"), std::string::npos) << c.name;
    }
}

// An error page once went out with the headers the handler had set for its content, so
// that a browser saved the 500 page as "big file.bin".
TEST(HttpServerAnswersTest, ErrorPagesKeepNoHeadersOfTheHandlersContent) {
    // Sets headers that describe the handler's payload, plus two that do not, X-Request-Id and
    // Allow. An error page must drop the first kind, put its own length and type in their place,
    // and keep the other two.
    auto describeContent = [](ServerContext& ctx) {
        ctx.WithContentDisposition("big file.bin", /*isInline=*/false)
            .WithLastModified(Velmor::Framework::Date::DateTime(0))
            .WithSingleHeader("Content-Range", "bytes 0-9/10")
            .WithSingleHeader("ETag", "\"v1\"")
            .WithSingleHeader("Content-Encoding", "gzip")
            .WithSingleHeader("Content-Language", "de")
            .WithSingleHeader("Content-Length", "10")
            .WithSingleHeader("Transfer-Encoding", "chunked")
            .WithMimeType("application/octet-stream")
            .WithSingleHeader("X-Request-Id", "r1")
            .WithSingleHeader("Allow", "GET");
    };
    struct Case {
        const char* name;
        std::function<bool(ServerContext&)> handler;
        std::string statusLine;
    };
    // An error page can arise from an exception, with debug on or off, from a false return with a
    // status, or from a direct call of SendNotFound. All of them get the same checks.
    const Case cases[] = {
        {"handler throws",
         [&](ServerContext& c) -> bool {
             describeContent(c);
             throw std::runtime_error("failed");
         },
         "HTTP/1.1 500 Internal Server Error"},
        {"exception page with debug",
         [&](ServerContext& c) -> bool {
             describeContent(c);
             c.WithDebug(true);
             throw std::runtime_error("failed");
         },
         "HTTP/1.1 500 Internal Server Error"},
        {"handler declines with a status",
         [&](ServerContext& c) {
             describeContent(c);
             c.WithStatusCode(StatusCode::MethodNotAllowed);
             return false;
         },
         "HTTP/1.1 405 Method Not Allowed"},
        {"handler sends the not-found page",
         [&](ServerContext& c) {
             describeContent(c);
             c.SendNotFound();
             return true;
         },
         "HTTP/1.1 404 Not Found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpServer server(c.handler);
        std::string answer = Exchange(server.Port(), "GET /p HTTP/1.1\r\n\r\n");
        // The cut keeps the CR LF of the last header line, so each header can be searched for with
        // a line end on both sides.
        std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
        EXPECT_TRUE(answer.starts_with(c.statusLine + "\r\n")) << head;
        for (const char* gone : {"Content-Disposition", "Last-Modified", "Content-Range", "ETag", "Content-Encoding",
                                 "Content-Language", "Transfer-Encoding", "octet-stream"}) {
            EXPECT_EQ(head.find(gone), std::string::npos) << gone << " in\n" << head;
        }
        for (const char* kept : {"\r\nContent-Type: text/html\r\n", "\r\nX-Request-Id: r1\r\n", "\r\nAllow: GET\r\n",
                                 "\r\nConnection: close\r\n"}) {
            EXPECT_NE(head.find(kept), std::string::npos) << kept << " missing in\n" << head;
        }
        // The length must be that of the page received and not the 10 that the handler announced
        // for its own content.
        std::string length = "\r\nContent-Length: " + std::to_string(BodyOf(answer).size()) + "\r\n";
        EXPECT_NE(head.find(length), std::string::npos) << head;
    }
}

// The query is percent-decoded, so %0d%0a reaches the handler as a real CR LF. Written out
// unchanged it would end the X-Echo line and start a Set-Cookie line chosen by the client.
TEST(HttpServerAnswersTest, RequestDataCannotAddResponseHeaders) {
    TestHttpServer server([](ServerContext& ctx) {
        std::string name = "X-Echo";
        std::string value;
        // A missing parameter keeps the default above.
        static_cast<void>(ctx.queryParams.TryGetFirst("n", name));
        static_cast<void>(ctx.queryParams.TryGetFirst("v", value));
        ctx.WithHeader(name, value).SendText("echo");
        return true;
    });
    struct Case {
        const char* name;
        std::string query;
    };
    const Case cases[] = {
        {"CR LF in a value", "v=a%0d%0aSet-Cookie:%20x=1"}, {"LF alone in a value", "v=a%0aSet-Cookie:%20x=1"},
        {"NUL in a value", "v=a%00Set-Cookie:%20x=1"},      {"CR in a name", "n=X-Echo%0dSet-Cookie:%20x=1"},
        {"NUL in a name", "n=X-Echo%00Set-Cookie:%20x=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string answer = Exchange(server.Port(), "GET /e?" + c.query + " HTTP/1.1\r\n\r\n");
        EXPECT_EQ(answer.substr(0, 34), "HTTP/1.1 500 Internal Server Error");
        EXPECT_EQ(answer.find("Set-Cookie"), std::string::npos) << answer;
        // The header must not appear in a shortened or altered form either: the request fails
        // before any part of it is sent.
        EXPECT_EQ(answer.find("X-Echo"), std::string::npos) << answer;
    }
}

// An HTTP/1.0 client that sent its request and shut its sending side down: the server's
// reads then find the connection's end, which once cut every response after its first
// 1024 bytes while the server reported success.
TEST(HttpServerAnswersTest, HalfClosedClientGetsEveryByte) {
    const std::string content(3 * 1024 * 1024, 'z');
    // Makes a new stream on each call, because reading moves a stream's position. Filling the
    // buffer directly leaves that position at the start.
    auto seekable = [&content] {
        auto source = std::make_shared<Velmor::Framework::Streams::MemoryStream>(/*writable=*/true);
        source->GetBuffer().assign(content.begin(), content.end());
        return source;
    };
    struct Case {
        const char* name;
        std::function<void(ServerContext&)> respond;
    };
    const Case cases[] = {
        {"SendText", [&](ServerContext& ctx) { ctx.SendText(content); }},
        {"SendStream of a seekable source", [&](ServerContext& ctx) { ctx.SendStream(seekable()); }},
        {"SendStream of a range",
         [&](ServerContext& ctx) {
             // Set here rather than in the request, so that all rows can send the same text. The
             // range bytes=0- runs from the first byte to the last, and the expected size stays 3
             // MiB.
             ctx.requestHeaders.SetValue("Range", std::string("bytes=0-"));
             ctx.SendStream(seekable());
         }},
        {"copy into the response stream",
         [&](ServerContext& ctx) { seekable()->CopyTo(ctx.OpenResponseStream(), 1024); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpServer server([&](ServerContext& ctx) {
            // Up to the client's half-close, as a body that runs to the connection's end is read.
            uint8_t discarded[256];
            while (ctx.GetStream()->Read(discarded, sizeof(discarded)) != 0) {
            }
            c.respond(ctx);
            return true;
        });
        std::string answer = Exchange(server.Port(), "GET /big HTTP/1.0\r\n\r\n");
        EXPECT_EQ(BodyOf(answer).size(), content.size());
    }
}

// A chunked body whose client half-closes after a whole chunk but before the last one was
// once read as complete, and the handler answered 200.
TEST(HttpServerAnswersTest, ChunkedBodyCutShortFailsTheRequest) {
    TestHttpServer server([](ServerContext& ctx) {
        ctx.SendText("got " + ctx.ReadString());
        return true;
    });
    const std::string head = "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The same body with its closing chunk succeeds, which shows that the failure below comes from
    // the missing chunk alone.
    EXPECT_EQ(BodyOf(Exchange(server.Port(), head + "5\r\nhello\r\n0\r\n\r\n")), "got hello");
    // Every byte received is valid and only the chunk of size 0 is absent. That is a connection
    // that broke off and not malformed coding, so the status is 500 and not 400.
    std::string answer = Exchange(server.Port(), head + "5\r\nhello\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 500 Internal Server Error")) << answer;
}

TEST(HttpServerAnswersTest, FrameworkClientReadsTheAnswer) {
    TestHttpServer server([](ServerContext& ctx) {
        // Puts method, URL and body into one text, so a single comparison shows that all three
        // arrived.
        ctx.WithMimeType("text/plain").SendText(ctx.method + " " + ctx.GetUrlWithQuery() + " " + ctx.ReadString());
        return true;
    });
    HttpRequest request;
    request.method = "POST";
    request.url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/x?q=1";
    request.body = std::make_shared<Velmor::Framework::Http::TextHttpRequestBody>("payload", "text/plain");
    // Constructing the response carries out the request, which is why the status can be read on
    // the next line.
    HttpResponse response(request);
    EXPECT_EQ(response.statusCode, 200);
    std::string type;
    EXPECT_TRUE(response.responseHeaders.TryGetFirst("Content-Type", type));
    EXPECT_EQ(type, "text/plain");
    EXPECT_EQ(response.ReadAsString(), "POST /x?q=1 payload");
}

// The first request finishes only after the second has been answered. With connections served one
// after another, /first would hold the server and /second would wait for good.
TEST(HttpServerAnswersTest, ConnectionsAreServedAtTheSameTime) {
    std::promise<void> second;
    std::shared_future<void> secondDone = second.get_future().share();
    TestHttpServer server([&](ServerContext& ctx) {
        if (ctx.path == "/first") secondDone.wait();
        if (ctx.path == "/second") {
            ctx.SendText("second");
            second.set_value();
            return true;
        }
        ctx.SendText("first");
        return true;
    });
    auto first = std::async(std::launch::async, [&] { return Exchange(server.Port(), "GET /first HTTP/1.1\r\n\r\n"); });
    EXPECT_EQ(BodyOf(Exchange(server.Port(), "GET /second HTTP/1.1\r\n\r\n")), "second");
    EXPECT_EQ(BodyOf(first.get()), "first");
}

TEST(HttpServerLifecycleTest, DestroyingAStartedServerStopsItsListener) {
    // Declared outside the block because it is needed again after the server has been destroyed at
    // the block's end.
    uint16_t port;
    {
        TestHttpServer server([](ServerContext& ctx) {
            ctx.SendText("up");
            return true;
        });
        port = server.Port();
        ASSERT_NE(port, 0);
        EXPECT_EQ(BodyOf(Exchange(port, "GET / HTTP/1.1\r\n\r\n")), "up");
    }
    // The listener is closed: a connection there fails, so nothing can be written.
    auto connection = Velmor::Testing::Connect(port);
    uint8_t byte = 'G';
    // Connect hands back a stream even when nobody listens, and the failure shows as a write that
    // takes 0 bytes.
    EXPECT_EQ(connection->Write(&byte, 1), 0u);
}

TEST(HttpServerLifecycleTest, UnstartedServerAndMissingHandler) {
    // The running flag is global and listeners stop when it is false, so a test that creates an
    // HttpServer itself sets it first.
    Velmor::Framework::VF_SetIsRunning(true);
    HttpServer unstarted(static_cast<uint16_t>(0),
                         std::make_shared<FunctionHandler>([](ServerContext&) { return true; }),
                         /*print=*/false, /*last=*/false);
    // Port 0 lets the system choose a free port. The constructor already binds the socket, so the
    // number is known before accepting starts.
    EXPECT_NE(unstarted.GetPort(), 0);
    HttpServer noHandler(static_cast<uint16_t>(0), nullptr, /*print=*/false, /*last=*/false);
    noHandler.StartAccepting();
    // Without a handler StartAccepting returns quietly and creates no thread.
    EXPECT_EQ(noHandler.thrd, nullptr);
}

TEST(HttpServerLifecycleTest, LocalDomainServerAnswersAndStops) {
    Velmor::Framework::VF_SetIsRunning(true);
    // The process id keeps test runs at the same time from sharing one socket path.
    std::string name = "velmor-http-" + std::to_string(::getpid());
    std::string path = (std::filesystem::temp_directory_path() / name).string();
    {
        HttpServer server(path, std::make_shared<FunctionHandler>([](ServerContext& ctx) {
                              ctx.SendText("local");
                              return true;
                          }),
                          /*last=*/false);
        // A local-domain socket has a path instead of a port, which is reported as 0.
        EXPECT_EQ(server.GetPort(), 0);
        server.StartAccepting();
        auto connection = std::make_shared<NetworkStream>(path, /*listen=*/false);
        Velmor::Testing::Send(*connection, "GET / HTTP/1.0\r\n\r\n");
        EXPECT_EQ(BodyOf(Velmor::Testing::ReadAll(*connection)), "local");
    }
    // The path is a file that can outlast its socket; remove() reports no error if it is already
    // gone.
    std::filesystem::remove(path);
}

TEST(HttpServerLifecycleTest, DestroyedPromptlyWhereverItListensWhileServing) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<Velmor::Framework::Streams::TcpServer>()> listen;
        std::function<std::shared_ptr<NetworkStream>(uint16_t port)> connect;
    };
    std::string path =
        (std::filesystem::temp_directory_path() / ("velmor-stop-" + std::to_string(::getpid()))).string();
    const Case cases[] = {
        {"127.0.0.2", [] { return std::make_shared<Velmor::Framework::Streams::TcpServer>("127.0.0.2", 0, 16); },
         [](uint16_t port) {
             return std::make_shared<NetworkStream>("127.0.0.2", port, /*datagram=*/false, /*broadcast=*/false,
                                                    /*flag=*/false);
         }},
        {"local-domain socket", [&] { return std::make_shared<Velmor::Framework::Streams::TcpServer>(path, 16); },
         [&](uint16_t) { return std::make_shared<NetworkStream>(path, /*listen=*/false); }},
    };
    Velmor::Framework::VF_SetIsRunning(true);
    for (const Case& c : cases) {
        WaitingOutsideTheCap serving;
        auto server =
            std::make_unique<HttpServer>(c.listen(), std::make_shared<FunctionHandler>([&](ServerContext& ctx) {
                                             serving.Wait();
                                             ctx.SendText("done");
                                             return true;
                                         }),
                                         /*print=*/false, /*last=*/false);
        server->StartAccepting();
        auto connection = c.connect(server->GetPort());
        Velmor::Testing::Send(*connection, "GET / HTTP/1.1\r\n\r\n");
        // The request has to be inside the handler before the server goes, or the case of a busy
        // server would not be tested.
        serving.AwaitInside(1);
        // The destructor has to return while the request still waits, so it must not wait for
        // requests under way. If it does wait, the release function frees it after ten seconds and
        // the check fails.
        EXPECT_TRUE(Velmor::Testing::FinishesWithin(
            std::chrono::seconds(10), [&] { server.reset(); }, [&] { serving.Release(); }))
            << c.name;
        // The request under way is served to its end all the same.
        serving.Release();
        EXPECT_EQ(BodyOf(Velmor::Testing::ReadAll(*connection)), "done") << c.name;
    }
    std::filesystem::remove(path);
}

TEST(HttpServerLifecycleTest, BindFailureThrowsNamingTheAddressAndTheReason) {
    Velmor::Framework::VF_SetIsRunning(true);
    auto handler = std::make_shared<FunctionHandler>([](ServerContext&) { return false; });
    HttpServer bound(static_cast<uint16_t>(0), handler, /*print=*/false, /*last=*/false);
    bound.StartAccepting();
    ::testing::internal::CaptureStdout();
    // The constructor of TcpServer does not throw when the port is taken; it prints the reason,
    // and StartAccepting raises it later with the address. Output is captured around this line
    // alone.
    HttpServer unbound(std::make_shared<Velmor::Framework::Streams::TcpServer>("127.0.0.1", bound.GetPort(), 10),
                       handler, /*print=*/false, /*last=*/false);
    std::string printed = ::testing::internal::GetCapturedStdout();
    // The words after the colon are the system's own text for the error EADDRINUSE.
    EXPECT_EQ(printed, "FAILED TO BIND: Address already in use\n");
    try {
        unbound.StartAccepting();
        // Reached only if StartAccepting returned, which would otherwise pass unnoticed.
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Cannot listen on 127.0.0.1:" + std::to_string(bound.GetPort()) + ": Address already in use");
    }
    // The failed start must not leave a thread behind.
    EXPECT_EQ(unbound.thrd, nullptr);
}

TEST(HttpServerLifecycleTest, StartUpLines) {
    Velmor::Framework::VF_SetIsRunning(true);
    auto handler = std::make_shared<FunctionHandler>([](ServerContext&) { return false; });
    HttpServer bound(static_cast<uint16_t>(0), handler, /*print=*/true, /*last=*/false);
    ::testing::internal::CaptureStdout();
    // Capturing began after the constructor returned, so the lines checked below come from
    // StartAccepting.
    bound.StartAccepting();
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Interfaces:"), std::string::npos) << printed;
    EXPECT_NE(printed.find("http://127.0.0.1:" + std::to_string(bound.GetPort()) + "/"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Almost Ready to Listen"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("failed to bind"), std::string::npos) << printed;

    // The port is taken on the loopback address, so listening on it everywhere fails.
    ::testing::internal::CaptureStdout();
    auto taken = std::make_shared<Velmor::Framework::Streams::TcpServer>(bound.GetPort(), 10);
    HttpServer unbound(taken, handler, /*print=*/true, /*last=*/false);
    EXPECT_THROW(unbound.StartAccepting(), std::runtime_error);
    printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Error, we failed to bind or something"), std::string::npos) << printed;
    // This line appears after a failed bind as well, so it is no sign of success; the line about
    // binding and the exception tell the two cases apart.
    EXPECT_NE(printed.find("Almost Ready to Listen"), std::string::npos) << printed;
}

TEST(HttpServerLifecycleTest, ListenerStopsWithTheRuntime) {
    std::atomic<int> calls = 0;
    // Held by pointer so that the test can destroy the server at a chosen moment and still read
    // from the connection afterwards.
    auto server = std::make_unique<TestHttpServer>([&](ServerContext& ctx) {
        ++calls;
        ctx.SendText("served");
        return true;
    });
    Velmor::Framework::VF_SetIsRunning(false);
    // This connection wakes the listener, which drops it unanswered, or it finds the loop
    // already ended; either way the listener thread ends by itself.
    auto connection = Velmor::Testing::Connect(server->Port());
    Velmor::Testing::Send(*connection, "GET / HTTP/1.1\r\n\r\n");
    // Joined before the server is destroyed, so this returns only if the thread ended because of
    // the flag and not because of the destructor.
    server->server->thrd->Join();
    // Closing the listening socket also ends a connection still waiting in its queue, so the read
    // below finds the end in either case.
    server.reset();
    EXPECT_EQ(Velmor::Testing::ReadAll(*connection), "");
    EXPECT_EQ(calls, 0);
    // Restored because the flag belongs to the whole process and later tests need their listeners
    // to run.
    Velmor::Framework::VF_SetIsRunning(true);
}

}  // namespace
