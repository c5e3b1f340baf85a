#include "framework/http/internal/RequestHeadScan.hpp"

#include "framework/http/internal/HttpLines.hpp"

namespace Velmor::Framework::Http::internal {

bool RequestHeadScan::Ready(std::string_view bytes) {
    for (; !ready && scanned < bytes.size(); ++scanned) {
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
        if (lineText == 0 || ++textLines > kMaxRequestHeaderLines + 1) ready = true;
        lineBytes = 0;
        lineText = 0;
    }
    return ready || scanned >= kMaxRequestHead || lineBytes >= kMaxRequestHeadLine;
}

}  // namespace Velmor::Framework::Http::internal
