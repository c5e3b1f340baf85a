#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "framework/core/Stream.hpp"
#include "framework/http/HttpDictionary.hpp"
#include "framework/http/HttpRequest.hpp"
#include "framework/http/Uri.hpp"

// What the client's request, request bodies and response share: opening the connection and
// writing the request head.
namespace Velmor::Framework::Http::internal {

// Copy pieces of CopyTo for bodies.
inline constexpr uint64_t kCopyBufferSize = 1024;

// The settings of one connection that the public connection functions take one by one.
struct ConnectionSettings {
    bool ignoreSSLErrors = false;
    std::string trustedRootCertBundle;
    std::optional<Crypto::CertificateKeyStore> certificate;
    std::chrono::milliseconds connectTimeout = HttpRequest::kDefaultTimeout;
    std::chrono::milliseconds idleTimeout = HttpRequest::kDefaultTimeout;
};

// A connection for the URI's scheme, as HttpRequest::EstablishConnection opens it: null for a
// scheme other than http, https, ws and wss; throws as that function says.
std::shared_ptr<Streams::Stream> OpenTcp(const Uri& uri, ConnectionSettings settings);
// The same over the local-domain socket at `unixPath`.
std::shared_ptr<Streams::Stream> OpenLocal(std::string unixPath, const Uri& uri, ConnectionSettings settings);
// The request line, "Host" and every header value in dictionary order, written in one piece;
// throws std::runtime_error for CR, LF or NUL in the method, the host or a header.
void WriteRequestHead(Streams::Stream& strm, const std::string& method, const Uri& uri, const HttpDictionary& headers);

}  // namespace Velmor::Framework::Http::internal
