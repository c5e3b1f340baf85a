#pragma once

#include <cstdint>
#include <string_view>

#include "framework/http/HttpDictionary.hpp"

namespace Velmor::Framework::Http::internal {

// How the body of a received request is delimited, from its "Content-Length" and
// "Transfer-Encoding" headers (RFC 9112 section 6.3). A request with neither has no body.
// Anything a peer on the path could read differently is Invalid: a coding other than a
// single "chunked", a coding on a request that does not speak HTTP/1.1 (an HTTP/1.0 peer
// knows no codings, RFC 9112 section 6.1), both headers at once, or lengths that are no
// number or disagree.
struct RequestFraming {
    enum class Kind : uint8_t {
        Empty,
        Length,
        Chunked,
        Invalid,
    };

    // `version` is the request line's protocol text, "HTTP/1.1" for a peer that speaks it.
    static RequestFraming Of(const HttpDictionary& headers, std::string_view version);

    // Whether bytes of a body follow the head.
    bool HasBody() const { return kind == Kind::Chunked || (kind == Kind::Length && length > 0); }

    Kind kind = Kind::Empty;
    // The byte count of a Length body, else 0.
    int64_t length = 0;
};

}  // namespace Velmor::Framework::Http::internal
