#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "framework/core/Stream.hpp"
#include "framework/http/ClientTLSStream.hpp"
#include "framework/http/HttpDictionary.hpp"
#include "framework/http/Uri.hpp"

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

// One HTTP/1.1 request as a plain, copyable value; constructing an HttpResponse from it
// performs the exchange. Writing a head whose method, host, header names or values hold CR, LF
// or NUL throws std::runtime_error instead of sending it. A connect, or any one read or
// write of the exchange and of the body read after it, that waits longer than its time-out
// throws std::runtime_error "Connection timed out".
class HttpRequest {
public:
    // What `connectTimeout` and `idleTimeout` start as, and what the connections opened by
    // EstablishConnection and EstablishUnixPathConnection are bounded by.
    static constexpr std::chrono::milliseconds kDefaultTimeout = std::chrono::seconds(30);
    // What `maxStringBodyLength` starts as: 1 GiB, far beyond any page or document, well
    // below what would exhaust a machine's memory.
    static constexpr uint64_t kDefaultMaxStringBodyLength = uint64_t{1} << 30;

    HttpRequest();

    // Opens a connection for the URI's scheme: plain for "http:" and "ws:", TLS for "https:"
    // and "wss:" (verified unless `ignoreSSLErrors`, against `trustedRootCertBundle` or the
    // built-in roots when it is empty). Null for any other scheme. A socket that fails to
    // connect throws std::runtime_error "Could not connect to " with the address (host:port,
    // or the socket path), ": " and the system's reason ("Connection refused"); a failed TLS
    // handshake throws as ClientTLSStream does. Waits are bounded by kDefaultTimeout as a
    // request's are.
    static std::shared_ptr<Streams::Stream> EstablishConnection(Uri uri, bool ignoreSSLErrors,
                                                                std::string trustedRootCertBundle,
                                                                std::optional<Crypto::CertificateKeyStore> certificate);
    // The same over the local-domain socket at `unixPath`; the URI still names the scheme
    // and the host for the TLS name check.
    static std::shared_ptr<Streams::Stream> EstablishUnixPathConnection(
        std::string unixPath, Uri uri, bool ignoreSSLErrors, std::string trustedRootCertBundle,
        std::optional<Crypto::CertificateKeyStore> certificate);

    // Writes this request's head and body to an open stream and reads nothing. The body's
    // headers stay in `requestHeaders`. Writes nothing when `url` does not parse.
    void SendRequest(std::shared_ptr<Streams::Stream> strm);

    std::string trustedRootCertBundle;
    std::optional<Crypto::CertificateKeyStore> certificate;
    bool ignoreSSLErrors = false;
    bool followRedirects = true;
    std::string method = "GET";
    std::string url;
    std::string unixSocket;
    HttpDictionary requestHeaders{false};
    std::shared_ptr<HttpRequestBody> body;
    // How long the TCP connect may take; zero or less: no limit. The name lookup before it
    // is not bounded: it waits as long as the system's resolver does. Local-domain sockets
    // connect at once or fail.
    std::chrono::milliseconds connectTimeout = kDefaultTimeout;
    // How long one read or write may wait for the server, the TLS handshake's included;
    // zero or less: no limit. A server that keeps sending within it is not cut off.
    std::chrono::milliseconds idleTimeout = kDefaultTimeout;
    // The longest body HttpResponse::ReadAsString takes (and so the download functions that
    // return a text); a longer one throws std::runtime_error "Response body too large".
    // Bodies copied to a stream are not bounded.
    uint64_t maxStringBodyLength = kDefaultMaxStringBodyLength;
};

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
