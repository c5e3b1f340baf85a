#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "framework/core/Stream.hpp"
#include "framework/http/HttpDictionary.hpp"

namespace Velmor::Framework::Http {

// The body of a request: adds its own headers, then writes its bytes to the connection.
// Shared-owned; one exchange may call both operations again for each redirect it follows.
class HttpRequestBody {
public:
    virtual ~HttpRequestBody();
    // Adds the body's headers (type, length or chunked coding) to those about to be sent.
    virtual void HandleHeaders(HttpDictionary& headers);
    virtual void Write(std::shared_ptr<Streams::Stream> strm) = 0;
};

// A body of text bytes with a media type; sent with its "Content-Length".
class TextHttpRequestBody : public HttpRequestBody {
public:
    TextHttpRequestBody(std::string text, std::string mimeType);
    void HandleHeaders(HttpDictionary& headers) override;
    void Write(std::shared_ptr<Streams::Stream> strm) override;

    std::string text;
    std::string mimeType;
};

// A body read from a stream, which it keeps alive. A stream of known length is sent from
// its current position with "Content-Length" set to its whole length, so hand it over
// positioned at its start; a stream of unknown length (negative, or 0 and not seekable)
// goes in chunked coding. A source that can seek is sent again from the same place when a
// redirect repeats the request.
class StreamHttpRequestBody : public HttpRequestBody {
public:
    StreamHttpRequestBody(std::shared_ptr<Streams::Stream> strm, std::string mimeType);
    void HandleHeaders(HttpDictionary& headers) override;
    void Write(std::shared_ptr<Streams::Stream> strm) override;

    std::shared_ptr<Streams::Stream> strm;
    std::string mimeType;

private:
    bool LengthKnown();
    // Seeks a seekable source back to where its first send started.
    void RewindForResend();

    std::optional<int64_t> firstSendPosition;
};

}  // namespace Velmor::Framework::Http
