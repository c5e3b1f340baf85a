#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "framework/core/Stream.hpp"
#include "framework/http/ClientTLSStream.hpp"
#include "framework/http/HttpDictionary.hpp"
#include "framework/http/HttpRequestBody.hpp"
#include "framework/http/Uri.hpp"

namespace Velmor::Framework::Http {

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

}  // namespace Velmor::Framework::Http
