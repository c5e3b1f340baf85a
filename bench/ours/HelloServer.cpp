// The server that bench/server_compare.sh and bench/sessions_load.sh drive: HttpServer on the
// port given as the first argument, until the process is killed. Every path answers "hello",
// except the session routes of bench/sessions_load.sh: /events subscribes to one shared
// event stream, /ws echoes WebSocket messages, /broadcast sends one event to every subscriber
// and answers with the subscriber count and the time the send took, and /upload reads the
// whole request body and answers with its length.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <unistd.h>

#include "framework/http/HttpServer.hpp"
#include "framework/http/ServerSentEvents.hpp"
#include "framework/http/WebSocket.hpp"
#include "framework/runtime/VF_Init.hpp"

namespace {

using namespace Velmor::Framework;

// Sends every message back to the client that sent it.
class Echo : public Http::WebSocketConnection {
public:
    void OnOpen(std::function<void(Http::WebSocketMessage&)> send, std::function<void()>,
                std::function<void()>) override {
        std::lock_guard<std::mutex> lock(mutex);
        this->send = std::move(send);
    }
    void OnReceive(Http::WebSocketMessage& message) override {
        std::function<void(Http::WebSocketMessage&)> reply;
        {
            std::lock_guard<std::mutex> lock(mutex);
            reply = send;
        }
        if (reply) reply(message);
    }
    void OnClose(bool) override {
        std::lock_guard<std::mutex> lock(mutex);
        send = nullptr;
    }

private:
    std::mutex mutex;
    std::function<void(Http::WebSocketMessage&)> send;
};

class Hello : public Http::IHttpServer {
public:
    bool Handle(Http::ServerContext& ctx) override {
        if (ctx.path == "/events") {
            ctx.SendServerSentEvents(events);
        } else if (ctx.path == "/ws") {
            ctx.StartWebSocketSession(std::make_shared<Echo>());
        } else if (ctx.path == "/broadcast") {
            Broadcast(ctx);
        } else if (ctx.path == "/upload") {
            Upload(ctx);
        } else {
            ctx.WithMimeType("text/plain").SendText("hello");
        }
        return true;
    }

private:
    void Broadcast(Http::ServerContext& ctx) {
        events->mutex.Lock();
        size_t subscribers = events->streams.size();
        events->mutex.Unlock();
        auto start = std::chrono::steady_clock::now();
        // One line and the empty line that ends the event, in one write per subscriber.
        events->SendEventRaw("data: broadcast " + std::to_string(++broadcasts) + "\r\n");
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        char answer[96];
        std::snprintf(answer, sizeof(answer), "subscribers=%zu send_ms=%.1f", subscribers, ms);
        ctx.WithMimeType("text/plain").SendText(answer);
    }

    static void Upload(Http::ServerContext& ctx) {
        std::shared_ptr<Streams::Stream> body = ctx.OpenRequestStream();
        uint8_t block[16 * 1024];
        uint64_t length = 0;
        while (uint64_t got = body->Read(block, sizeof(block))) length += got;
        ctx.WithMimeType("text/plain").SendText(std::to_string(length));
    }

    std::shared_ptr<Http::ServerSentEvents> events = std::make_shared<Http::ServerSentEvents>();
    std::atomic<uint64_t> broadcasts = 0;
};

}  // namespace

int main(int argc, char** argv) {
    uint16_t port = argc > 1 ? static_cast<uint16_t>(std::atoi(argv[1])) : 8080;
    VF_SetIsRunning(true);
    Http::HttpServer server(port, std::make_shared<Hello>(), /*print=*/false, /*last=*/false);
    server.StartAccepting();
    for (;;) ::pause();
}
