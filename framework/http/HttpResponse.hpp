#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/core/Stream.hpp"
#include "framework/http/HttpDictionary.hpp"
#include "framework/http/HttpRequest.hpp"

namespace Velmor::Framework::Http {

// The answer to one request. The constructor performs the whole exchange: connect, send,
// read the status line and headers, follow up to 20 redirects (after "303 See Other" the
// next request is a GET without body; the other redirects repeat method and body). When it
// completes, `handle` is the connection positioned at the body, which can then be read
// once; a URL that does not parse or has an unsupported scheme leaves `handle` null and
// the body readers give nothing. Failures pass out of the constructor as
// std::runtime_error: the connect's and TLS's, a connection closed before a status line
// ("Connection closed before a status line"), a first line that is no HTTP status line
// such as "HTTP/1.1 200 OK" ("Malformed status line"), a head past 1 MiB or 64 KiB in one
// line ("Response head too large") and a header line without ':' ("Malformed response
// header line"). Callers tell success by `statusCode`. One thread at a time.
class HttpResponse {
public:
    // Does not change `request`.
    explicit HttpResponse(const HttpRequest& request);
    // Reads a status line and headers from an open stream (a null one gives a response
    // without connection); sends nothing, follows nothing, throws as above.
    explicit HttpResponse(std::shared_ptr<Streams::Stream> strm);
    ~HttpResponse();

    // The body as a reading stream, framed by "Transfer-Encoding: chunked", else by
    // "Content-Length", else by the end of the connection. Null without a connection.
    std::shared_ptr<Streams::Stream> ReadAsStream();
    // The same, for a reader that keeps the body: a body that announces more than
    // `maxLength` bytes throws std::runtime_error "Response body too large" here, and one
    // that brings more throws it from the read that finds the excess byte.
    std::shared_ptr<Streams::Stream> ReadAsStream(uint64_t maxLength);
    // The whole body, up to `maxStringBodyLength` bytes as ReadAsStream(maxLength) bounds
    // it; empty without a connection.
    std::string ReadAsString();
    // Copies the whole body into `dest` and flushes it.
    void CopyToStream(std::shared_ptr<Streams::Stream> dest);
    // The connection itself, for protocols that take it over after the head; bytes that a
    // body read has already buffered are not in it.
    std::shared_ptr<Streams::Stream> GetInternalStream();

    std::shared_ptr<Streams::Stream> handle;
    std::string version;
    int statusCode = 0;
    HttpDictionary responseHeaders{false};
    // The request's `maxStringBodyLength`; HttpRequest::kDefaultMaxStringBodyLength for a
    // response read from an open stream.
    uint64_t maxStringBodyLength = HttpRequest::kDefaultMaxStringBodyLength;

private:
    // Reads the head, skipping interim 1xx answers; throws as the class comment says.
    void ReadHead(Streams::Stream& strm);

    // True when the answer has no body whatever its headers say (HEAD, 204, 304).
    bool bodyless = false;
    // The connection behind a read buffer, made at the first body read; every body stream
    // reads through it, so no buffered byte is lost between them.
    std::shared_ptr<Streams::Stream> bodySource;
};

}  // namespace Velmor::Framework::Http
