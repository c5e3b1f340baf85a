#include "framework/core/HttpUtils.hpp"

#include <stdexcept>

#include "framework/core/internal/Ascii.hpp"

namespace Velmor::Framework::Http {

namespace {

using internal::kLowerHexDigits;
using internal::kUpperHexDigits;

// Printable characters that file systems reserve; controls and DEL are tested separately.
constexpr std::string_view kReservedFileNameChars = "\"*/:<>?\\|";

}  // namespace

void HttpUtils::SplitString(std::vector<std::string>& out, std::string_view text, std::string_view delimiter,
                            uint64_t count) {
    if (count == 0) return;
    if (delimiter.empty()) {
        out.emplace_back(text);
        return;
    }
    // An empty remainder finds no delimiter and so comes out as the one empty last piece.
    for (uint64_t piece = 1; piece != count; ++piece) {
        const size_t at = text.find(delimiter);
        if (at == std::string_view::npos) break;
        out.emplace_back(text.substr(0, at));
        text.remove_prefix(at + delimiter.size());
    }
    out.emplace_back(text);
}

std::vector<std::string> HttpUtils::SplitString(std::string_view text, std::string_view delimiter, uint64_t count) {
    std::vector<std::string> pieces;
    SplitString(pieces, text, delimiter, count);
    return pieces;
}

std::string HttpUtils::Replace(std::string_view text, std::string_view find, std::string_view replacement) {
    if (find.empty()) return std::string(text);
    std::string result;
    result.reserve(text.size());
    for (size_t at = text.find(find); at != std::string_view::npos; at = text.find(find)) {
        result.append(text.substr(0, at));
        result.append(replacement);
        text.remove_prefix(at + find.size());
    }
    result.append(text);
    return result;
}

std::string HttpUtils::Join(std::string_view separator, const std::vector<std::string>& parts) {
    // Also keeps the unsigned size() - 1 below from wrapping around.
    if (parts.empty()) return {};
    size_t length = separator.size() * (parts.size() - 1);
    for (const std::string& part : parts) length += part.size();
    std::string result;
    result.reserve(length);
    result.append(parts.front());
    for (size_t i = 1; i < parts.size(); ++i) {
        result.append(separator);
        result.append(parts[i]);
    }
    return result;
}

std::string HttpUtils::LeftPad(std::string_view text, int width, char fill) {
    // The sign is tested before the cast, which would turn a negative width into a huge size.
    // Padding "7" to width 3 with '0' gives "007".
    if (width < 0 || text.size() >= static_cast<size_t>(width)) return std::string(text);
    std::string result(static_cast<size_t>(width) - text.size(), fill);
    result.append(text);
    return result;
}

std::string HttpUtils::ToLower(std::string_view text) {
    std::string result(text);
    for (char& ch : result) ch = internal::ToAsciiLower(ch);
    return result;
}

std::string HttpUtils::ToUpper(std::string_view text) {
    std::string result(text);
    for (char& ch : result) ch = internal::ToAsciiUpper(ch);
    return result;
}

bool HttpUtils::CaseInsensitiveCompare(std::string_view a, std::string_view b) {
    return internal::EqualsIgnoringAsciiCase(a, b);
}

char HttpUtils::NibbleToHex(uint8_t nibble) { return kLowerHexDigits[nibble & 0x0F]; }

char HttpUtils::NibbleToHex(uint8_t nibble, bool upper) {
    return (upper ? kUpperHexDigits : kLowerHexDigits)[nibble & 0x0F];
}

uint8_t HttpUtils::HexToNibble(char digit) { return internal::HexDigitValue(digit); }

void HttpUtils::BytesToHex(std::string& out, const std::vector<uint8_t>& bytes) {
    BytesToHex(out, bytes, /*upper=*/false);
}

void HttpUtils::BytesToHex(std::string& out, const std::vector<uint8_t>& bytes, bool upper) {
    const std::string_view digits = upper ? kUpperHexDigits : kLowerHexDigits;
    // The full length is set first because the loop writes through a raw pointer, two characters
    // per byte: 0xAF becomes "af".
    out.resize(bytes.size() * 2);
    char* cursor = out.data();
    for (uint8_t byte : bytes) {
        *cursor++ = digits[byte >> 4];
        *cursor++ = digits[byte & 0x0F];
    }
}

std::string HttpUtils::BytesToHex(const std::vector<uint8_t>& bytes, bool upper) {
    std::string out;
    BytesToHex(out, bytes, upper);
    return out;
}

void HttpUtils::HexToBytes(std::vector<uint8_t>& out, std::string_view hex) {
    if (hex.size() % 2 != 0) throw std::runtime_error("Text length is not even");
    // Comes after the length check, so that a throw leaves the caller's bytes alone.
    out.resize(hex.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        // The first digit supplies the high half: "3F" gives 3 << 4 | 15, which is 63.
        out[i] = static_cast<uint8_t>(HexToNibble(hex[2 * i]) << 4 | HexToNibble(hex[2 * i + 1]));
    }
}

std::vector<uint8_t> HttpUtils::HexToBytes(std::string_view hex) {
    std::vector<uint8_t> out;
    HexToBytes(out, hex);
    return out;
}

bool HttpUtils::Invalid(char ch) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for control
    // characters without this conversion.
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || byte == 0x7F) return true;
    return kReservedFileNameChars.find(ch) != std::string_view::npos;
}

std::string HttpUtils::Sanitise(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (char ch : text) {
        // Rejected bytes are dropped, not replaced, so "a:b" and "ab" give the same result and a
        // text of only rejected bytes becomes empty.
        if (!Invalid(ch)) result.push_back(ch);
    }
    return result;
}

}  // namespace Velmor::Framework::Http
