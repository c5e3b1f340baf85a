#pragma once

#include <cstdint>

#include "framework/http/HttpDictionary.hpp"

namespace Velmor::Framework::Http::internal {

// How the body of a received request is delimited, from its "Content-Length" and
// "Transfer-Encoding" headers (RFC 9112 section 6.3). A request with neither has no body.
// Anything a peer on the path could read differently is Invalid: a coding other than a
// single "chunked", both headers at once, or lengths that are no number or disagree.
struct RequestFraming {
    enum class Kind : uint8_t {
        Empty,
        Length,
        Chunked,
        Invalid,
    };

    static RequestFraming Of(const HttpDictionary& headers);

    // Whether bytes of a body follow the head.
    bool HasBody() const { return kind == Kind::Chunked || (kind == Kind::Length && length > 0); }

    Kind kind = Kind::Empty;
    // The byte count of a Length body, else 0.
    int64_t length = 0;
};

}  // namespace Velmor::Framework::Http::internal
