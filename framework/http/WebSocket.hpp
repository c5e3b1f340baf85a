#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Velmor::Framework::Http {

// The most payload bytes a received message (all its frames together) may carry unless the
// session is given another limit (ServerContext::webSocketMessageLimit on the server side).
// A peer that sends more is closed with status 1009 ("message too big") and OnClose(false).
constexpr uint64_t kDefaultWebSocketMessageLimit = 16 * 1024 * 1024;
// The most payload bytes a received ping or pong may carry; RFC 6455 allows 125, some peers
// send a little more. A peer that sends more is closed with status 1002 ("protocol error").
constexpr uint64_t kMaxWebSocketControlPayload = 256;

// One whole WebSocket message: its payload bytes and whether it is binary or text. Text
// messages carry UTF-8 by convention; nothing checks it. A plain, copyable value.
class WebSocketMessage {
public:
    // An empty text message.
    WebSocketMessage() = default;
    // Binary messages holding a copy of the bytes.
    explicit WebSocketMessage(std::vector<uint8_t> data);
    WebSocketMessage(const void* data, size_t length);
    // A text message holding the bytes of `text`.
    explicit WebSocketMessage(std::string text);

    // The payload byte for byte, whatever `isBinary` says.
    std::string ToString() const;

    std::vector<uint8_t> data;
    bool isBinary = false;
};

// The application's end of a WebSocket session, client or server side; held through
// std::shared_ptr. OnOpen runs on a thread of its own while the session's thread reads
// frames and calls OnReceive and (mostly) OnClose, so an implementation that shares state
// between them synchronises it itself.
class WebSocketConnection {
public:
    virtual ~WebSocketConnection();

    // The session is open. `send` writes one message, `ping` a ping and `close` the close
    // frame; each may be called from any thread until the call that runs the session returns.
    virtual void OnOpen(std::function<void(WebSocketMessage&)> send, std::function<void()> ping,
                        std::function<void()> close) = 0;
    // One whole message has arrived. `message` is the session's own object, cleared as soon
    // as this returns: copy it to keep it.
    virtual void OnReceive(WebSocketMessage& message) = 0;
    // The session has ended: by close frames when `clean`, else because the connection ended
    // or the peer broke the protocol. Called at most once per session.
    virtual void OnClose(bool clean) = 0;
};

// A WebSocketConnection that forwards each call to a function object; an empty function
// ignores its call.
class CallbackWebSocketConnection : public WebSocketConnection {
public:
    using OpenFunction =
        std::function<void(std::function<void(WebSocketMessage&)>, std::function<void()>, std::function<void()>)>;
    using ReceiveFunction = std::function<void(WebSocketMessage&)>;
    using CloseFunction = std::function<void(bool)>;

    CallbackWebSocketConnection() = default;
    CallbackWebSocketConnection(OpenFunction onOpen, ReceiveFunction onReceive, CloseFunction onClose);

    void OnOpen(std::function<void(WebSocketMessage&)> send, std::function<void()> ping,
                std::function<void()> close) override;
    void OnReceive(WebSocketMessage& message) override;
    void OnClose(bool clean) override;

    OpenFunction onOpen;
    ReceiveFunction onReceive;
    CloseFunction onClose;
};

// Sends `text` as a text message through a session's send function. An empty `send` throws
// std::bad_function_call.
void SendWebSocketMessage(std::function<void(WebSocketMessage&)> send, std::string text);

}  // namespace Velmor::Framework::Http
