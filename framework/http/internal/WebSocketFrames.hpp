#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "framework/core/Stream.hpp"
#include "framework/http/WebSocket.hpp"

// The WebSocket frame format (RFC 6455, section 5) as both sides write and read it.

namespace Velmor::Framework::Http::internal {

enum class WebSocketOpcode : uint8_t {
    Continuation = 0,
    Text = 1,
    Binary = 2,
    Close = 8,
    Ping = 9,
    Pong = 10,
};

// Messages are cut into frames of at most this many payload bytes.
constexpr size_t kWebSocketFragmentSize = 4096;

// Status codes of the close frames that fail a connection (RFC 6455, 7.4.1).
constexpr uint16_t kCloseProtocolError = 1002;
constexpr uint16_t kCloseMessageTooBig = 1009;

// Writes whole frames for one side of a session: masked with a fresh random key per frame
// for a client, unmasked for a server. Not guarded: the session holds its write lock
// around each call, and a message's frames go out under one hold. Write failures come
// from Stream::WriteBlock; a key that cannot be drawn throws std::runtime_error.
class WebSocketFrameWriter {
public:
    explicit WebSocketFrameWriter(bool masked) : masked(masked) {}

    // The message in 4096-byte frames; nothing at all for an empty message.
    void WriteMessage(Streams::Stream& strm, const WebSocketMessage& message);
    // A ping carrying the four bytes "ping".
    void WritePing(Streams::Stream& strm);
    // The answer to a ping, carrying its payload.
    void WritePong(Streams::Stream& strm, const std::vector<uint8_t>& payload);
    // A close frame, carrying `status` when there is one.
    void WriteClose(Streams::Stream& strm, std::optional<uint16_t> status = std::nullopt);

private:
    void AppendFrame(uint8_t byte0, const uint8_t* payload, size_t length);
    void WritePending(Streams::Stream& strm);

    bool masked;
    // Frames made but not yet written, so that several go out in one write.
    std::vector<uint8_t> pending;
};

// What the first bytes of a received frame announce.
struct WebSocketFrameHeader {
    bool fin = false;
    uint8_t opcode = 0;
    bool masked = false;
    uint64_t length = 0;
    std::array<uint8_t, 4> key{};
};

enum class FrameReadResult {
    Complete,
    // The connection ended inside the frame.
    Truncated,
    // The payload would pass the limit it is read within; nothing of it was read.
    TooLarge,
};

// Takes FIN, opcode, MASK and the 7-bit length from the two fixed bytes; the reserved bits
// are not looked at.
WebSocketFrameHeader ParseFrameStart(const uint8_t (&bytes)[2]);
// Reads the extended length and the masking key that the fixed bytes announce.
FrameReadResult ReadFrameHeaderRest(Streams::Stream& strm, WebSocketFrameHeader& header);
// Appends the frame's payload to `out`, unmasked. The payload must fit with what `out`
// already holds into `limit` bytes; memory grows only as bytes arrive.
FrameReadResult ReadFramePayload(Streams::Stream& strm, const WebSocketFrameHeader& header, uint64_t limit,
                                 std::vector<uint8_t>& out);

}  // namespace Velmor::Framework::Http::internal
