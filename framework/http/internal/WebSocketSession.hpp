#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/core/Stream.hpp"
#include "framework/core/Thread.hpp"
#include "framework/http/WebSocket.hpp"
#include "framework/http/internal/WebSocketFrames.hpp"

namespace Velmor::Framework::Http::internal {

// Which end of the connection a session serves. A client masks its frames, and its close
// function only sends the close frame. A server writes unmasked frames, writes nothing once
// closed, and its close reports OnClose(true) at once.
enum class WebSocketRole { Client, Server };

// The "Sec-WebSocket-Accept" value that answers a "Sec-WebSocket-Key" (RFC 6455, 4.2.2).
std::string WebSocketAcceptValue(const std::string& key);

// The state both sides share for one WebSocket session once the handshake has been agreed:
// the write lock, the close state, the application's endpoint and the thread that runs its
// OnOpen. Made with std::make_shared; the functions handed to OnOpen hold it weakly, so one
// called after the session is gone does nothing. Every frame is written whole under the
// session's mutex; reading is done by the thread that runs ReadFrames alone.
class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
public:
    // Received messages may carry up to `messageLimit` payload bytes.
    WebSocketSession(WebSocketRole role, std::shared_ptr<WebSocketConnection> conn,
                     std::shared_ptr<Streams::Stream> connection,
                     uint64_t messageLimit = kDefaultWebSocketMessageLimit);
    ~WebSocketSession();
    WebSocketSession(const WebSocketSession&) = delete;
    WebSocketSession& operator=(const WebSocketSession&) = delete;

    // Runs the endpoint's OnOpen on a thread of its own (what it throws is dropped) and
    // `start` on the calling thread, then ends the session for writing (the OnOpen
    // functions do nothing from now on, and any of them still waiting for the handshake
    // returns) and waits for OnOpen to return, also when `start` throws.
    void Run(const std::function<void()>& start);

    // The handshake head has been written: senders waiting for it go ahead.
    void MarkOpen();
    // The handshake was refused: the session counts as closed from the start.
    void MarkRefused();

    // Reads frames until the session or the connection ends, answering pings and the
    // peer's close frame and handing whole messages to OnReceive. A peer that breaks the
    // protocol (an undefined opcode, a continuation without a message) gets a close frame,
    // one whose ping or pong passes kMaxWebSocketControlPayload a close frame with 1002 and
    // one whose message passes the limit a close frame with 1009; the session then ends with
    // OnClose(false). True in those cases: the peer may still be sending what was not read,
    // and a connection closed on unread bytes is reset, which can take the close frame
    // with it, so the caller drains the connection before closing it.
    bool ReadFrames();

    // The functions handed to OnOpen.
    void Send(WebSocketMessage& message);
    void Ping();
    void Close();

private:
    void StartOpenThread();
    void Finish();
    // Waits, holding the mutex, until the handshake is written or the session is closed.
    void WaitForHandshake();
    // Sets `closed` and writes the close frame, with `status` when there is one, unless
    // already closed; true when it did.
    bool SendCloseFrame(std::optional<uint16_t> status = std::nullopt);
    void AnswerPing(const std::vector<uint8_t>& payload);
    // Calls OnClose the first time only.
    void NotifyClose(bool clean);
    void ConnectionEnded();
    // Answers the peer's close frame.
    void PeerClosed();
    void FailConnection(std::optional<uint16_t> status = std::nullopt);

    WebSocketRole role;
    uint64_t messageLimit;
    Threading::Mutex mutex;
    Threading::Cond handshakeDone;
    std::shared_ptr<WebSocketConnection> conn;
    // Frames are written here; dropped (null) once this side writes no more.
    std::shared_ptr<Streams::Stream> strm;
    // Frames are read here; kept to the end of the reading loop.
    std::shared_ptr<Streams::Stream> readStrm;
    WebSocketFrameWriter writer;
    std::atomic<bool> hasInit;
    std::atomic<bool> closed = false;
    std::atomic<bool> closeNotified = false;
    std::optional<Threading::Thread> openThread;
};

}  // namespace Velmor::Framework::Http::internal
