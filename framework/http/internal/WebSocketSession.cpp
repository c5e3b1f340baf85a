#include "framework/http/internal/WebSocketSession.hpp"

#include <exception>
#include <utility>

#include "framework/core/internal/MutexLock.hpp"
#include "framework/http/Crypto.hpp"

namespace Velmor::Framework::Http::internal {

using Threading::internal::MutexLock;

namespace {

// Appended to the client's key before hashing, so that only a WebSocket server can answer.
const std::string kHandshakeGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Finishes the session on every way out of Run.
class FinishOnExit {
public:
    explicit FinishOnExit(std::function<void()> finish) : finish(std::move(finish)) {}
    ~FinishOnExit() { finish(); }
    FinishOnExit(const FinishOnExit&) = delete;
    FinishOnExit& operator=(const FinishOnExit&) = delete;

private:
    std::function<void()> finish;
};

}  // namespace

std::string WebSocketAcceptValue(const std::string& key) {
    std::string text = key + kHandshakeGuid;
    return Crypto::Base64_Encode(Crypto::Sha1::ComputeHash(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

WebSocketSession::WebSocketSession(WebSocketRole role, std::shared_ptr<WebSocketConnection> conn,
                                   std::shared_ptr<Streams::Stream> connection, uint64_t messageLimit)
    : role(role),
      messageLimit(messageLimit),
      conn(std::move(conn)),
      strm(connection),
      readStrm(std::move(connection)),
      writer(role == WebSocketRole::Client),
      // A client session begins after its handshake; a server's writes its head first.
      hasInit(role == WebSocketRole::Client) {}

WebSocketSession::~WebSocketSession() = default;

void WebSocketSession::Run(const std::function<void()>& start) {
    StartOpenThread();
    FinishOnExit finishing([this] { Finish(); });
    start();
}

void WebSocketSession::StartOpenThread() {
    std::weak_ptr<WebSocketSession> weak = weak_from_this();
    std::function<void(WebSocketMessage&)> send = [weak](WebSocketMessage& message) {
        if (auto session = weak.lock()) session->Send(message);
    };
    std::function<void()> ping = [weak] {
        if (auto session = weak.lock()) session->Ping();
    };
    std::function<void()> close = [weak] {
        if (auto session = weak.lock()) session->Close();
    };
    openThread.emplace([endpoint = conn, send, ping, close] {
        try {
            endpoint->OnOpen(send, ping, close);
        } catch (...) {
            // The application's own failure ends only its OnOpen thread.
        }
    });
}

void WebSocketSession::Finish() {
    {
        MutexLock lock(mutex);
        closed = true;
        strm.reset();
        handshakeDone.Broadcast();
    }
    if (openThread) openThread->Join();
}

void WebSocketSession::MarkOpen() {
    MutexLock lock(mutex);
    hasInit = true;
    handshakeDone.Broadcast();
}

void WebSocketSession::MarkRefused() {
    MutexLock lock(mutex);
    closed = true;
    strm.reset();
    handshakeDone.Broadcast();
}

void WebSocketSession::WaitForHandshake() {
    MutexLock lock(mutex);
    while (!hasInit && !closed) handshakeDone.Wait(&mutex);
}

void WebSocketSession::Send(WebSocketMessage& message) {
    WaitForHandshake();
    MutexLock lock(mutex);
    if (strm) writer.WriteMessage(*strm, message);
}

void WebSocketSession::Ping() {
    WaitForHandshake();
    MutexLock lock(mutex);
    if (strm) writer.WritePing(*strm);
}

void WebSocketSession::Close() {
    WaitForHandshake();
    if (SendCloseFrame() && role == WebSocketRole::Server) NotifyClose(/*clean=*/true);
}

bool WebSocketSession::SendCloseFrame(std::optional<uint16_t> status) {
    MutexLock lock(mutex);
    if (closed || !strm) return false;
    closed = true;
    // A server writes nothing after its close frame; the stream goes even if the write fails.
    std::shared_ptr<Streams::Stream> target = role == WebSocketRole::Server ? std::move(strm) : strm;
    writer.WriteClose(*target, status);
    return true;
}

void WebSocketSession::AnswerPing(const std::vector<uint8_t>& payload) {
    MutexLock lock(mutex);
    if (strm) writer.WritePong(*strm, payload);
}

void WebSocketSession::NotifyClose(bool clean) {
    if (!closeNotified.exchange(true)) conn->OnClose(clean);
}

// On the server side, whoever closes the session reports it, so a close that another thread
// has begun is left to report itself. A client's own close frame reports nothing.
void WebSocketSession::ConnectionEnded() {
    if (role == WebSocketRole::Server && closed) return;
    NotifyClose(/*clean=*/false);
}

void WebSocketSession::PeerClosed() {
    if (SendCloseFrame() || role == WebSocketRole::Client) NotifyClose(/*clean=*/true);
}

void WebSocketSession::FailConnection(std::optional<uint16_t> status) {
    bool sent;
    try {
        sent = SendCloseFrame(status);
    } catch (const std::exception&) {
        // The connection is being given up; a close frame it cannot take changes nothing.
        sent = true;
    }
    if (sent || role == WebSocketRole::Client) NotifyClose(/*clean=*/false);
}

bool WebSocketSession::ReadFrames() {
    Streams::Stream& in = *readStrm;
    WebSocketMessage message;
    bool inProgress = false;
    std::vector<uint8_t> control;
    auto fail = [this](std::optional<uint16_t> status) {
        FailConnection(status);
        return true;
    };
    for (;;) {
        uint8_t start[2];
        // A connection that ends between frames ends the session as surely as one that has
        // already reported its end, so both tell the application.
        if (in.EndOfStream() || in.ReadBlock(start, 2) < 2) {
            ConnectionEnded();
            return false;
        }
        WebSocketFrameHeader header = ParseFrameStart(start);
        auto opcode = static_cast<WebSocketOpcode>(header.opcode);
        if (opcode == WebSocketOpcode::Close) {
            // The close frame's payload is not needed: nothing is read after it.
            PeerClosed();
            return false;
        }
        bool isData = opcode == WebSocketOpcode::Text || opcode == WebSocketOpcode::Binary ||
                      (opcode == WebSocketOpcode::Continuation && inProgress);
        if (!isData && opcode != WebSocketOpcode::Ping && opcode != WebSocketOpcode::Pong) return fail(std::nullopt);
        FrameReadResult result = ReadFrameHeaderRest(in, header);
        if (result == FrameReadResult::Complete && isData) {
            if (opcode != WebSocketOpcode::Continuation) {
                message.data.clear();
                message.isBinary = opcode == WebSocketOpcode::Binary;
                inProgress = true;
            }
            result = ReadFramePayload(in, header, messageLimit, message.data);
        } else if (result == FrameReadResult::Complete) {
            control.clear();
            result = ReadFramePayload(in, header, kMaxWebSocketControlPayload, control);
        }
        if (result == FrameReadResult::Truncated) {
            ConnectionEnded();
            return false;
        }
        if (result == FrameReadResult::TooLarge) return fail(isData ? kCloseMessageTooBig : kCloseProtocolError);

        if (opcode == WebSocketOpcode::Ping) {
            AnswerPing(control);
        } else if (isData && header.fin) {
            conn->OnReceive(message);
            message.data.clear();
            inProgress = false;
        }
    }
}

}  // namespace Velmor::Framework::Http::internal
