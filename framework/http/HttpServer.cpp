#include "framework/http/HttpServer.hpp"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/core/BufferedStream.hpp"
#include "framework/core/ConsoleWriter.hpp"
#include "framework/core/HttpUtils.hpp"
#include "framework/http/internal/FormBudget.hpp"
#include "framework/http/internal/HttpLines.hpp"
#include "framework/runtime/VF_Init.hpp"
#include "framework/runtime/VF_ProcessUtils.hpp"

namespace Velmor::Framework::Http {

namespace {

using Streams::Stream;
using internal::HeadLine;
using internal::ReadHeadLine;

constexpr int kBacklog = 10;
constexpr uint64_t kReadBufferSize = 1024;
constexpr uint64_t kFormReadBlock = 64 * 1024;
constexpr std::string_view kUrlEncodedForm = "application/x-www-form-urlencoded";
constexpr char kEscape = '\x1B';

void SendPlainBadRequest(ServerContext& ctx, const std::string& text) {
    ctx.statusCode = static_cast<int>(StatusCode::BadRequest);
    ctx.WithMimeType("text/plain").SendText(text);
}

void SendTooLarge(ServerContext& ctx, StatusCode code) {
    ctx.WithStatusCode(code).SendErrorPage(false);
}

// Echoes the request head back as "message/http".
void AnswerTrace(Stream& stream, ServerContext& ctx, const std::string& requestLine, size_t headLeft) {
    std::string echo = requestLine + "\r\n";
    std::string line;
    for (;;) {
        HeadLine kind = ReadHeadLine(stream, line, headLeft);
        if (kind == HeadLine::TooLong) return SendTooLarge(ctx, StatusCode::RequestHeaderFieldsTooLarge);
        if (kind == HeadLine::End) break;
        echo += line + "\r\n";
    }
    ctx.WithMimeType("message/http").SendText(echo);
}

// Decodes a URL-encoded body of the announced length into `formFields` one field at a time
// as its bytes arrive, so that memory grows with the decoded fields alone, never with the
// announcement or with the count of separators. False when the body is refused and
// answered: 400 for no length or a body that ends early, 413 past the form bounds.
bool ReadUrlEncodedForm(Stream& stream, ServerContext& ctx) {
    std::string contentType;
    int64_t length;
    if (ctx.method == "GET" || ctx.method == "HEAD") return true;
    if (!ctx.requestHeaders.TryGetFirst("Content-Type", contentType) || contentType != kUrlEncodedForm) return true;
    if (!ctx.requestHeaders.TryGetFirstInt("Content-Length", length)) return true;
    auto refuse = [&ctx](StatusCode code) {
        ctx.WithStatusCode(code).SendErrorPage(true);
        return false;
    };
    if (length < 1) return refuse(StatusCode::BadRequest);
    if (static_cast<uint64_t>(length) > internal::kMaxFormBytes) return refuse(StatusCode::PayloadTooLarge);

    internal::FormBudget budget;
    std::string field;
    auto decodeField = [&] {
        if (!budget.TakeField()) return false;
        HttpUtils::QueryParamsDecode(ctx.formFields, field);
        field.clear();
        return true;
    };
    std::vector<char> block(kFormReadBlock);
    for (uint64_t left = static_cast<uint64_t>(length); left != 0;) {
        uint64_t got = stream.Read(reinterpret_cast<uint8_t*>(block.data()), std::min<uint64_t>(left, block.size()));
        if (got == 0) return refuse(StatusCode::BadRequest);
        left -= got;
        std::string_view text(block.data(), got);
        for (size_t ampersand; (ampersand = text.find('&')) != std::string_view::npos;) {
            field.append(text.substr(0, ampersand));
            if (!decodeField()) return refuse(StatusCode::PayloadTooLarge);
            text.remove_prefix(ampersand + 1);
        }
        field.append(text);
    }
    if (!decodeField()) return refuse(StatusCode::PayloadTooLarge);
    return true;
}

// Everything Process does that may throw. Returns once the response is written, or at
// once for a connection that sends no request.
void ServeRequest(Stream& stream, ServerContext& ctx, IHttpServer* http) {
    size_t headLeft = internal::kMaxHttpHead;
    std::string requestLine;
    HeadLine kind = ReadHeadLine(stream, requestLine, headLeft);
    if (kind == HeadLine::End) return;
    if (kind == HeadLine::TooLong) return SendTooLarge(ctx, StatusCode::URITooLong);

    std::vector<std::string> pieces = HttpUtils::SplitString(requestLine, " ", 3);
    if (pieces.size() != 3) return SendPlainBadRequest(ctx, "First line is not 3 elements");
    if (pieces[0] == "TRACE") return AnswerTrace(stream, ctx, requestLine, headLeft);

    ctx.method = pieces[0];
    const std::string& target = pieces[1];
    size_t question = target.find('?');
    ctx.originalPath = target.substr(0, question);
    ctx.path = ctx.originalPath;
    if (question != std::string::npos && question + 1 < target.size()) {
        HttpUtils::QueryParamsDecode(ctx.queryParams, std::string_view(target).substr(question + 1));
    }
    ctx.version = pieces[2];

    std::string line;
    for (;;) {
        kind = ReadHeadLine(stream, line, headLeft);
        if (kind == HeadLine::End) break;
        if (kind == HeadLine::TooLong) return SendTooLarge(ctx, StatusCode::RequestHeaderFieldsTooLarge);
        std::string name;
        std::string value;
        if (!internal::SplitHeaderLine(line, name, value)) {
            return SendPlainBadRequest(ctx, "Header line is not 2 elements");
        }
        ctx.requestHeaders.AddValue(std::move(name), std::move(value));
    }

    if (!ReadUrlEncodedForm(stream, ctx)) return;

    if (http && http->Handle(ctx)) return;
    if (ctx.statusCode == static_cast<int>(StatusCode::OK)) {
        if (ctx.sent) return;
        ctx.statusCode = static_cast<int>(StatusCode::NotFound);
    }
    ctx.SendErrorPage(true);
}

// Connection threads run this: it must not let anything escape, which would end the process.
void ServeConnection(std::shared_ptr<Stream> connection, std::shared_ptr<IHttpServer> http, std::string ip,
                     uint16_t port, uint16_t serverPort, bool encrypted, bool last) {
    try {
        HttpServer::Process(std::move(connection), std::move(http), std::move(ip), port, serverPort, encrypted,
                            last);
    } catch (...) {
        // Process answers every failure itself; only running out of memory gets here.
    }
}

// Accepts connections until the runtime stops, the listener closes or the server goes.
void RunListener(std::shared_ptr<Streams::TcpServer> server, std::shared_ptr<IHttpServer> http, uint16_t serverPort,
                 bool last, const std::atomic<bool>& stopping) {
    while (VF_IsRunning()) {
        std::string ip;
        uint16_t port = 0;
        std::shared_ptr<Streams::NetworkStream> connection = server->GetStream(ip, port);
        if (!VF_IsRunning() || stopping || !server->IsValid()) return;
        if (!connection) {
            std::cout << "STREAM ERROR" << std::endl;
            continue;
        }
        try {
            Threading::Thread worker([connection, http, ip, port, serverPort, last] {
                ServeConnection(connection, http, ip, port, serverPort, false, last);
            });
            worker.Detach();
        } catch (...) {
            // No thread to be had: this connection closes unanswered, the next may fare better.
        }
    }
}

void PrintInterfaces(uint16_t port) {
    auto out = TextStreams::StdOut();
    out.WriteLine(std::string(1, kEscape) + "[34mInterfaces:");
    for (const auto& [adapter, address] : Streams::NetworkStream::GetIPs(false)) {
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
    : server(std::make_shared<Streams::TcpServer>(socketPath, kBacklog)),
      http(std::move(http)),
      printInterfaces(false),
      printReady(true),
      last(last),
      socketPath(std::move(socketPath)) {}

HttpServer::~HttpServer() {
    uint16_t listenPort = GetPort();
    if (thrd) {
        stopping = true;
        WakeListener(listenPort);
        thrd->Join();
        delete thrd;
        thrd = nullptr;
    }
    if (server) server->Close();
    http.reset();
    server.reset();
}

void HttpServer::WakeListener(uint16_t listenPort) {
    if (socketPath.empty()) {
        VF_ConnectToSelf(listenPort);
        return;
    }
    Streams::NetworkStream wake(socketPath, false);
}

uint16_t HttpServer::GetPort() { return server ? server->GetPort() : 0; }

void HttpServer::StartAccepting() {
    std::fflush(stdout);
    if (!http || !server) return;
    uint16_t listenPort = server->GetPort();
    thrd = new Threading::Thread([server = server, http = http, listenPort, last = last, &stopping = stopping] {
        RunListener(server, http, listenPort, last, stopping);
    });
    if (printInterfaces) PrintInterfaces(listenPort);
    if (printReady) PrintReady(server->IsValid());
}

void HttpServer::Process(std::shared_ptr<Streams::Stream> connection, std::shared_ptr<IHttpServer> http,
                         std::string ip, uint16_t port, uint16_t serverPort, bool encrypted, bool /*last*/) {
    auto buffered = std::make_shared<Streams::BufferedStream>(connection, kReadBufferSize);
    ServerContext ctx(buffered, false);
    ctx.connection = std::move(connection);
    ctx.ip = std::move(ip);
    ctx.port = port;
    ctx.serverPort = serverPort;
    ctx.encrypted = encrypted;
    try {
        ServeRequest(*buffered, ctx, http.get());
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

}  // namespace Velmor::Framework::Http
