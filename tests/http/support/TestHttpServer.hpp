#pragma once

// An HttpServer on 127.0.0.1 at a port the system picks, serving requests with a function
// of the test, and a raw client that sends exact bytes and reads the whole answer.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "framework/http/HttpServer.hpp"
#include "framework/http/NetworkStream.hpp"
#include "framework/runtime/VF_Init.hpp"

namespace Velmor::Testing {

using Framework::Http::HttpServer;
using Framework::Http::IHttpServer;
using Framework::Http::ServerContext;

class FunctionHandler : public IHttpServer {
public:
    explicit FunctionHandler(std::function<bool(ServerContext&)> fn) : fn(std::move(fn)) {}
    bool Handle(ServerContext& ctx) override { return fn(ctx); }

private:
    std::function<bool(ServerContext&)> fn;
};

// Started on construction, stopped by the destructor.
class TestHttpServer {
public:
    explicit TestHttpServer(std::function<bool(ServerContext&)> handler,
                            Framework::Http::ConnectionTimeouts timeouts = {}, size_t servingCap = 512) {
        Framework::VF_SetIsRunning(true);
        server = std::make_unique<HttpServer>(static_cast<uint16_t>(0),
                                              std::make_shared<FunctionHandler>(std::move(handler)), /*print=*/false,
                                              /*last=*/false);
        server->timeouts = timeouts;
        server->servingCap = servingCap;
        server->StartAccepting();
    }
    uint16_t Port() { return server->GetPort(); }

    std::unique_ptr<HttpServer> server;
};

// A connection to the server on 127.0.0.1.
inline std::shared_ptr<Framework::Streams::NetworkStream> Connect(uint16_t port) {
    return std::make_shared<Framework::Streams::NetworkStream>("127.0.0.1", port, /*datagram=*/false,
                                                               /*broadcast=*/false, /*flag=*/false);
}

inline void Send(Framework::Streams::Stream& connection, std::string_view bytes) {
    connection.WriteBlock(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Everything the server sends until it closes the connection.
inline std::string ReadAll(Framework::Streams::Stream& connection) {
    std::string answer;
    uint8_t block[4096];
    for (;;) {
        uint64_t got = connection.Read(block, sizeof(block));
        if (got == 0) return answer;
        answer.append(reinterpret_cast<const char*>(block), got);
    }
}

// The head of the answer up to its blank line, read byte by byte so that nothing past it
// is taken.
inline std::string ReadHead(Framework::Streams::Stream& connection) {
    std::string head;
    while (!head.ends_with("\r\n\r\n")) {
        int byte = connection.ReadByte();
        if (byte < 0) break;
        head.push_back(static_cast<char>(byte));
    }
    return head;
}

// Sends `request` as it stands, ends the sending side and returns the whole answer.
inline std::string Exchange(uint16_t port, std::string_view request) {
    auto connection = Connect(port);
    Send(*connection, request);
    connection->Shutdown(Framework::Streams::StreamShutdownMode::Send);
    return ReadAll(*connection);
}

// The answer without its "Date" line, whose text changes from second to second.
inline std::string WithoutDate(std::string answer) {
    size_t at = answer.find("\r\nDate: ");
    if (at == std::string::npos) return answer;
    size_t end = answer.find("\r\n", at + 2);
    return answer.erase(at, end - at);
}

// The body after the blank line that ends the head.
inline std::string BodyOf(const std::string& answer) {
    size_t at = answer.find("\r\n\r\n");
    return at == std::string::npos ? "" : answer.substr(at + 4);
}

}  // namespace Velmor::Testing
