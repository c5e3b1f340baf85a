/*
 * Turns messages into WebSocket frames and reads frames back in steps. Writing gathers finished
 * frames in pending and sends them in batches; nothing here locks pending, so calls on one writer
 * must not overlap. Reading has a fixed order: ParseFrameStart splits the first two bytes,
 * ReadFrameHeaderRest settles the real length and key, and ReadFramePayload appends the unmasked
 * payload. Truncated or oversized input is reported as a result, while a stream that takes no
 * bytes makes writing throw.
 */
#include "framework/http/internal/WebSocketFrames.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "framework/http/Crypto.hpp"

namespace Velmor::Framework::Http::internal {

namespace {

constexpr uint8_t kFinBit = 0x80;
constexpr uint8_t kMaskBit = 0x80;
constexpr uint8_t kOpcodeBits = 0x0F;
constexpr uint8_t kLengthBits = 0x7F;
// Values of the 7-bit length field.
constexpr uint8_t kMaxShortLength = 125;
constexpr uint8_t kLength16 = 126;
constexpr uint8_t kLength64 = 127;
// A message's frames are gathered up to about this many bytes before they are written.
constexpr size_t kWriteBatch = 256 * 1024;
// Pieces longer than this use the 64-bit length form.
constexpr uint64_t kMaxLength16 = 65534;
// Payloads are received in pieces of this size, so a long announced length costs memory
// only as its bytes arrive.
constexpr size_t kReceivePiece = 64 * 1024;

// Names the client's masking keys in the random generator's seed.
const std::string kMaskPersonalisation = "WS mask";

const std::vector<uint8_t> kPingPayload = {'p', 'i', 'n', 'g'};

uint8_t OpcodeByte(WebSocketOpcode opcode) { return static_cast<uint8_t>(opcode); }

// XORs payload byte i with key byte (offset + i) mod 4.
void ApplyMask(uint8_t* data, size_t length, const std::array<uint8_t, 4>& key, uint64_t offset) {
    // The & 3 is mod 4: with offset 6, byte 0 takes key byte 2.
    for (size_t i = 0; i < length; ++i) data[i] ^= key[(offset + i) & 3];
}

std::array<uint8_t, 4> DrawMaskingKey() {
    std::vector<uint8_t> key(4);
    if (!Crypto::RandomBytes(key, kMaskPersonalisation)) {
        throw std::runtime_error("Failed to draw a WebSocket masking key");
    }
    return {key[0], key[1], key[2], key[3]};
}

void AppendBigEndian(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    // Highest byte first: 300 in 2 bytes gives 0x01, 0x2C.
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

uint64_t ReadBigEndian(const uint8_t* bytes, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

// Frames go to the stream in as few writes as they take, never in small pieces: a piece
// written on its own behind one not yet acknowledged waits for the peer's delayed
// acknowledgement.
void WriteWhole(Streams::Stream& strm, const uint8_t* data, size_t length) {
    while (length != 0) {
        uint64_t count = strm.Write(data, length);
        // A write that takes nothing could repeat this loop forever, so it throws.
        if (count == 0) throw std::out_of_range("Failed to write!");
        data += count;
        length -= static_cast<size_t>(count);
    }
}

}  // namespace

// Adds one frame to the end of pending without writing it. A masked 300-byte payload gets the
// second byte 0xFE (mask bit and 126), then 0x01 0x2C, four key bytes and the masked payload.
void WebSocketFrameWriter::AppendFrame(uint8_t byte0, const uint8_t* payload, size_t length) {
    uint8_t maskBit = masked ? kMaskBit : 0;
    pending.push_back(byte0);
    if (length <= kMaxShortLength) {
        pending.push_back(static_cast<uint8_t>(maskBit | length));
    } else if (length <= kMaxLength16) {
        pending.push_back(maskBit | kLength16);
        AppendBigEndian(pending, length, 2);
    } else {
        pending.push_back(maskBit | kLength64);
        AppendBigEndian(pending, length, 8);
    }
    std::array<uint8_t, 4> key{};
    if (masked) {
        key = DrawMaskingKey();
        pending.insert(pending.end(), key.begin(), key.end());
    }
    size_t payloadStart = pending.size();
    pending.insert(pending.end(), payload, payload + length);
    // Masks the copy in pending, so the caller's payload stays as it was; each frame starts its
    // key at byte 0 again.
    if (masked) ApplyMask(pending.data() + payloadStart, length, key, 0);
}

void WebSocketFrameWriter::WritePending(Streams::Stream& strm) {
    // Cleared first, so that a failed write leaves nothing behind for the next one.
    std::vector<uint8_t> bytes;
    bytes.swap(pending);
    WriteWhole(strm, bytes.data(), bytes.size());
    bytes.clear();
    // After a full write the emptied buffer goes back, so its capacity serves the next frames.
    pending.swap(bytes);
}

void WebSocketFrameWriter::WriteMessage(Streams::Stream& strm, const WebSocketMessage& message) {
    const std::vector<uint8_t>& data = message.data;
    WebSocketOpcode opcode = message.isBinary ? WebSocketOpcode::Binary : WebSocketOpcode::Text;
    for (size_t offset = 0; offset < data.size(); offset += kWebSocketFragmentSize) {
        size_t length = std::min(kWebSocketFragmentSize, data.size() - offset);
        bool last = offset + length == data.size();
        AppendFrame(static_cast<uint8_t>((last ? kFinBit : 0) | OpcodeByte(opcode)), data.data() + offset, length);
        // Only the first frame names the message's type; later ones continue it, and the last
        // alone carries the fin bit.
        opcode = WebSocketOpcode::Continuation;
        if (last || pending.size() >= kWriteBatch) WritePending(strm);
    }
}

void WebSocketFrameWriter::WritePing(Streams::Stream& strm) {
    AppendFrame(kFinBit | OpcodeByte(WebSocketOpcode::Ping), kPingPayload.data(), kPingPayload.size());
    WritePending(strm);
}

void WebSocketFrameWriter::WritePong(Streams::Stream& strm, const std::vector<uint8_t>& payload) {
    AppendFrame(kFinBit | OpcodeByte(WebSocketOpcode::Pong), payload.data(), payload.size());
    WritePending(strm);
}

void WebSocketFrameWriter::WriteClose(Streams::Stream& strm, std::optional<uint16_t> status) {
    std::vector<uint8_t> payload;
    // Status 1000 becomes the payload 0x03 0xE8; without a status the payload is empty.
    if (status) AppendBigEndian(payload, *status, 2);
    AppendFrame(kFinBit | OpcodeByte(WebSocketOpcode::Close), payload.data(), payload.size());
    WritePending(strm);
}

WebSocketFrameHeader ParseFrameStart(const uint8_t (&bytes)[2]) {
    WebSocketFrameHeader header;
    header.fin = (bytes[0] & kFinBit) != 0;
    header.opcode = bytes[0] & kOpcodeBits;
    header.masked = (bytes[1] & kMaskBit) != 0;
    // May still be the marker 126 or 127 rather than a length, until ReadFrameHeaderRest replaces
    // it.
    header.length = bytes[1] & kLengthBits;
    return header;
}

// Must run just once per header: it overwrites the marker in length, so a second call could take a
// real length of 126 for a marker and read on into the payload.
FrameReadResult ReadFrameHeaderRest(Streams::Stream& strm, WebSocketFrameHeader& header) {
    int lengthBytes = header.length == kLength16 ? 2 : header.length == kLength64 ? 8 : 0;
    if (lengthBytes != 0) {
        uint8_t bytes[8];
        if (strm.ReadBlock(bytes, lengthBytes) != static_cast<uint64_t>(lengthBytes)) return FrameReadResult::Truncated;
        header.length = ReadBigEndian(bytes, lengthBytes);
    }
    if (header.masked && strm.ReadBlock(header.key.data(), header.key.size()) != header.key.size()) {
        return FrameReadResult::Truncated;
    }
    return FrameReadResult::Complete;
}

FrameReadResult ReadFramePayload(Streams::Stream& strm, const WebSocketFrameHeader& header, uint64_t limit,
                                 std::vector<uint8_t>& out) {
    // The first test keeps the subtraction from wrapping, and subtracting instead of adding keeps
    // a huge announced length from overflowing. With 60 bytes gathered and a limit of 100, a
    // 40-byte payload passes and one of 41 is refused, before anything is read or appended.
    if (out.size() > limit || header.length > limit - out.size()) {
        return FrameReadResult::TooLarge;
    }
    uint64_t done = 0;
    while (done < header.length) {
        size_t piece = static_cast<size_t>(std::min<uint64_t>(kReceivePiece, header.length - done));
        size_t start = out.size();
        out.resize(start + piece);
        uint64_t count = strm.ReadBlock(out.data() + start, piece);
        // done carries the key's position from one piece to the next.
        if (header.masked) ApplyMask(out.data() + start, static_cast<size_t>(count), header.key, done);
        done += count;
        if (count < piece) {
            // Drops the room for bytes that never arrived and keeps those that did.
            out.resize(start + static_cast<size_t>(count));
            return FrameReadResult::Truncated;
        }
    }
    return FrameReadResult::Complete;
}

}  // namespace Velmor::Framework::Http::internal
