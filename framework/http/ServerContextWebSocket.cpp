// The server side of a WebSocket session: ServerContext::StartWebSocketSession.

#include <memory>
#include <string>
#include <utility>

#include "framework/http/ServerContext.hpp"
#include "framework/http/WebSocket.hpp"
#include "framework/http/internal/WebSocketSession.hpp"

namespace Velmor::Framework::Http {

namespace {

// One server session over the connection of the request being upgraded.
class WSServer {
public:
    // Keeps `ctx` as a bare pointer, so the context must outlive this object; the session shares
    // the connection and the stream. A null ctx->strm gets through here and is turned away in
    // Start.
    WSServer(ServerContext* ctx, std::shared_ptr<WebSocketConnection> conn)
        : ctx(ctx),
          session(std::make_shared<internal::WebSocketSession>(internal::WebSocketRole::Server, std::move(conn),
                                                                ctx->strm)) {}

    // Start runs inside session->Run, so the refusal and the handshake both happen within the
    // session's run.
    void Run() {
        session->Run([this] { Start(); });
    }

private:
    // The handshake, then the reading loop.
    void Start() {
        std::string key;
        const HttpDictionary& request = ctx->requestHeaders;
        // The order counts: the stream is tested first, and TryGetFirst fills `key` before
        // key.empty() reads it. Upgrade is matched as a comma-separated list, since a client may
        // offer several protocols.
        bool upgrade = ctx->strm && request.TryGetFirst("Sec-WebSocket-Key", key) && !key.empty() &&
                       request.AnyEqualsCSV("Upgrade", "websocket") && request.AnyEquals("Sec-WebSocket-Version", "13");
        if (!upgrade) {
            // No status or response header has been set on this path.
            session->MarkRefused();
            return;
        }
        // Status and headers have to be in place before WriteHeaders sends them.
        ctx->statusCode = 101;
        ctx->responseHeaders.SetValue("Connection", std::string("Upgrade"));
        ctx->responseHeaders.SetValue("Upgrade", std::string("websocket"));
        ctx->responseHeaders.SetValue("Sec-WebSocket-Accept", internal::WebSocketAcceptValue(key));
        ctx->WriteHeaders();
        // Opened only after the 101 response is written, because frames may not precede it on the
        // connection.
        session->MarkOpen();
        session->ReadFrames();
    }

    ServerContext* ctx;
    std::shared_ptr<internal::WebSocketSession> session;
};

}  // namespace

void ServerContext::StartWebSocketSession(std::shared_ptr<WebSocketConnection> endpoint) {
    // The temporary lives until Run returns, which keeps the `this` captured there valid.
    WSServer(this, std::move(endpoint)).Run();
}

void ServerContext::StartWebSocketSession(CallbackWebSocketConnection::OpenFunction onOpen,
                                          CallbackWebSocketConnection::ReceiveFunction onReceive,
                                          CallbackWebSocketConnection::CloseFunction onClose) {
    StartWebSocketSession(
        std::make_shared<CallbackWebSocketConnection>(std::move(onOpen), std::move(onReceive), std::move(onClose)));
}

}  // namespace Velmor::Framework::Http
