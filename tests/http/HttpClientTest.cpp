/*
 * Exercises the HTTP client from both ends: the exact bytes a request writes, and how an answer's
 * head, body framing, redirects, size bounds, time-outs and TLS are handled. Request tests write
 * into a MemoryStream. Response tests either parse a canned answer from memory or let the
 * HttpResponse constructor run a whole exchange against a server on the loopback address or a
 * local socket. The server helpers share one shape: a script held by the helper runs per
 * connection, so the LocalServer member is declared last and destroyed first. Many failures are
 * compared by message text, which makes those messages part of the tested behaviour.
 */
#include "framework/http/HttpClient.hpp"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "framework/core/MemoryStream.hpp"
#include "framework/core/StreamReader.hpp"
#include "framework/http/HttpStream.hpp"
#include "framework/http/NetworkStream.hpp"
#include "tests/http/support/FinishesWithin.hpp"
#include "tests/http/support/LocalServer.hpp"
#include "tests/http/support/SilentListener.hpp"

namespace {

using namespace Velmor::Framework;
using Http::HttpRequest;
using Http::HttpResponse;
using Http::StreamHttpRequestBody;
using Http::TextHttpRequestBody;
using Http::Uri;
using Streams::MemoryStream;
using Streams::Stream;
using Velmor::Testing::LocalServer;
using Velmor::Testing::ServerConnection;
using Velmor::Testing::TestCertificates;
using Velmor::Testing::Transport;
using namespace std::chrono_literals;

// The length comes from the range, not from a terminator, so zero bytes survive the conversion.
std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Fills the buffer directly instead of calling Write, so the first read starts at byte 0 and no
// Seek is needed before the stream is handed over.
std::shared_ptr<MemoryStream> Memory(const std::string& bytes) {
    auto stream = std::make_shared<MemoryStream>(/*writable=*/true);
    stream->GetBuffer().assign(bytes.begin(), bytes.end());
    return stream;
}

// Reads a whole request (head and, when it announces one, its body).
std::string ReadRequest(ServerConnection& connection) {
    std::string request = connection.ReadHead();
    // Chunks are not decoded here: the request is taken to end at the first "0\r\n\r\n". Chunk
    // data sent by a test must therefore not contain that sequence itself.
    if (request.find("Transfer-Encoding: chunked") != std::string::npos)
        return request + connection.ReadThrough("0\r\n\r\n");
    // 16 is the length of "Content-Length: ", so the parse starts at the first digit and
    // std::stoul stops at the CR: "5\r\n..." reads five more bytes. A request with neither header
    // is returned as its head alone.
    size_t at = request.find("Content-Length: ");
    if (at != std::string::npos) request += connection.ReadExactly(std::stoul(request.substr(at + 16)));
    return request;
}

// A server that answers connection i with answers[i] (the last one for every later
// connection) and keeps every request it received.
class ScriptedServer {
public:
    // The handler captures this, so the object must stay where it was built for as long as the
    // server runs.
    explicit ScriptedServer(std::vector<std::string> answers, Transport transport = Transport::Plain)
        : answers(std::move(answers)),
          server([this](ServerConnection& connection, int index) { Serve(connection, index); }, transport) {}

    // The scheme is independent of the transport, which lets a test speak plain http to a TLS
    // server or https to a plain one.
    std::string Url(const std::string& path, const std::string& scheme = "http") const {
        return server.Url(path, scheme);
    }
    uint16_t Port() const { return server.Port(); }
    // Returns a copy made under the lock, so a test can inspect the list while the server is still
    // able to append to it.
    std::vector<std::string> Requests() {
        std::lock_guard lock(mutex);
        return requests;
    }

private:
    // Handles one request per connection. The request is recorded before the answer is written, so
    // once a client has seen the answer, Requests() already contains what it sent.
    void Serve(ServerConnection& connection, int index) {
        std::string request = ReadRequest(connection);
        {
            std::lock_guard lock(mutex);
            requests.push_back(request);
        }
        // The index is clamped to the last answer: with two answers, connections 0, 1 and 2 get
        // answers 0, 1 and 1. The list must not be empty, because size() - 1 would wrap around and
        // the clamp would no longer hold.
        connection.Write(answers[std::min<size_t>(index, answers.size() - 1)]);
    }

    std::vector<std::string> answers;
    std::mutex mutex;
    std::vector<std::string> requests;
    // Declared last so that the answers, the mutex and the list exist before the first connection
    // is served, and still exist while the server is being torn down.
    LocalServer server;
};

// Everything but the URL stays at its default, so a test shows just the settings it depends on.
HttpRequest Get(const std::string& url) {
    HttpRequest request;
    request.url = url;
    return request;
}

// Takes the request by non-const reference because SendRequest leaves the body's headers behind in
// it. An exception from SendRequest passes through, and the bytes written up to then are lost to
// the caller.
std::string SentBytes(HttpRequest& request) {
    auto sink = std::make_shared<MemoryStream>(/*writable=*/true);
    request.SendRequest(sink);
    return Text(sink->GetBuffer());
}

// A body source that knows no length and cannot seek.
class UnknownLengthStream : public Stream {
public:
    explicit UnknownLengthStream(std::string data) : data(std::move(data)) {}
    // Hands out what is left, at most length bytes, and returns 0 once offset reaches the end.
    // Length and seeking are not overridden, so the base class answers for them, and the body code
    // must find the end by reading.
    uint64_t Read(uint8_t* buffer, uint64_t length) override {
        uint64_t n = std::min<uint64_t>(length, data.size() - offset);
        std::memcpy(buffer, data.data() + offset, n);
        offset += n;
        return n;
    }
    bool CanRead() override { return true; }

private:
    std::string data;
    size_t offset = 0;
};

// Stands in for a message when nothing was thrown, so a missing exception shows up as a text
// mismatch instead of passing unnoticed.
const std::string kNoException = "no exception";

// The message of the std::runtime_error that `fn` throws, or kNoException.
std::string ErrorOf(const std::function<void()>& fn) {
    try {
        // Exceptions of other types are not caught here; they leave the helper and fail the test
        // under their own type.
        fn();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return kNoException;
}

// What the exchange of `request` throws, or kNoException.
std::string ExchangeError(HttpRequest& request) {
    // Constructing the response performs the exchange up to the end of the head. The body is not
    // read, so errors within it do not show here.
    return ErrorOf([&] { HttpResponse response(request); });
}

// Compares the complete output of each request, so an extra, missing or reordered header fails
// just as a wrong value does.
TEST(HttpRequestTest, ExactRequestBytes) {
    struct Case {
        const char* name;
        std::string url;
        std::function<void(HttpRequest&)> prepare;
        std::string expected;
    };
    const Case cases[] = {
        {"default request", "http://h/a?x=1", nullptr, "GET /a?x=1 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"},
        {"explicit port", "http://h:8080/", nullptr, "GET / HTTP/1.1\r\nHost: h:8080\r\nConnection: close\r\n\r\n"},
        {"explicit default port", "http://h:80/", nullptr, "GET / HTTP/1.1\r\nHost: h:80\r\nConnection: close\r\n\r\n"},
        {"header order and repeated values", "http://h/",
         [](HttpRequest& r) {
             // Added as b, A, b and expected as A, b, b: names come out sorted, while the two
             // values of b keep the order they were added in. The sorting ignores case, since b
             // stands before Connection.
             r.requestHeaders.AddValue("b", std::string("2"));
             r.requestHeaders.AddValue("A", std::string("1"));
             r.requestHeaders.AddValue("b", std::string("3"));
         },
         "GET / HTTP/1.1\r\nHost: h\r\nA: 1\r\nb: 2\r\nb: 3\r\nConnection: close\r\n\r\n"},
        {"method unchanged", "http://h/", [](HttpRequest& r) { r.method = "DELETE"; },
         "DELETE / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"},
        {"text body", "http://h/",
         [](HttpRequest& r) {
             r.method = "POST";
             r.body = std::make_shared<TextHttpRequestBody>("hello", "text/plain");
         },
         "POST / HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n"
         "\r\nhello"},
        {"stream body of known length", "http://h/",
         [](HttpRequest& r) { r.body = std::make_shared<StreamHttpRequestBody>(Memory("abc"), "application/x"); },
         "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Length: 3\r\nContent-Type: application/x\r\n\r\n"
         "abc"},
        {"stream body of negative length", "http://h/",
         [](HttpRequest& r) {
             // A length of -1 marks a stream that ends with its connection. No Content-Length can
             // be announced for it, so the four bytes of "tail" go out as one chunk of size 4,
             // followed by the closing chunk of size 0.
             auto closeDelimited =
                 std::make_shared<Http::HttpStream>(Memory("tail"), -1, /*recv=*/true, /*http1_1=*/false);
             r.body = std::make_shared<StreamHttpRequestBody>(closeDelimited, "a/b");
         },
         "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Type: a/b\r\nTransfer-Encoding: chunked\r\n\r\n"
         "4\r\ntail\r\n0\r\n\r\n"},
        {"stream body that cannot seek and answers length 0", "http://h/",
         [](HttpRequest& r) {
             // A length of 0 from a stream that cannot seek has to be read as unknown. Taken
             // literally it would announce an empty body and lose the six bytes, which are
             // expected as a chunk of size 6.
             r.body = std::make_shared<StreamHttpRequestBody>(std::make_shared<UnknownLengthStream>("chunky"), "a/b");
         },
         "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Type: a/b\r\nTransfer-Encoding: chunked\r\n\r\n"
         "6\r\nchunky\r\n0\r\n\r\n"},
        {"spaces and controls in the target", "http://h/a b\tc\x7f", nullptr,
         "GET /a%20b%09c%7F HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"},
    };
    for (const Case& c : cases) {
        HttpRequest request = Get(c.url);
        // Cases without preparation hold an empty std::function, and calling that would throw
        // std::bad_function_call.
        if (c.prepare) c.prepare(request);
        EXPECT_EQ(SentBytes(request), c.expected) << c.name;
    }
}

TEST(HttpRequestTest, SendRequestKeepsTheBodyHeadersAndSkipsBadUrls) {
    HttpRequest request = Get("http://h/");
    request.body = std::make_shared<TextHttpRequestBody>("hi", "text/plain");
    SentBytes(request);
    std::string length;
    // SendRequest stores the headers derived from the body in the request itself, so the length of
    // "hi" can still be read there after sending.
    EXPECT_TRUE(request.requestHeaders.TryGetFirst("Content-Length", length));
    EXPECT_EQ(length, "2");

    // A URL that cannot be parsed writes nothing and throws nothing.
    HttpRequest bad = Get("no scheme here");
    EXPECT_EQ(SentBytes(bad), "");
}

// A redirect sends the same body object again: a source that can seek must deliver its
// bytes again, or the second request announces a length and then sends nothing.
TEST(HttpRequestTest, StreamBodySentAgainRepeatsItsBytes) {
    auto source = Memory("xabc");
    // Starts the source at 1 rather than 0: a repeat has to go back to where the body began, not
    // to the start of the stream. Rewinding to 0 would send "xabc" the second time.
    source->Seek(1, Streams::SeekOrigin::Begin);
    StreamHttpRequestBody body(source, "text/plain");
    // The third attempt shows that the repeat itself can be repeated, as a chain of redirects
    // needs.
    for (const char* attempt : {"first", "second", "third"}) {
        auto sink = std::make_shared<MemoryStream>(/*writable=*/true);
        body.Write(sink);
        EXPECT_EQ(Text(sink->GetBuffer()), "abc") << attempt;
    }
}

// A line break in the method, a header name or a header value would end its line early and turn
// the rest into a header of its own. A lone LF counts as well as CR LF.
TEST(HttpRequestTest, LineBreaksCannotInjectHeaders) {
    struct Case {
        const char* name;
        std::function<void(HttpRequest&)> prepare;
    };
    const Case cases[] = {
        {"method", [](HttpRequest& r) { r.method = "GET / HTTP/1.1\r\nX-Evil: 1\r\n"; }},
        {"header name", [](HttpRequest& r) { r.requestHeaders.AddValue("X\r\nEvil", std::string("1")); }},
        {"header value CR LF", [](HttpRequest& r) { r.requestHeaders.AddValue("X", std::string("1\r\nEvil: 1")); }},
        {"header value LF alone", [](HttpRequest& r) { r.requestHeaders.AddValue("X", std::string("1\nEvil: 1")); }},
    };
    for (const Case& c : cases) {
        HttpRequest request = Get("http://h/");
        c.prepare(request);
        // The sink is made here instead of through SentBytes, because it has to be inspected after
        // the throw. It must be empty: the check comes before the first byte, so no partial
        // request is left on a connection.
        auto sink = std::make_shared<MemoryStream>(/*writable=*/true);
        EXPECT_THROW(request.SendRequest(sink), std::runtime_error) << c.name;
        EXPECT_TRUE(sink->GetBuffer().empty()) << c.name;
    }
}

TEST(HttpResponseTest, ExchangeSendsRequestAndReadsAnswer) {
    // The five bytes of "EXTRA" lie beyond the announced length of 4 and must not show up in the
    // body. "X-Two: a: b" has a second colon, which belongs to the value since the line is split
    // at the first.
    ScriptedServer server({"HTTP/1.1 200 OK\r\nContent-Length: 4\r\nX-Two: a: b\r\n\r\nbodyEXTRA"});
    HttpRequest request = Get(server.Url("/a?x=1"));
    request.method = "POST";
    request.body = std::make_shared<TextHttpRequestBody>("hello", "text/plain");
    // std::as_const has the compiler confirm that an exchange can be run from a const request.
    HttpResponse response(std::as_const(request));
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.version, "HTTP/1.1");
    std::string two;
    // Looked up in lower case although the server sent "X-Two", since header names are compared
    // without regard to case.
    EXPECT_TRUE(response.responseHeaders.TryGetFirst("x-two", two));
    EXPECT_EQ(two, "a: b");
    auto body = response.ReadAsStream();
    ASSERT_NE(body, nullptr);
    // Asking for the stream and its length consumes nothing, so ReadAsString below still gets all
    // four bytes.
    EXPECT_EQ(body->GetLength(), 4);
    EXPECT_EQ(response.ReadAsString(), "body");

    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0], "POST /a?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
                                        "\r\nConnection: close\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n"
                                        "\r\nhello");
    // A new request already holds one header entry. If the exchange had stored Content-Length and
    // Content-Type in the caller's object, as a direct SendRequest does, there would be three.
    EXPECT_EQ(request.requestHeaders.entries.size(), 1u) << "the request is not changed";
}

// Checks how the end of a body is found. Chunked coding comes first, then a valid Content-Length,
// and without either the body runs to the close of the connection. Answers to HEAD and the
// statuses 204 and 304 have no body, whatever length they announce.
TEST(HttpResponseTest, BodyFraming) {
    struct Case {
        const char* name;
        std::string answer;
        std::string method;
        std::string body;
    };
    // The two bodies of 3000001 bytes are there to need many reads, so a reader that stops after
    // one partial read fails. "3x" counts as no length at all; reading it as 3 would cut "all of
    // it" down to "all".
    const Case cases[] = {
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n1\r\n!\r\n0\r\n\r\n", "GET",
         "hello!"},
        {"chunked as the last coding",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n2\r\nzz\r\n0\r\n\r\n", "GET", "zz"},
        {"chunked wins over a length",
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "GET",
         "hello"},
        {"length-bounded", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef", "GET", "abc"},
        {"HTTP/1.1 without length runs to the close", "HTTP/1.1 200 OK\r\n\r\nto the end", "GET", "to the end"},
        {"HTTP/1.0 without length runs to the close", "HTTP/1.0 200 OK\r\n\r\nold style", "GET", "old style"},
        {"negative length is unknown", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nall of it", "GET", "all of it"},
        {"length that is no number", "HTTP/1.1 200 OK\r\nContent-Length: 3x\r\n\r\nall of it", "GET", "all of it"},
        {"no body after 204", "HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\n", "GET", ""},
        {"no body after 304", "HTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\n", "GET", ""},
        {"no body for HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n", "HEAD", ""},
        {"empty body", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "GET", ""},
        {"length-bounded body of many reads",
         "HTTP/1.1 200 OK\r\nContent-Length: 3000001\r\n\r\n" + std::string(3000001, 'L'), "GET",
         std::string(3000001, 'L')},
        {"long body without length", "HTTP/1.0 200 OK\r\n\r\n" + std::string(3000001, 'U'), "GET",
         std::string(3000001, 'U')},
    };
    for (const Case& c : cases) {
        ScriptedServer server({c.answer});
        HttpRequest request = Get(server.Url("/"));
        request.method = c.method;
        HttpResponse response(request);
        // Without this check the cases with an empty body would prove nothing, because
        // ReadAsString also returns an empty string for a response that has no connection.
        ASSERT_NE(response.handle, nullptr) << c.name;
        EXPECT_EQ(response.ReadAsString(), c.body) << c.name;
    }
}

// Room for the body is reserved from the announced length, but a length that nothing backs
// must not be allocated: the short body is reported as such, not as exhausted memory.
TEST(HttpResponseTest, LengthFarBeyondWhatArrivesIsAShortBodyNotAnAllocation) {
    ScriptedServer server({"HTTP/1.1 200 OK\r\nContent-Length: 1000000000000000\r\n\r\nshort"});
    HttpRequest request = Get(server.Url("/"));
    // Lifts the bound on string bodies. Otherwise the announced length would be refused as too
    // large before the short read could be noticed.
    request.maxStringBodyLength = std::numeric_limits<uint64_t>::max();
    HttpResponse response(request);
    try {
        response.ReadAsString();
        ADD_FAILURE() << "a short body must not pass as complete";
    } catch (const std::runtime_error& e) {
        // "short" has five bytes, and 1000000000000000 - 5 = 999999999999995 are still missing.
        EXPECT_STREQ(e.what(), "Incomplete Read: 5 bytes read, 999999999999995 more expected");
    }
}

// An error status is reported through statusCode and does not throw, and its body can be read like
// that of a success.
TEST(HttpResponseTest, ErrorStatusesAreAnswersToo) {
    for (int status : {404, 500, 503}) {
        ScriptedServer server({"HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: 4\r\n\r\nsad!"});
        HttpRequest request = Get(server.Url("/"));
        HttpResponse response(request);
        EXPECT_EQ(response.statusCode, status);
        EXPECT_EQ(response.ReadAsString(), "sad!") << status;
    }
}

TEST(HttpResponseTest, StatusLineShapesThatAreAccepted) {
    struct Case {
        const char* name;
        std::string statusLine;
        std::string version;
        int status;
    };
    // 101 is the 1xx status that is returned instead of being skipped as interim. 999 shows that
    // three digits are enough, whether or not the class of the status is a known one.
    const Case cases[] = {
        {"no reason phrase", "HTTP/1.1 200", "HTTP/1.1", 200},
        {"empty reason phrase", "HTTP/1.1 204 ", "HTTP/1.1", 204},
        {"reason phrase with blanks", "HTTP/1.0 404 Not Found Here", "HTTP/1.0", 404},
        {"final 1xx answer", "HTTP/1.1 101 Switching Protocols", "HTTP/1.1", 101},
        {"unknown class", "HTTP/1.1 999 Odd", "HTTP/1.1", 999},
    };
    for (const Case& c : cases) {
        // Parsing from memory takes no server, and Content-Length: 0 gives each answer a definite
        // empty body.
        HttpResponse response(Memory(c.statusLine + "\r\nContent-Length: 0\r\n\r\n"));
        EXPECT_EQ(response.version, c.version) << c.name;
        EXPECT_EQ(response.statusCode, c.status) << c.name;
        EXPECT_NE(response.handle, nullptr) << c.name;
    }
}

// The TLS server cannot read the plain request and ends the connection, with or without an
// alert; either way no status comes, and that must not pass for an answer.
TEST(HttpResponseTest, PlainHttpAtATlsPortThrows) {
    ScriptedServer server({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}, Transport::Tls);
    HttpRequest request = Get(server.Url("/", "http"));
    // Which of the two messages comes depends on whether the server sends some bytes before it
    // ends the connection or just closes it.
    const std::string message = ExchangeError(request);
    EXPECT_TRUE(message == "Malformed status line" || message == "Connection closed before a status line") << message;
    // The server could not make sense of the connection, so no request may have reached its
    // record.
    EXPECT_TRUE(server.Requests().empty());
}

// Such a head once left a status of 200 without a connection, which a caller checking the
// status took for a success with an empty body.
TEST(HttpResponseTest, HeadsThatBreakTheirFormThrow) {
    const std::string kMalformed = "Malformed status line";
    const std::string kClosed = "Connection closed before a status line";
    std::string hugeHead = "HTTP/1.1 200 OK\r\n";
    // 1100 lines with 1000 filler bytes each come to at least 1,100,000 bytes, more than 1 MiB =
    // 1,048,576. Each line stays far below 64 KiB, so it is the limit on the whole head that trips
    // and not the one on a line.
    for (int i = 0; i < 1100; ++i) hugeHead += "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'f') + "\r\n";
    struct Case {
        const char* name;
        std::string answer;
        std::string message;
    };
    // Pairs each broken head with the message it must give. An interim answer followed by the end
    // counts as no status line at all, since the 100 is skipped first. The TLS alert is built with
    // an explicit length because it contains a zero byte, which would end a plain C string early.
    const Case cases[] = {
        {"header without colon", "HTTP/1.1 200 OK\r\nX-A b\r\n\r\nbody", "Malformed response header line"},
        {"header line over 64 KiB", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(70000, 'b') + "\r\n\r\n",
         "Response head too large"},
        {"status line over 64 KiB", "HTTP/1.1 200 " + std::string(70000, 'r') + "\r\n\r\n", "Response head too large"},
        {"head over 1 MiB", hugeHead + "\r\n", "Response head too large"},
        // These once passed for an answer (status 0, or whatever number a lenient parse
        // found) or threw "stoi", which said nothing of what came.
        {"connection ends before a status line", "", kClosed},
        {"interim answer, then the end", "HTTP/1.1 100 Continue\r\n\r\n", kClosed},
        {"empty first line", "\r\nHTTP/1.1 200 OK\r\n\r\n", kMalformed},
        {"SSH banner", "SSH-2.0-OpenSSH_9.2p1\r\n", kMalformed},
        {"SSH banner with a comment", "SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3\r\n", kMalformed},
        {"TLS alert", std::string("\x15\x03\x03\x00\x02\x02\x46", 7), kMalformed},
        {"status code that is no number", "HTTP/1.1 abc OK\r\n\r\n", kMalformed},
        {"status code of two digits", "HTTP/1.1 20 OK\r\n\r\n", kMalformed},
        {"status code of four digits", "HTTP/1.1 2000 OK\r\n\r\n", kMalformed},
        {"signed status code", "HTTP/1.1 +200 OK\r\n\r\n", kMalformed},
        {"status code beyond int", "HTTP/1.1 99999999999 OK\r\n\r\n", kMalformed},
        {"version alone", "HTTP/1.1\r\n\r\n", kMalformed},
        {"other protocol name", "HTTX/1.1 200 OK\r\n\r\n", kMalformed},
        {"version without minor digit", "HTTP/1 200 OK\r\n\r\n", kMalformed},
        {"bad status after an interim answer", "HTTP/1.1 100 Continue\r\n\r\nSSH-2.0-x\r\n", kMalformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server({c.answer});
        HttpRequest request = Get(server.Url("/"));
        EXPECT_EQ(ExchangeError(request), c.message);
        // Parses the same bytes without a connection, which shows that the message comes from
        // reading the head and not from the way a socket ended.
        EXPECT_EQ(ErrorOf([&] { HttpResponse response(Memory(c.answer)); }), c.message) << "from an open stream";
    }
}

TEST(HttpResponseTest, HeaderValuesLoseTheBlanksAroundThem) {
    // Spaces and tabs are removed on both sides of a value: "  5 " has to become 5, or the length
    // would be no number and "EXTRA" would become part of the body.
    ScriptedServer server({"HTTP/1.0 200 OK\r\nContent-Length:  5 \r\nX-Tab: \tv\t\r\n\r\nhelloEXTRA"});
    HttpRequest request = Get(server.Url("/"));
    HttpResponse response(request);
    // entries maps a name to the list of its values, so even a single header is compared as a
    // vector.
    EXPECT_EQ(response.responseHeaders.entries["X-Tab"], std::vector<std::string>{"v"});
    EXPECT_EQ(response.ReadAsString(), "hello") << "the length bounds the body";
}

// The blank after the colon is optional; such a head once threw "Malformed response header line".
TEST(HttpResponseTest, HeaderLinesWithoutBlankAfterTheColon) {
    // "X-Time:12:30" is split at the first colon, so the value keeps the second one. The tab in
    // "X-Tab:\tv" is a blank and is dropped like a space.
    ScriptedServer server({"HTTP/1.1 200 OK\r\nContent-Length:5\r\nX-Tab:\tv\r\nX-Time:12:30\r\n\r\nhelloEXTRA"});
    HttpRequest request = Get(server.Url("/"));
    HttpResponse response(request);
    EXPECT_EQ(response.responseHeaders.entries["X-Tab"], std::vector<std::string>{"v"});
    EXPECT_EQ(response.responseHeaders.entries["X-Time"], std::vector<std::string>{"12:30"});
    EXPECT_EQ(response.ReadAsString(), "hello");
}

TEST(HttpResponseTest, ChunkedBodyCutShortThrows) {
    // The one chunk is complete, but the closing chunk of size 0 never comes. Returning "hello"
    // would present a broken transfer as a whole body.
    ScriptedServer server({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"});
    HttpRequest request = Get(server.Url("/"));
    // The constructor stops at the end of the head, so it succeeds here and the error appears when
    // the body is read.
    HttpResponse response(request);
    EXPECT_THROW(response.ReadAsString(), std::runtime_error);
}

// The client reads chunked bodies with the server's decoder: a size that does not match the
// data once gave the data cut at the size, and the rest was skipped as its line end.
TEST(HttpResponseTest, ChunkedBodyThatBreaksItsCodingThrows) {
    // The chunk announces 5 bytes but carries 7: after "hello" the decoder needs CR LF and finds
    // "XX".
    ScriptedServer server({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXX\r\n0\r\n\r\n"});
    HttpRequest request = Get(server.Url("/"));
    HttpResponse response(request);
    EXPECT_EQ(ErrorOf([&] { response.ReadAsString(); }), "Chunk data not followed by a line end");
}

// A bare CR in a response head reads as a blank (RFC 9112 section 2.2): it once was
// dropped, which joined "1\r2" into the length 12.
TEST(HttpResponseTest, BareCRInAResponseHeaderIsABlank) {
    // "1\r2" becomes "1 2", which is no number, so the body runs to the close. A length of 12
    // would show up as an incomplete read, since "to the end" has ten bytes.
    ScriptedServer server({"HTTP/1.1 200 OK\r\nX-A: a\rb\r\nContent-Length: 1\r2\r\n\r\nto the end"});
    HttpRequest request = Get(server.Url("/"));
    HttpResponse response(request);
    EXPECT_EQ(response.responseHeaders.entries["X-A"], std::vector<std::string>{"a b"});
    EXPECT_EQ(response.ReadAsString(), "to the end") << "a length that is no number says nothing";
}

// Interim answers are dropped together with their headers until a final status comes, however many
// arrive in a row.
TEST(HttpResponseTest, InterimAnswersAreSkipped) {
    ScriptedServer server(
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n"
         "HTTP/1.1 103 Early Hints\r\nLink: </style.css>\r\n\r\n"
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
    HttpRequest request = Get(server.Url("/"));
    HttpResponse response(request);
    EXPECT_EQ(response.statusCode, 200);
    // The single entry is Content-Length; Link from the 103 answer would make it two.
    EXPECT_EQ(response.responseHeaders.entries.size(), 1u) << "only the final answer's headers";
    EXPECT_EQ(response.ReadAsString(), "ok");

    // 101 is a 1xx status but no other answer follows it. Skipping it would make the client read
    // the new protocol's bytes as a status line.
    ScriptedServer upgrade({"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\nFRAMES"});
    HttpRequest upgradeRequest = Get(upgrade.Url("/"));
    HttpResponse switched(upgradeRequest);
    EXPECT_EQ(switched.statusCode, 101);
    uint8_t frames[6];
    // The six bytes directly after the blank line must still be in the stream, so reading the head
    // may not take more than the head.
    EXPECT_EQ(switched.GetInternalStream()->ReadBlock(frames, 6), 6u);
    EXPECT_EQ(std::string(frames, frames + 6), "FRAMES");
}

TEST(HttpResponseTest, RelativeRedirectResendsTheRequest) {
    // The two answers go to two connections: the server handles one request on each, so following
    // the redirect takes a new connection.
    ScriptedServer server({"HTTP/1.1 302 Found\r\nLocation: /b?y=2\r\nX-First: 1\r\nContent-Length: 0\r\n\r\n",
                           "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone"});
    HttpRequest request = Get(server.Url("/a?x=1"));
    request.method = "PUT";
    request.body = std::make_shared<TextHttpRequestBody>("data", "text/plain");
    HttpResponse response(request);
    EXPECT_EQ(response.statusCode, 200);
    std::string first;
    EXPECT_FALSE(response.responseHeaders.TryGetFirst("X-First", first)) << "only the final answer's headers";
    EXPECT_EQ(response.ReadAsString(), "done");

    std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // rfind with position 0 can match nowhere but at the start, so a result of 0 means that the
    // request begins with this text.
    EXPECT_EQ(requests[0].rfind("PUT /a?x=1 HTTP/1.1\r\n", 0), 0u);
    // The path and the query both come from Location; nothing of "?x=1" is carried over.
    EXPECT_EQ(requests[1].rfind("PUT /b?y=2 HTTP/1.1\r\n", 0), 0u) << requests[1];
    EXPECT_TRUE(requests[1].ends_with("\r\n\r\ndata"));
}

// "303 See Other" names a result to fetch: repeating a POST there with its body would post
// it twice. The other redirects repeat method and body.
TEST(HttpResponseTest, RedirectStatusDecidesMethodAndBody) {
    struct Case {
        int status;
        const char* method;
        const char* nextMethod;
        bool bodyKept;
    };
    // A 303 turns POST and PUT into GET but leaves HEAD as it is, since GET would fetch a body the
    // caller did not ask for. bodyKept is false for HEAD because that case sends no body in the
    // first place.
    const Case cases[] = {
        {301, "POST", "POST", true}, {302, "POST", "POST", true},  {303, "POST", "GET", false},
        {303, "PUT", "GET", false},  {303, "HEAD", "HEAD", false}, {307, "POST", "POST", true},
        {308, "POST", "POST", true},
    };
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.status) + " after " + c.method;
        ScriptedServer server({"HTTP/1.1 " + std::to_string(c.status) + " Moved\r\nLocation: /next\r\n\r\n",
                               "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone"});
        HttpRequest request = Get(server.Url("/form"));
        request.method = c.method;
        request.requestHeaders.AddValue("X-Keep", std::string("yes"));
        if (std::string(c.method) != "HEAD")
            request.body = std::make_shared<TextHttpRequestBody>("a=1", "application/x-www-form-urlencoded");
        HttpResponse response(request);
        EXPECT_EQ(response.statusCode, 200) << name;

        std::vector<std::string> requests = server.Requests();
        ASSERT_EQ(requests.size(), 2u) << name;
        // A reference into the local copy of the list, which outlives its use below.
        const std::string& next = requests[1];
        EXPECT_EQ(next.rfind(std::string(c.nextMethod) + " /next HTTP/1.1\r\n", 0), 0u) << name << ": " << next;
        EXPECT_NE(next.find("X-Keep: yes\r\n"), std::string::npos) << name;
        if (c.bodyKept) {
            // Compares everything from the first line end on. The request line is left out because
            // its path has changed; the Host header matches because both requests go to the same
            // server.
            EXPECT_EQ(next.substr(next.find("\r\n")), requests[0].substr(requests[0].find("\r\n")))
                << name << ": the same headers and body";
        } else {
            // Ending in the blank line means no body follows, and the next check makes sure that
            // no Content- header still announces or describes one.
            EXPECT_TRUE(next.ends_with("\r\n\r\n")) << name << ": " << next;
            EXPECT_EQ(next.find("Content-"), std::string::npos) << name << ": " << next;
        }
    }
}

// Once a 303 has turned the request into a GET, a later redirect repeats that GET; headers
// the caller set for the body go with it. A target ending in ':' is followed as it is.
TEST(HttpResponseTest, RequestAfterSeeOtherStaysAPlainGet) {
    ScriptedServer server({"HTTP/1.1 303 See Other\r\nLocation: /b\r\n\r\n",
                           "HTTP/1.1 307 Temporary Redirect\r\nLocation: /a:\r\n\r\n",
                           "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone"});
    HttpRequest request = Get(server.Url("/a"));
    request.method = "POST";
    // Set on the request by the caller and not derived from the body. They still have to go,
    // because they describe a body that the GET no longer has.
    request.requestHeaders.AddValue("Content-Type", std::string("application/json"));
    request.requestHeaders.AddValue("Content-Encoding", std::string("gzip"));
    request.body = std::make_shared<StreamHttpRequestBody>(Memory("{\"a\":1}"), "application/json");
    HttpResponse response(request);
    EXPECT_EQ(response.ReadAsString(), "done");

    std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_TRUE(requests[0].ends_with("{\"a\":1}"));
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n";
    // The whole request is compared, so a leftover Content-Type, Content-Encoding or
    // Content-Length would fail here. The 307 that follows keeps the GET and does not go back to
    // the caller's POST.
    EXPECT_EQ(requests[1], "GET /b HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
    EXPECT_EQ(requests[2], "GET /a: HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
    EXPECT_EQ(request.method, "POST") << "the request is not changed";
}

TEST(HttpResponseTest, RedirectNotFollowedWhenTurnedOff) {
    ScriptedServer server({"HTTP/1.1 301 Moved\r\nLocation: /elsewhere\r\nContent-Length: 5\r\n\r\nmoved"});
    HttpRequest request = Get(server.Url("/"));
    // With redirects off, the 301 itself is the result: its body stays readable and no second
    // request is sent.
    request.followRedirects = false;
    HttpResponse response(request);
    EXPECT_EQ(response.statusCode, 301);
    EXPECT_EQ(response.ReadAsString(), "moved");
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(HttpResponseTest, AbsoluteRedirectToAnotherOriginDropsCredentials) {
    // Created before the first server because its URL, with a port known only once it runs, is
    // part of the first server's answer. Both servers are on one host, so the port alone makes
    // this another origin.
    ScriptedServer target({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi"});
    ScriptedServer first(
        {"HTTP/1.1 307 Temporary Redirect\r\nLocation: " + target.Url("/t") + "\r\nContent-Length: 0\r\n\r\n"});
    HttpRequest request = Get(first.Url("/"));
    request.requestHeaders.AddValue("Authorization", std::string("Bearer secret"));
    request.requestHeaders.AddValue("Cookie", std::string("session=1"));
    request.requestHeaders.AddValue("X-Keep", std::string("yes"));
    HttpResponse response(request);
    EXPECT_EQ(response.ReadAsString(), "hi");
    ASSERT_EQ(target.Requests().size(), 1u);
    std::string forwarded = target.Requests()[0];
    EXPECT_EQ(forwarded.rfind("GET /t HTTP/1.1\r\n", 0), 0u);
    // Searches for the values rather than the header names, so a credential forwarded under
    // another name would be found too.
    EXPECT_EQ(forwarded.find("secret"), std::string::npos) << forwarded;
    EXPECT_EQ(forwarded.find("session"), std::string::npos) << forwarded;
    // Other headers are still forwarded; it is the credentials that are tied to the origin.
    EXPECT_NE(forwarded.find("X-Keep: yes"), std::string::npos);

    // The counterpart: a relative Location stays on the same origin, where Authorization must be
    // sent again or the redirected request would lose its login.
    ScriptedServer sameOrigin(
        {"HTTP/1.1 302 Found\r\nLocation: /next\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
    HttpRequest again = Get(sameOrigin.Url("/"));
    again.requestHeaders.AddValue("Authorization", std::string("Bearer secret"));
    HttpResponse kept(again);
    ASSERT_EQ(sameOrigin.Requests().size(), 2u);
    EXPECT_NE(sameOrigin.Requests()[1].find("Authorization: Bearer secret"), std::string::npos);
}

TEST(HttpResponseTest, RedirectsStopAfterTwenty) {
    // One answer is enough, since the server repeats its last one on each later connection and so
    // redirects forever.
    ScriptedServer server({"HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 4\r\n\r\nloop"});
    HttpRequest request = Get(server.Url("/"));
    HttpResponse response(request);
    EXPECT_EQ(server.Requests().size(), 21u) << "the first request and twenty redirects";
    // When the limit is reached, the last redirect is returned as an ordinary answer with a
    // readable body, and nothing is thrown.
    EXPECT_EQ(response.statusCode, 302);
    ASSERT_NE(response.handle, nullptr);
    EXPECT_EQ(response.ReadAsString(), "loop");
}

// A server that sends `prefix` and then `filler` until the client goes away.
class EndlessServer {
public:
    EndlessServer(std::string prefix, std::string filler)
        : prefix(std::move(prefix)), filler(std::move(filler)), server([this](ServerConnection& connection, int) {
              connection.ReadHead();
              // The plain name prefix would mean the constructor's parameter, which the lambda
              // does not capture and which has been moved from; this-> reaches the member. A
              // failed write means the client has gone and ends the script.
              if (!connection.Write(this->prefix)) return;
              while (connection.Write(this->filler)) {
              }
          }) {}
    std::string Url() const { return server.Url("/"); }

private:
    std::string prefix;
    std::string filler;
    // Declared after the two strings because its handler uses them for as long as a connection is
    // being served.
    LocalServer server;
};

// A body that never ends once grew the text until memory ran out.
TEST(HttpResponseTest, StringBodiesStopAtTheirBound) {
    // 1 MiB, the size of 64 fillers of 16 KiB, or of the data in 256 chunks of 4096 bytes.
    constexpr uint64_t kBound = 1 << 20;
    const std::string kTooLarge = "Response body too large";
    struct Case {
        const char* name;
        std::string prefix;
        std::string filler;
    };
    // The chunk size of sixteen f digits is the largest 64-bit value, so adding it to a byte count
    // would wrap around and slip under the bound. In the last case "1000" is hexadecimal and
    // matches the 0x1000 bytes that follow.
    const Case cases[] = {
        {"no length, never ends", "HTTP/1.0 200 OK\r\n\r\n", std::string(16 * 1024, 'n')},
        {"largest chunk size, never ends", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n",
         std::string(16 * 1024, 'c')},
        {"chunks that never end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
         "1000\r\n" + std::string(0x1000, 'k') + "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EndlessServer server(c.prefix, c.filler);
        HttpRequest request = Get(server.Url());
        request.maxStringBodyLength = kBound;
        // Declared after the server and therefore destroyed before it, so the client lets go first
        // and the server's endless write loop can fail and finish.
        HttpResponse response(request);
        EXPECT_EQ(ErrorOf([&] { response.ReadAsString(); }), kTooLarge);
    }
}

TEST(HttpResponseTest, BodyBoundCountsEveryByte) {
    // Small enough to put a body exactly at the bound and another one byte past it, for each kind
    // of framing.
    constexpr uint64_t kBound = 100;
    const std::string kTooLarge = "Response body too large";
    struct Case {
        const char* name;
        std::string answer;
        std::string outcome;  // the body, or the message of what the read threw
    };
    // Chunk sizes are hexadecimal: 32 is 50 bytes, so two of them give 100 and still pass, while
    // 32 and 33 give 50 + 51 = 101 and fail. The case with length 101 sends no body at all, so
    // trying to read it would give an incomplete read instead of the expected message.
    const Case cases[] = {
        {"length at the bound", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'a'),
         std::string(100, 'a')},
        {"length past the bound fails before reading", "HTTP/1.1 200 OK\r\nContent-Length: 101\r\n\r\n", kTooLarge},
        {"up to the close, at the bound", "HTTP/1.0 200 OK\r\n\r\n" + std::string(100, 'b'), std::string(100, 'b')},
        {"up to the close, one past", "HTTP/1.0 200 OK\r\n\r\n" + std::string(101, 'b'), kTooLarge},
        {"chunks at the bound",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n32\r\n" + std::string(50, 'c') + "\r\n32\r\n" +
             std::string(50, 'c') + "\r\n0\r\n\r\n",
         std::string(100, 'c')},
        {"chunks one past",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n32\r\n" + std::string(50, 'c') + "\r\n33\r\n" +
             std::string(51, 'c') + "\r\n0\r\n\r\n",
         kTooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Parses the answer anew for each reader, because reading the body uses it up.
        auto read = [&](const std::function<std::string(HttpResponse&)>& reader) {
            HttpResponse response(Memory(c.answer));
            response.maxStringBodyLength = kBound;
            try {
                return reader(response);
            } catch (const std::runtime_error& error) {
                // Without the explicit std::string the two returns would have different types, and
                // the lambda's return type could not be deduced.
                return std::string(error.what());
            }
        };
        EXPECT_EQ(read([](HttpResponse& r) { return r.ReadAsString(); }), c.outcome) << "ReadAsString";
        // Here the bound is the argument of ReadAsStream, and exceeding it gives the same message
        // through a reader that works on the stream.
        EXPECT_EQ(read([&](HttpResponse& r) {
                      TextStreams::StreamReader reader(r.ReadAsStream(kBound));
                      return reader.ReadToEnd();
                  }),
                  c.outcome)
            << "ReadAsStream with a bound";
    }
    HttpResponse unbounded(Memory("HTTP/1.0 200 OK\r\n\r\n" + std::string(101, 'u')));
    // Set although the copy ignores it: 101 bytes pass a bound of 100, because the bound is for
    // bodies collected in a string.
    unbounded.maxStringBodyLength = kBound;
    auto sink = std::make_shared<MemoryStream>(/*writable=*/true);
    unbounded.CopyToStream(sink);
    EXPECT_EQ(sink->GetBuffer().size(), 101u) << "a copy to a stream is not bounded";
}

// An unsupported scheme or an unparsable URL gives a response without a connection and with an
// empty body. That differs from a failed connection, which throws.
TEST(HttpResponseTest, UnusableUrlsEndQuietly) {
    for (const char* url : {"ftp://127.0.0.1/file", "not a url"}) {
        HttpRequest request = Get(url);
        HttpResponse response(request);
        EXPECT_EQ(response.handle, nullptr) << url;
        EXPECT_EQ(response.ReadAsString(), "") << url;
    }
}

// A refused connection once threw "Failed to write!" from the first write of the head.
TEST(HttpResponseTest, FailedConnectionSaysWhereAndWhy) {
    uint16_t closedPort;
    {
        // Port 0 lets the system choose a free port. The probe stops listening at the end of the
        // block, which leaves a port number that refuses connections.
        Streams::TcpServer probe(static_cast<uint16_t>(0), 1);
        closedPort = probe.GetPort();
    }
    const std::string address = "127.0.0.1:" + std::to_string(closedPort);
    HttpRequest request = Get("http://" + address + "/");
    EXPECT_EQ(ExchangeError(request), "Could not connect to " + address + ": Connection refused");
    Uri uri;
    ASSERT_TRUE(Uri::TryParse("https://" + address + "/", uri));
    // Connects directly and for https: the connection is refused before any TLS handshake, so the
    // message is the same as for plain http.
    EXPECT_EQ(ErrorOf([&] { HttpRequest::EstablishConnection(uri, /*ignoreSSLErrors=*/false, "", std::nullopt); }),
              "Could not connect to " + address + ": Connection refused");

    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/velmor-http-XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    HttpRequest local = Get("http://service/");
    // The directory is new and empty, so the socket file cannot exist. The message names this path
    // and not the host of the URL, which plays no part in the connection.
    local.unixSocket = dir + "/none.sock";
    EXPECT_EQ(ExchangeError(local), "Could not connect to " + local.unixSocket + ": No such file or directory");
    std::filesystem::remove_all(dir);
}

// Time-outs of the exchange: short enough for a quick test, far below the server's own
// limit below, so only a time-out that never fires lets the server end the wait.
constexpr auto kTestTimeout = 200ms;
// Twenty-five times the client's time-out, so even a slow machine tells a client that gave up from
// a server that did.
constexpr auto kServerPatience = 5s;
const std::string kTimedOut = "Connection timed out";

// Holds a stalling server back until the test is done with it, or for its patience at most.
class Gate {
public:
    // True when opened before `limit` passed.
    bool WaitAtMost(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        // The predicate makes the wait return at once when the gate is already open, and keeps a
        // spurious wake-up from counting as an opening. The result is the state of open when the
        // wait ends.
        return changed.wait_for(lock, limit, [this] { return open; });
    }
    void Open() {
        std::lock_guard lock(mutex);
        // Never set back to false, so each later wait returns immediately too. It changes under
        // the mutex, or a waiter that has just checked it could miss the notification.
        open = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
};

// A LocalServer whose script may stall on the gate; the gate opens before the server stops.
class StallingServer {
public:
    using Script = std::function<void(ServerConnection&, Gate&)>;
    StallingServer(Script script, Transport transport)
        : script(std::move(script)),
          server([this](ServerConnection& connection, int) { this->script(connection, gate); }, transport) {}
    // A destructor's body runs before the members are destroyed, so a script waiting at the gate
    // is released while the gate, the script and the server all still exist.
    ~StallingServer() { gate.Open(); }
    std::string Url(const std::string& scheme) const { return server.Url("/", scheme); }

private:
    Gate gate;
    Script script;
    // Declared last for the same reason as in the other servers: its handler uses the gate and the
    // script.
    LocalServer server;
};

// Writes `text` one byte per `interval`, giving up when the gate opens.
void Drip(ServerConnection& connection, Gate& gate, const std::string& text, std::chrono::milliseconds interval) {
    for (char byte : text) {
        // Waits before each byte, the first included, so an interval longer than the client's
        // time-out lets the client give up before anything arrives. A failed write means that it
        // has done so.
        if (gate.WaitAtMost(interval) || !connection.Write(std::string(1, byte))) return;
    }
}

// What the client makes of one server script: the body, or the message of what it threw.
std::string Outcome(const std::string& url, std::chrono::milliseconds idleTimeout) {
    HttpRequest request = Get(url);
    // Set for plain http as well, where no certificate is checked, so one helper serves both
    // transports.
    request.trustedRootCertBundle = TestCertificates::Get().caCertificate;
    request.idleTimeout = idleTimeout;
    try {
        HttpResponse response(request);
        // The prefix keeps a body apart from an error message, so neither can be taken for the
        // other in the comparison.
        return "body " + response.ReadAsString();
    } catch (const std::exception& error) {
        return error.what();
    }
}

// Each server reads the request, then sends its answer (all at once, or a byte per interval)
// and goes silent while the client is connected.
TEST(HttpResponseTest, StalledServersTimeOut) {
    // Announces six bytes, so an answer that ends in "abc" leaves three outstanding and the client
    // waiting.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n";
    struct Case {
        const char* name;
        Transport transport;
        const char* scheme;
        std::string answer;
        std::chrono::milliseconds dripInterval;
        std::string expected;
        // Has a default so that a case can leave it out; one case overrides it.
        std::chrono::milliseconds idleTimeout = kTestTimeout;
    };
    // The case that drips faster sends 38 bytes of head and 6 of body: 44 bytes at 50 ms each take
    // 2.2 s against a time-out of 1 s. It passes only if the time-out restarts with each byte
    // received instead of covering the whole exchange.
    const Case cases[] = {
        {"accepts and never answers", Transport::Plain, "http", "", 0ms, kTimedOut},
        {"stops within the head", Transport::Plain, "http", "HTTP/1.1 200 OK\r\nContent-", 0ms, kTimedOut},
        {"stops within a body of known length", Transport::Plain, "http", head + "abc", 0ms, kTimedOut},
        // Its end is the connection's end, so a stall must not pass for a short page.
        {"stops within a body that runs to the end", Transport::Plain, "http", "HTTP/1.0 200 OK\r\n\r\nabc", 0ms,
         kTimedOut},
        {"drips slower than the time-out", Transport::Plain, "http", head + "abcdef", 600ms, kTimedOut},
        // The whole answer takes twice the time-out, and each gap stays nearly a second below
        // it, however loaded the machine.
        {"drips faster than the time-out", Transport::Plain, "http", head + "abcdef", 50ms, "body abcdef", 1s},
        {"never answers over TLS", Transport::Tls, "https", "", 0ms, kTimedOut},
        {"stops within a TLS body", Transport::Tls, "https", head + "abc", 0ms, kTimedOut},
        // A plain server takes the client's TLS hello and never answers it.
        {"never answers the TLS handshake", Transport::Plain, "https", "", 0ms, kTimedOut},
    };
    for (const Case& c : cases) {
        StallingServer server(
            [&c](ServerConnection& connection, Gate& gate) {
                connection.ReadHead();
                if (c.dripInterval != 0ms) return Drip(connection, gate, c.answer, c.dripInterval);
                connection.Write(c.answer);
                // Keeps the connection open in silence. Returning at once would end it, and the
                // client would see a close instead of a stall.
                gate.WaitAtMost(kServerPatience);
            },
            c.transport);
        EXPECT_EQ(Outcome(server.Url(c.scheme), c.idleTimeout), c.expected) << c.name;
    }
}

TEST(HttpResponseTest, ServerThatReadsNothingTimesOutTheRequestBody) {
    // Does not even read the head, so the client's data piles up until its writes block.
    StallingServer server([](ServerConnection&, Gate& gate) { gate.WaitAtMost(kServerPatience); }, Transport::Plain);
    HttpRequest request = Get(server.Url("http"));
    request.method = "POST";
    // More than the socket buffers of both ends hold.
    request.body = std::make_shared<TextHttpRequestBody>(std::string(64 << 20, 'x'), "text/plain");
    // The idle time-out has to cover writing as well as reading: here the client is stuck before
    // it ever waits for an answer.
    request.idleTimeout = kTestTimeout;
    try {
        HttpResponse response(request);
        ADD_FAILURE() << "the body went out to a server that reads nothing";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), kTimedOut);
    }
}

TEST(HttpResponseTest, ConnectToASilentHostTimesOut) {
    Velmor::Testing::SilentListener silent;
    ASSERT_TRUE(silent.Full());
    HttpRequest request = Get("http://127.0.0.1:" + std::to_string(silent.Port()) + "/");
    // Connecting has a time-out of its own. The idle time-out is left at its default here, so it
    // is this one that must end the attempt.
    request.connectTimeout = kTestTimeout;
    std::string message;
    // Puts a limit of 10 s, fifty times the time-out, on an attempt that should end after 200 ms.
    // If nothing is thrown, message stays empty and the comparison below fails.
    ASSERT_TRUE(Velmor::Testing::FinishesWithin(
        10s,
        [&] {
            try {
                HttpResponse response(request);
            } catch (const std::runtime_error& error) {
                message = error.what();
            }
        },
        [] {}));
    EXPECT_EQ(message, kTimedOut);
}

TEST(HttpResponseTest, FromAnOpenStream) {
    auto stream = Memory("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody");
    HttpResponse response(stream);
    EXPECT_EQ(response.statusCode, 200);
    // The response works on the very stream it was given, not on a copy or a wrapper.
    EXPECT_EQ(response.GetInternalStream(), stream);
    auto sink = std::make_shared<MemoryStream>(/*writable=*/true);
    response.CopyToStream(sink);
    EXPECT_EQ(Text(sink->GetBuffer()), "body");

    // A head that breaks its form throws from the constructor, so no response object comes into
    // being.
    EXPECT_THROW(HttpResponse(Memory("HTTP/1.1 200 OK\r\nbroken\r\n\r\n")), std::runtime_error);
}

// Counts the reads that reach the stream under the body.
class CountingStream : public Stream {
public:
    explicit CountingStream(std::shared_ptr<Stream> inner) : inner(std::move(inner)) {}
    uint64_t Read(uint8_t* buffer, uint64_t length) override {
        // Counts calls and not bytes, which is what tells buffered reading from reading byte by
        // byte.
        ++reads;
        return inner->Read(buffer, length);
    }
    bool CanRead() override { return true; }
    int reads = 0;

private:
    std::shared_ptr<Stream> inner;
};

TEST(HttpResponseTest, CharacterReadsOfTheBodyAreBuffered) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
    auto counting = std::make_shared<CountingStream>(Memory(head + std::string(100000, 'c')));
    HttpResponse response(counting);
    // The head has 43 bytes and takes 43 reads. Reading ahead would take bytes of the body from
    // the stream, with no way to put them back.
    EXPECT_EQ(counting->reads, static_cast<int>(head.size())) << "the head is read one byte at a time";

    TextStreams::StreamReader reader(response.ReadAsStream());
    int characters = 0;
    while (reader.ReadChar() == 'c') ++characters;
    EXPECT_EQ(characters, 100000);
    // Fewer than ten reads for 100000 characters means that more than 10000 bytes come with each
    // on average, although the caller asks for one character at a time.
    EXPECT_LT(counting->reads - static_cast<int>(head.size()), 10);
}

TEST(HttpResponseTest, HttpsWithTheTestAuthority) {
    ScriptedServer server({"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecret"}, Transport::Tls);
    HttpRequest request = Get(server.Url("/s", "https"));
    // The test authority's certificate is the trust root for this request; the next two requests
    // go without it.
    request.trustedRootCertBundle = TestCertificates::Get().caCertificate;
    HttpResponse response(request);
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.ReadAsString(), "secret");
    EXPECT_EQ(server.Requests()[0],
              "GET /s HTTP/1.1\r\nHost: localhost:" + std::to_string(server.Port()) + "\r\nConnection: close\r\n\r\n");

    HttpRequest builtIn = Get(server.Url("/s", "https"));
    try {
        HttpResponse refused(builtIn);
        ADD_FAILURE() << "the test server must not verify against the built-in roots";
    } catch (const std::runtime_error& error) {
        // Compares just the start of the message, because the rest carries the detail reported by
        // the TLS library.
        EXPECT_EQ(std::string(error.what()).rfind("mbedtls_ssl_handshake failed: ", 0), 0u) << error.what();
    }

    HttpRequest unchecked = Get(server.Url("/s", "https"));
    // The same server and no trust root, yet the exchange succeeds: the setting lets through the
    // certificate that was refused just above.
    unchecked.ignoreSSLErrors = true;
    HttpResponse accepted(unchecked);
    EXPECT_EQ(accepted.ReadAsString(), "secret");
}

TEST(HttpResponseTest, HttpsWithClientCertificate) {
    ScriptedServer server({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}, Transport::TlsWithClientCertificate);
    HttpRequest request = Get(server.Url("/", "https"));
    request.trustedRootCertBundle = TestCertificates::Get().caCertificate;
    // The two settings point in opposite directions: the root bundle judges the server's
    // certificate, while this one, with its key, is what the client presents to the server.
    request.certificate = Crypto::CertificateKeyStore{
        TestCertificates::Get().clientCertificate, TestCertificates::Get().clientKey, {}, ""};
    HttpResponse response(request);
    EXPECT_EQ(response.ReadAsString(), "ok");
}

TEST(HttpResponseTest, OverALocalSocket) {
    char pattern[] = "/tmp/velmor-http-XXXXXX";
    std::string dir = ::mkdtemp(pattern);
    std::string path = dir + "/http.sock";
    // Listens before the client starts, so the client can connect even if the thread has not yet
    // reached GetStream.
    Streams::TcpServer listener(path, 1);
    ASSERT_TRUE(listener.IsValid());
    // Written by the server thread and read after join(), which orders the two accesses, so no
    // lock is needed.
    std::string received;
    std::thread server([&] {
        std::string ip;
        uint16_t port;
        auto stream = listener.GetStream(ip, port);
        Velmor::Testing::PlainConnection connection(stream);
        received = connection.ReadHead();
        connection.Write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nlocal");
    });
    HttpRequest request = Get("http://service/info");
    // The socket path decides where to connect. The URL still supplies the path and the Host
    // header, so "service" is never looked up as a name.
    request.unixSocket = path;
    HttpResponse response(request);
    EXPECT_EQ(response.ReadAsString(), "local");
    server.join();
    EXPECT_EQ(received, "GET /info HTTP/1.1\r\nHost: service\r\nConnection: close\r\n\r\n");
    std::filesystem::remove_all(dir);
}

}  // namespace
