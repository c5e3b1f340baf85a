#pragma once

// Builds and takes apart WebSocket frames byte by byte for the tests, independently of the
// framework's own frame code.

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Velmor::Testing {

using MaskKey = std::array<uint8_t, 4>;

// One frame: byte 0 as given, the shortest length form (126 and 127 as RFC 6455 has them),
// masked with `key` when there is one.
inline std::string WsFrame(uint8_t byte0, const std::string& payload, std::optional<MaskKey> key = std::nullopt) {
    std::string frame(1, char(byte0));
    uint8_t maskBit = key ? 0x80 : 0;
    uint64_t length = payload.size();
    if (length <= 125) {
        frame.push_back(char(maskBit | length));
    } else if (length <= 0xFFFF) {
        frame.push_back(char(maskBit | 126));
        for (int shift = 8; shift >= 0; shift -= 8) frame.push_back(char(length >> shift));
    } else {
        frame.push_back(char(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(char(length >> shift));
    }
    if (key) frame.append(key->begin(), key->end());
    for (size_t i = 0; i < payload.size(); ++i) frame.push_back(char(payload[i] ^ (key ? (*key)[i % 4] : 0)));
    return frame;
}

// A frame as it was found on the wire.
struct WireFrame {
    uint8_t byte0 = 0;
    // The 7-bit length field: the length itself, or 126 / 127 for the longer forms.
    uint8_t lengthField = 0;
    bool masked = false;
    MaskKey key{};
    // Unmasked.
    std::string payload;
};

// Reads one frame from `bytes` at `at` (moved past it); nullopt when the bytes end first.
inline std::optional<WireFrame> ReadWireFrame(const std::string& bytes, size_t& at) {
    auto byteAt = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    if (bytes.size() - at < 2) return std::nullopt;
    WireFrame frame;
    size_t p = at;
    frame.byte0 = byteAt(p++);
    frame.masked = (byteAt(p) & 0x80) != 0;
    frame.lengthField = byteAt(p++) & 0x7F;
    uint64_t length = frame.lengthField;
    int extra = length == 126 ? 2 : length == 127 ? 8 : 0;
    if (bytes.size() - p < size_t(extra)) return std::nullopt;
    if (extra != 0) {
        length = 0;
        for (int i = 0; i < extra; ++i) length = (length << 8) | byteAt(p++);
    }
    if (frame.masked) {
        if (bytes.size() - p < 4) return std::nullopt;
        for (auto& k : frame.key) k = byteAt(p++);
    }
    if (bytes.size() - p < length) return std::nullopt;
    frame.payload = bytes.substr(p, length);
    if (frame.masked) {
        for (size_t i = 0; i < frame.payload.size(); ++i) frame.payload[i] = char(frame.payload[i] ^ frame.key[i % 4]);
    }
    at = p + length;
    return frame;
}

// Reads one frame from a connection through `readExactly(count)`, which gives fewer bytes
// only when the connection ends; nullopt when it ends inside the frame.
template <typename ReadExactly>
std::optional<WireFrame> ReadWireFrameWith(ReadExactly readExactly) {
    std::string bytes = readExactly(2);
    if (bytes.size() < 2) return std::nullopt;
    uint8_t lengthField = uint8_t(bytes[1]) & 0x7F;
    bytes += readExactly(lengthField == 126 ? 2 : lengthField == 127 ? 8 : 0);
    uint64_t length = lengthField;
    if (lengthField >= 126) {
        length = 0;
        for (size_t i = 2; i < bytes.size(); ++i) length = (length << 8) | uint8_t(bytes[i]);
    }
    if ((uint8_t(bytes[1]) & 0x80) != 0) bytes += readExactly(4);
    bytes += readExactly(length);
    size_t at = 0;
    return ReadWireFrame(bytes, at);
}

// Every frame of `bytes`; throws when they end inside a frame.
inline std::vector<WireFrame> ReadWireFrames(const std::string& bytes) {
    std::vector<WireFrame> frames;
    size_t at = 0;
    while (at < bytes.size()) {
        std::optional<WireFrame> frame = ReadWireFrame(bytes, at);
        if (!frame) throw std::runtime_error("bytes end inside a frame");
        frames.push_back(*frame);
    }
    return frames;
}

}  // namespace Velmor::Testing
