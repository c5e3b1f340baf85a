// The server side of a WebSocket session: ServerContext::StartWebSocketSession.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "framework/http/NetworkStream.hpp"
#include "framework/http/ServerContext.hpp"
#include "framework/http/WebSocket.hpp"
#include "framework/http/internal/ConnectionPool.hpp"
#include "framework/http/internal/WebSocketSession.hpp"

namespace Velmor::Framework::Http {

namespace {

using Clock = std::chrono::steady_clock;

// How long a failed peer's remaining bytes are read and dropped after the close frame, at
// most, and how long one read may wait for them.
constexpr auto kDrainTime = std::chrono::seconds(5);
constexpr auto kDrainIdle = std::chrono::milliseconds(1000);

// One server session over the connection of the request being upgraded.
class WSServer {
public:
    WSServer(ServerContext* ctx, std::shared_ptr<Streams::Stream> socket, std::shared_ptr<WebSocketConnection> conn)
        : ctx(ctx),
          socket(std::move(socket)),
          session(std::make_shared<internal::WebSocketSession>(internal::WebSocketRole::Server, std::move(conn),
                                                               ctx->strm, ctx->webSocketMessageLimit)) {}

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
        bool upgrade = ctx->strm && request.TryGetFirst("Sec-WebSocket-Key", key) && !key.empty() &&
                       request.AnyEqualsCSV("Upgrade", "websocket") && request.AnyEquals("Sec-WebSocket-Version", "13");
        if (!upgrade) {
            session->MarkRefused();
            return;
        }
        ctx->statusCode = 101;
        ctx->responseHeaders.SetValue("Connection", std::string("Upgrade"));
        ctx->responseHeaders.SetValue("Upgrade", std::string("websocket"));
        ctx->responseHeaders.SetValue("Sec-WebSocket-Accept", internal::WebSocketAcceptValue(key));
        ctx->WriteHeaders();
        session->MarkOpen();
        // From here on the thread waits on its peer for as long as the session lasts.
        internal::LeaveServingCap guard;
        if (session->ReadFrames()) DrainFailedPeer();
    }

    // Reads and drops what a failed peer still sends after the close frame, until it closes
    // its side, falls silent or has sent as much as a message may hold; closing on unread
    // bytes would reset the connection and the close frame with it.
    void DrainFailedPeer() {
        auto* network = dynamic_cast<Streams::NetworkStream*>(socket.get());
        if (network == nullptr) return;
        network->Shutdown(Streams::StreamShutdownMode::Send);
        network->SetRecvTimeout(kDrainIdle);
        Clock::time_point deadline = Clock::now() + kDrainTime;
        uint8_t discard[16 * 1024];
        for (uint64_t left = ctx->webSocketMessageLimit; left != 0 && Clock::now() < deadline;) {
            uint64_t got = ctx->strm->Read(discard, std::min<uint64_t>(sizeof(discard), left));
            if (got == 0) return;
            left -= got;
        }
    }

    ServerContext* ctx;
    // The socket under the request's buffered stream, when there is one.
    std::shared_ptr<Streams::Stream> socket;
    std::shared_ptr<internal::WebSocketSession> session;
};

}  // namespace

void ServerContext::StartWebSocketSession(std::shared_ptr<WebSocketConnection> endpoint) {
    WSServer(this, connection, std::move(endpoint)).Run();
}

void ServerContext::StartWebSocketSession(CallbackWebSocketConnection::OpenFunction onOpen,
                                          CallbackWebSocketConnection::ReceiveFunction onReceive,
                                          CallbackWebSocketConnection::CloseFunction onClose) {
    StartWebSocketSession(
        std::make_shared<CallbackWebSocketConnection>(std::move(onOpen), std::move(onReceive), std::move(onClose)));
}

}  // namespace Velmor::Framework::Http
