// A WebSocket server that sends every message back, to pages of one origin only:
//   websocket_echo ORIGIN [PORT]      e.g. websocket_echo http://localhost:8000 9001
// Browsers send the page's origin with the handshake and let any page connect anywhere;
// checking "Origin" is what keeps other sites' pages out.

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "framework/core/BitConverter.hpp"
#include "framework/http/HttpServer.hpp"
#include "framework/http/WebSocket.hpp"
#include "framework/runtime/VF_EventLoop.hpp"
#include "framework/runtime/VF_Init.hpp"

using namespace Velmor::Framework;

class Echo : public Http::WebSocketConnection {
public:
    // OnOpen runs on a thread of its own, beside the thread that calls OnReceive.
    void OnOpen(std::function<void(Http::WebSocketMessage&)> sendFunction, std::function<void()>,
                std::function<void()>) override {
        std::lock_guard lock(mutex);
        send = std::move(sendFunction);
        opened.notify_all();
    }

    void OnReceive(Http::WebSocketMessage& message) override {
        std::unique_lock lock(mutex);
        opened.wait(lock, [this] { return bool(send); });
        Http::WebSocketMessage reply = message;
        send(reply);
    }

    void OnClose(bool) override {}

private:
    std::mutex mutex;
    std::condition_variable opened;
    std::function<void(Http::WebSocketMessage&)> send;
};

class EchoServer : public Http::IHttpServer {
public:
    explicit EchoServer(std::string origin) : allowedOrigin(std::move(origin)) {}

    bool Handle(Http::ServerContext& ctx) override {
        std::string origin;
        if (!ctx.requestHeaders.TryGetFirst("Origin", origin) || origin != allowedOrigin) {
            ctx.WithStatusCode(Http::StatusCode::Forbidden);
            return false;
        }
        ctx.StartWebSocketSession(std::make_shared<Echo>());
        // Nothing is sent for a request that is no WebSocket handshake.
        if (!ctx.sent) ctx.WithStatusCode(Http::StatusCode::BadRequest);
        return ctx.sent;
    }

private:
    std::string allowedOrigin;
};

int main(int argc, char** argv) {
    uint64_t port = 9001;
    bool badPort = argc > 2 && (!Serialization::BitConverter::TryParseUnsigned(argv[2], port, 10) || port > UINT16_MAX);
    if (argc < 2 || badPort) {
        std::fprintf(stderr, "usage: websocket_echo ORIGIN [PORT]\n");
        return 2;
    }
    VF_Init();  // before the server: its listener accepts only while the runtime is running
    Http::HttpServer server(static_cast<uint16_t>(port), std::make_shared<EchoServer>(argv[1]), /*print=*/true,
                            /*last=*/false);
    try {
        server.StartAccepting();
    } catch (const std::runtime_error& error) {
        std::fprintf(stderr, "%s\n", error.what());  // a busy port, say
        return 1;
    }
    VF_RunEventLoop();  // until Ctrl-C
}
