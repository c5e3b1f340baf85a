#include "framework/http/HttpRequest.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "framework/http/internal/ClientExchange.hpp"

namespace Velmor::Framework::Http {

using Streams::Stream;
using internal::OpenLocal;
using internal::OpenTcp;
using internal::WriteRequestHead;

HttpRequest::HttpRequest() { requestHeaders.SetValue("Connection", std::string("close")); }

std::shared_ptr<Stream> HttpRequest::EstablishConnection(Uri uri, bool ignoreSSLErrors,
                                                         std::string trustedRootCertBundle,
                                                         std::optional<Crypto::CertificateKeyStore> certificate) {
    return OpenTcp(uri, {ignoreSSLErrors, std::move(trustedRootCertBundle), std::move(certificate)});
}

std::shared_ptr<Stream> HttpRequest::EstablishUnixPathConnection(
    std::string unixPath, Uri uri, bool ignoreSSLErrors, std::string trustedRootCertBundle,
    std::optional<Crypto::CertificateKeyStore> certificate) {
    return OpenLocal(std::move(unixPath), uri,
                     {ignoreSSLErrors, std::move(trustedRootCertBundle), std::move(certificate)});
}

void HttpRequest::SendRequest(std::shared_ptr<Stream> strm) {
    Uri uri;
    if (!Uri::TryParse(url, uri)) return;
    if (body) body->HandleHeaders(requestHeaders);
    WriteRequestHead(*strm, method, uri, requestHeaders);
    if (body) body->Write(strm);
}

}  // namespace Velmor::Framework::Http
