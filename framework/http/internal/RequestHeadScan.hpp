#pragma once

#include <cstddef>
#include <string_view>

namespace Velmor::Framework::Http::internal {

// Follows the bytes of a request as they arrive and tells when a serving thread can take
// over: once the head is complete by the rules the server reads it with (lines end at LF,
// an empty line ends the head; a line of nothing but CRs counts as empty here, and the
// thread refuses its bare CRs with 400), or once the bytes are past a head bound, so that
// the thread answers 414 or 431 from them. Each byte is looked at once.
class RequestHeadScan {
public:
    // Looks at what `bytes` holds past what earlier calls saw (`bytes` only ever grows);
    // true once a thread can take over.
    bool Ready(std::string_view bytes);
    // Once Ready: the bytes of the head through the line that ended it; 0 when a bound, not
    // an empty line, made it ready.
    size_t HeadEnd() const { return headEnd; }
    // Once Ready: the length of a body of at most `limit` bytes that the head plainly
    // announces and that may be gathered before a thread takes over: one Content-Length,
    // no Transfer-Encoding, and no Expect (whose client waits for an answer before it
    // sends). 0 in every other case; the serving thread then reads the body itself.
    size_t SmallBody(std::string_view bytes, size_t limit) const;

private:
    size_t scanned = 0;
    // Bytes of the line under way, and how many of them are not CR.
    size_t lineBytes = 0;
    size_t lineText = 0;
    size_t textLines = 0;
    size_t headEnd = 0;
    bool ready = false;
};

}  // namespace Velmor::Framework::Http::internal
