/*
 * Holds a message as plain bytes with a binary flag, and adapts the virtual connection interface
 * to function objects. The constructor chosen sets the flag, and the bytes are stored the same way
 * for both kinds. The adapter tests each function before calling it, so a caller may supply just
 * the ones it needs.
 */
#include "framework/http/WebSocket.hpp"

#include <utility>

namespace Velmor::Framework::Http {

WebSocketMessage::WebSocketMessage(std::vector<uint8_t> data) : data(std::move(data)), isBinary(true) {}

// Copies `length` bytes, so the caller's buffer may go afterwards; null with length 0 gives an
// empty message.
WebSocketMessage::WebSocketMessage(const void* data, size_t length)
    : data(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length), isBinary(true) {}

WebSocketMessage::WebSocketMessage(std::string text) : data(text.begin(), text.end()), isBinary(false) {}

std::string WebSocketMessage::ToString() const { return std::string(data.begin(), data.end()); }

WebSocketConnection::~WebSocketConnection() = default;

CallbackWebSocketConnection::CallbackWebSocketConnection(OpenFunction onOpen, ReceiveFunction onReceive,
                                                         CloseFunction onClose)
    : onOpen(std::move(onOpen)), onReceive(std::move(onReceive)), onClose(std::move(onClose)) {}

void CallbackWebSocketConnection::OnOpen(std::function<void(WebSocketMessage&)> send, std::function<void()> ping,
                                         std::function<void()> close) {
    if (onOpen) onOpen(std::move(send), std::move(ping), std::move(close));
}

void CallbackWebSocketConnection::OnReceive(WebSocketMessage& message) {
    if (onReceive) onReceive(message);
}

void CallbackWebSocketConnection::OnClose(bool clean) {
    if (onClose) onClose(clean);
}

void SendWebSocketMessage(std::function<void(WebSocketMessage&)> send, std::string text) {
    // A named object is needed because `send` takes a non-const reference, which a temporary can't
    // bind to.
    WebSocketMessage message(std::move(text));
    send(message);
}

}  // namespace Velmor::Framework::Http
