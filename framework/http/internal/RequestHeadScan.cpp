/*
 * Watches a request head arrive, then reads from it how much body may be gathered early. Ready
 * keeps its place between calls in scanned and the line counters, so callers must pass the same
 * bytes again with new ones appended. SmallBody relies on the headEnd that Ready set and goes over
 * the head a second time.
 */
#include "framework/http/internal/RequestHeadScan.hpp"

#include <algorithm>

#include "framework/core/internal/Ascii.hpp"
#include "framework/http/internal/HttpLines.hpp"

namespace Velmor::Framework::Http::internal {

namespace {
using Framework::internal::EqualsIgnoringAsciiCase;
using Framework::internal::IsDecimalDigit;
// Enough digits for any length worth gathering, few enough that none overflows.
constexpr size_t kMaxSmallBodyDigits = 9;
}  // namespace

bool RequestHeadScan::Ready(std::string_view bytes) {
    for (; !ready && scanned < bytes.size(); ++scanned) {
        // The LF counts towards the line bound, as in ReadRawLine: 8191 bytes and an LF pass, 8192
        // bytes without one do not.
        if (scanned >= kMaxRequestHead || lineBytes >= kMaxRequestHeadLine) {
            ready = true;
            break;
        }
        char byte = bytes[scanned];
        if (byte != '\n') {
            ++lineBytes;
            if (byte != '\r') ++lineText;
            continue;
        }
        // The request line counts as one line on top of the header lines.
        if (lineText == 0) {
            headEnd = scanned + 1;
            ready = true;
        } else if (++textLines > kMaxRequestHeaderLines + 1) {
            ready = true;
        }
        lineBytes = 0;
        lineText = 0;
    }
    // The last byte at hand can reach a bound before the loop gets to test it.
    return ready || scanned >= kMaxRequestHead || lineBytes >= kMaxRequestHeadLine;
}

size_t RequestHeadScan::SmallBody(std::string_view bytes, size_t limit) const {
    // With headEnd 0 there are no lines and the result is 0; otherwise the text ends in an LF,
    // which the searches below count on.
    std::string_view lines = bytes.substr(0, headEnd);
    // The request line names no header.
    lines.remove_prefix(std::min(lines.size(), lines.find('\n') + 1));
    size_t length = 0;
    bool announced = false;
    while (!lines.empty()) {
        size_t end = lines.find('\n');
        std::string_view line = lines.substr(0, end);
        lines.remove_prefix(std::min(lines.size(), end + 1));
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = line.substr(0, colon);
        std::string_view value = TrimBlanks(line.substr(colon + 1));
        // "5 \r" needs the second trim to become "5".
        if (!value.empty() && value.back() == '\r') value = TrimBlanks(value.substr(0, value.size() - 1));
        if (EqualsIgnoringAsciiCase(name, "Transfer-Encoding") || EqualsIgnoringAsciiCase(name, "Expect")) return 0;
        if (!EqualsIgnoringAsciiCase(name, "Content-Length")) continue;
        // A second Content-Length gives 0 even when it agrees with the first.
        if (announced || value.empty() || value.size() > kMaxSmallBodyDigits) return 0;
        for (char digit : value) {
            if (!IsDecimalDigit(digit)) return 0;
            length = length * 10 + static_cast<size_t>(digit - '0');
        }
        announced = true;
    }
    return length <= limit ? length : 0;
}

}  // namespace Velmor::Framework::Http::internal
