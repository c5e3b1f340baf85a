#include "framework/http/HttpServer.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <sys/socket.h>

#include "framework/core/BufferedStream.hpp"
#include "framework/core/ConsoleWriter.hpp"
#include "framework/core/HttpUtils.hpp"
#include "framework/http/HttpStream.hpp"
#include "framework/http/internal/ConnectionPool.hpp"
#include "framework/http/internal/HttpLines.hpp"
#include "framework/http/internal/RequestFraming.hpp"
#include "framework/http/internal/ServerConnection.hpp"
#include "framework/http/internal/ServerListener.hpp"
#include "framework/http/internal/UrlEncodedForm.hpp"
#include "framework/runtime/VF_Init.hpp"

namespace Velmor::Framework::Http {

namespace {

using Streams::Stream;
using internal::HeadLine;
using internal::ReadHeadLine;
using internal::ServerConnection;
using Clock = ServerConnection::Clock;

// As many connections as the system lets wait for accept: with a short queue, a burst of
// connects waits out SYN retries of a second each.
constexpr int kBacklog = SOMAXCONN;
constexpr uint64_t kReadBufferSize = 1024;
constexpr char kEscape = '\x1B';
// Threads that wait in accept at once; the others that have nothing to do wait for work.
constexpr size_t kAcceptingThreads = 16;

void SendPlainBadRequest(ServerContext& ctx, const std::string& text) {
    ctx.statusCode = static_cast<int>(StatusCode::BadRequest);
    ctx.WithMimeType("text/plain").SendText(text);
}

void SendTooLarge(ServerContext& ctx, StatusCode code) { ctx.WithStatusCode(code).SendErrorPage(/*showPath=*/false); }

// The 400 page with the path, for a request whose head or body breaks HTTP's syntax in a way
// that a peer in front of this server could read otherwise, so that the two would disagree
// on where this request ends and the next begins.
void SendBadRequestPage(ServerContext& ctx) {
    ctx.WithStatusCode(StatusCode::BadRequest).SendErrorPage(/*showPath=*/true);
}

// The client's fault, not the server's: 400 unless the head is out. Never throws, as the
// connection may have failed as well.
void RefuseMalformedBody(ServerContext& ctx) {
    try {
        SendBadRequestPage(ctx);
    } catch (...) {
        // No one is left to answer.
    }
}

// What the request head may still take.
struct HeadLeft {
    size_t bytes = internal::kMaxRequestHead;
    // The request line counts as one line on top of the header lines.
    size_t lines = internal::kMaxRequestHeaderLines + 1;
};

// The next line of the request head; TooLong also for a line past the last one allowed.
HeadLine ReadRequestHeadLine(Stream& stream, std::string& line, HeadLeft& left) {
    HeadLine kind = ReadHeadLine(stream, line, left.bytes, internal::kMaxRequestHeadLine);
    if (kind != HeadLine::Text) return kind;
    if (left.lines == 0) return HeadLine::TooLong;
    --left.lines;
    return kind;
}

// Echoes the request head back as "message/http".
void AnswerTrace(Stream& stream, const ServerConnection& connection, ServerContext& ctx, const std::string& requestLine,
                 HeadLeft& left) {
    std::string echo = requestLine + "\r\n";
    std::string line;
    for (;;) {
        HeadLine kind = ReadRequestHeadLine(stream, line, left);
        if (connection.TimedOut()) return;
        if (kind == HeadLine::TooLong) return SendTooLarge(ctx, StatusCode::RequestHeaderFieldsTooLarge);
        if (kind == HeadLine::BareCR) return ctx.SendBadRequest();
        if (kind == HeadLine::End) break;
        echo += line + "\r\n";
    }
    ctx.WithMimeType("message/http").SendText(echo);
}

// The path and the query parameters of a request target.
void SetTarget(ServerContext& ctx, const std::string& target) {
    size_t question = target.find('?');
    ctx.originalPath = target.substr(0, question);
    ctx.path = ctx.originalPath;
    if (question != std::string::npos && question + 1 < target.size()) {
        HttpUtils::QueryParamsDecode(ctx.queryParams, std::string_view(target).substr(question + 1));
    }
}

// An interim answer only makes sense when a body is to come and the client speaks HTTP/1.1.
bool ExpectsContinue(const ServerContext& ctx, const internal::RequestFraming& framing) {
    return ctx.version == "HTTP/1.1" && framing.HasBody() && ctx.requestHeaders.AnyEqualsCSV("Expect", "100-continue");
}

// The request line into `ctx`: method, path, query and version. False when the request ends
// here: nothing came, the head ran out of time, or it was answered (a refusal, or TRACE's
// echo of the head).
bool ReadRequestLine(Stream& stream, const ServerConnection& connection, ServerContext& ctx, HeadLeft& left) {
    std::string requestLine;
    HeadLine kind = ReadRequestHeadLine(stream, requestLine, left);
    if (connection.TimedOut() || kind == HeadLine::End) return false;
    if (kind == HeadLine::TooLong) {
        SendTooLarge(ctx, StatusCode::URITooLong);
        return false;
    }
    if (kind == HeadLine::BareCR) {
        ctx.SendBadRequest();
        return false;
    }

    std::vector<std::string> pieces = HttpUtils::SplitString(requestLine, " ", 3);
    if (pieces.size() != 3) {
        SendPlainBadRequest(ctx, "First line is not 3 elements");
        return false;
    }
    if (pieces[0] == "TRACE") {
        AnswerTrace(stream, connection, ctx, requestLine, left);
        return false;
    }
    ctx.method = pieces[0];
    SetTarget(ctx, pieces[1]);
    ctx.version = pieces[2];
    return true;
}

// The header lines into `requestHeaders`. False when the request ends here: the head ran out
// of time, or it was refused and answered.
bool ReadHeaders(Stream& stream, const ServerConnection& connection, ServerContext& ctx, HeadLeft& left) {
    std::string line;
    for (;;) {
        HeadLine kind = ReadRequestHeadLine(stream, line, left);
        if (connection.TimedOut()) return false;
        if (kind == HeadLine::End) return true;
        if (kind == HeadLine::TooLong) {
            SendTooLarge(ctx, StatusCode::RequestHeaderFieldsTooLarge);
            return false;
        }
        if (kind == HeadLine::BareCR) {
            SendBadRequestPage(ctx);
            return false;
        }
        std::string name;
        std::string value;
        if (!internal::SplitHeaderLine(line, name, value)) {
            SendPlainBadRequest(ctx, "Header line is not 2 elements");
            return false;
        }
        // A blank before the colon, a folded line (one that starts with a blank) and a NUL
        // are each read as something else by some peer (RFC 9112 section 5).
        if (!internal::IsFieldName(name) || internal::BreaksHeadLine(value)) {
            SendBadRequestPage(ctx);
            return false;
        }
        ctx.requestHeaders.AddValue(std::move(name), std::move(value));
    }
}

// Where the body ends, told to the connection with the end of the head. Nothing when the
// framing is refused (and answered).
std::optional<internal::RequestFraming> FrameBody(ServerConnection& connection, ServerContext& ctx,
                                                  const HeadLeft& left) {
    // Framing that a proxy in front could read otherwise would let one request hide another.
    internal::RequestFraming framing = internal::RequestFraming::Of(ctx.requestHeaders, ctx.version);
    if (framing.kind == internal::RequestFraming::Kind::Invalid) {
        SendBadRequestPage(ctx);
        return std::nullopt;
    }
    int64_t headBytes = static_cast<int64_t>(internal::kMaxRequestHead - left.bytes);
    int64_t requestBytes = -1;
    if (framing.kind == internal::RequestFraming::Kind::Empty) requestBytes = headBytes;
    if (framing.kind == internal::RequestFraming::Kind::Length) requestBytes = headBytes + framing.length;
    connection.EndHead(ExpectsContinue(ctx, framing), requestBytes);
    return framing;
}

// Hands the request to the handler; one it leaves unanswered gets the page of its status, a
// 404 when the status is still 200.
void Dispatch(ServerContext& ctx, IHttpServer* http) {
    if (http && http->Handle(ctx)) return;
    if (ctx.statusCode == static_cast<int>(StatusCode::OK)) {
        if (ctx.sent) return;
        ctx.statusCode = static_cast<int>(StatusCode::NotFound);
    }
    ctx.SendErrorPage(/*showPath=*/true);
}

// Everything Process does that may throw. Returns once the response is written, or at
// once for a connection that sends no request or not its whole head in time.
void ServeRequest(Stream& stream, ServerConnection& connection, ServerContext& ctx, IHttpServer* http) {
    HeadLeft left;
    if (!ReadRequestLine(stream, connection, ctx, left)) return;
    if (!ReadHeaders(stream, connection, ctx, left)) return;
    std::optional<internal::RequestFraming> framing = FrameBody(connection, ctx, left);
    if (!framing || !internal::ReadUrlEncodedForm(stream, ctx, *framing)) return;
    Dispatch(ctx, http);
}

// The error page for what escaped the request's handling.
void AnswerFailure(ServerContext& ctx, const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const MalformedChunkedBody&) {
        RefuseMalformedBody(ctx);
    } catch (const std::exception& exception) {
        ctx.SendException(exception);
    } catch (const std::string& text) {
        ctx.SendException(std::runtime_error(text));
    } catch (const char* text) {
        ctx.SendException(std::runtime_error(text ? text : ""));
    } catch (...) {
        ctx.SendException(std::runtime_error("An unknown error occurred"));
    }
}

void PrintInterfaces(uint16_t port) {
    auto out = TextStreams::StdOut();
    out.WriteLine(std::string(1, kEscape) + "[34mInterfaces:");
    for (const auto& [adapter, address] : Streams::NetworkStream::GetIPs(/*allFamilies=*/false)) {
        out.WriteLine(std::string(1, kEscape) + "[32m" + adapter + ": " + kEscape + "[35mhttp://" + address + ":" +
                      std::to_string(port) + "/");
    }
}

void PrintReady(bool bound) {
    auto out = TextStreams::StdOut();
    if (!bound) out.WriteLine(std::string(1, kEscape) + "[31mError, we failed to bind or something" + kEscape + "[39m");
    out.WriteLine(std::string(1, kEscape) + "[31mAlmost Ready to Listen" + kEscape + "[39m");
}

}  // namespace

IHttpServer::~IHttpServer() = default;

HttpServer::HttpServer(uint16_t port, std::shared_ptr<IHttpServer> http, bool print, bool last)
    : HttpServer(std::make_shared<Streams::TcpServer>(port, kBacklog), std::move(http), print, last) {}

HttpServer::HttpServer(std::shared_ptr<Streams::TcpServer> server, std::shared_ptr<IHttpServer> http, bool print,
                       bool last)
    : server(std::move(server)), http(std::move(http)), printInterfaces(print), printReady(print), last(last) {}

HttpServer::HttpServer(std::string socketPath, std::shared_ptr<IHttpServer> http, bool last)
    : server(std::make_shared<Streams::TcpServer>(std::move(socketPath), kBacklog)),
      http(std::move(http)),
      printInterfaces(false),
      printReady(true),
      last(last) {}

HttpServer::~HttpServer() {
    if (thrd) {
        pool->Stop();
        // Accepts blocked in the pool's threads return, and no thread accepts again: the
        // handle can close without another thread still about to accept on its number.
        server->StopAccepting();
        pool->AwaitAcceptsEnded();
        thrd->Join();
        delete thrd;
        thrd = nullptr;
        listener->Stop();
    }
    if (server) server->Close();
    http.reset();
    server.reset();
}

uint16_t HttpServer::GetPort() { return server ? server->GetPort() : 0; }

void HttpServer::StartAccepting() {
    std::fflush(stdout);
    if (!http || !server) return;
    uint16_t listenPort = server->GetPort();
    // A server that cannot listen must not pass for one that serves.
    if (!server->IsValid()) {
        if (printInterfaces) PrintInterfaces(listenPort);
        if (printReady) PrintReady(/*bound=*/false);
        const std::string& failure = server->Failure();
        throw std::runtime_error(failure.empty() ? std::string("Cannot listen: the listening socket is not open")
                                                 : "Cannot listen on " + failure);
    }
    listener = std::make_shared<internal::ServerListener>(server, http, listenPort, timeouts, last);
    pool = std::make_shared<internal::ConnectionPool>(
        std::max<size_t>(servingCap, 1), kAcceptingThreads,
        [listener = listener](bool servesItself) { return listener->Accept(servesItself); });
    listener->Start(pool);
    thrd = new Threading::Thread([pool = pool] { pool->RunListener(); });
    if (printInterfaces) PrintInterfaces(listenPort);
    if (printReady) PrintReady(server->IsValid());
}

void HttpServer::Process(std::shared_ptr<Streams::Stream> connection, std::shared_ptr<IHttpServer> http, std::string ip,
                         uint16_t port, uint16_t serverPort, bool encrypted, bool /*last*/) {
    // The listener hands over connections it has guarded already, with its own time-outs.
    auto guarded = std::dynamic_pointer_cast<ServerConnection>(connection);
    // Only the listener, which closes its connections itself, lets a request keep one.
    bool mayHandOver = guarded != nullptr;
    if (!guarded) guarded = ServerConnection::Guard(connection, ConnectionTimeouts{}, Clock::now());
    auto buffered = std::make_shared<Streams::BufferedStream>(guarded, kReadBufferSize);
    ServerContext ctx(buffered, /*debug=*/false);
    if (mayHandOver) ctx.handOverConnection = [served = guarded.get()] { served->HandOver(); };
    // One request per connection: a client told so does not send another on it, and does
    // not take the close for a failure.
    ctx.responseHeaders.SetValue("Connection", std::string("close"));
    ctx.connection = guarded->Inner();
    ctx.ip = std::move(ip);
    ctx.port = port;
    ctx.serverPort = serverPort;
    ctx.encrypted = encrypted;
    try {
        ServeRequest(*buffered, *guarded, ctx, http.get());
    } catch (...) {
        // A client dropped for its time-outs gets no answer.
        if (!guarded->TimedOut()) AnswerFailure(ctx, std::current_exception());
    }
}

}  // namespace Velmor::Framework::Http
