#include "framework/http/HttpResponse.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "framework/core/BufferedStream.hpp"
#include "framework/core/HttpUtils.hpp"
#include "framework/core/internal/Ascii.hpp"
#include "framework/http/HttpStream.hpp"
#include "framework/http/internal/BoundedBodyStream.hpp"
#include "framework/http/internal/ClientExchange.hpp"
#include "framework/http/internal/HttpLines.hpp"

namespace Velmor::Framework::Http {

namespace {

using Streams::Stream;
using internal::HeadLine;
using Framework::internal::IsDecimalDigit;
using internal::ReadHeadLine;

// Redirects followed in one exchange; the answer after the last one stands as it is.
constexpr int kMaxRedirects = 20;
// Body bytes are read from the connection in loads of this size.
constexpr uint64_t kBodyBufferSize = 64 * 1024;
// A body's announced length is trusted this far for reserving room in advance.
constexpr int64_t kMaxBodyReserve = 256 * 1024 * 1024;
// ReadAsString asks the body for at most this much at once.
constexpr size_t kBodyReadPiece = 1024 * 1024;
// What ReadAsString reads to learn whether a body that filled its room goes on.
constexpr size_t kBodyProbe = 4096;
constexpr const char* kHeadTooLarge = "Response head too large";
constexpr const char* kMalformedStatusLine = "Malformed status line";
constexpr const char* kNoStatusLine = "Connection closed before a status line";
// Headers that carry credentials for one origin only.
constexpr std::array<std::string_view, 3> kCredentialHeaders = {"Authorization", "Proxy-Authorization", "Cookie"};
// Headers that describe a request's body; a request that drops the body drops them too.
constexpr std::array<std::string_view, 6> kBodyHeaders = {"Content-Encoding", "Content-Language", "Content-Length",
                                                          "Content-Location", "Content-Type",     "Transfer-Encoding"};

internal::ConnectionSettings SettingsOf(const HttpRequest& request) {
    return {request.ignoreSSLErrors, request.trustedRootCertBundle, request.certificate, request.connectTimeout,
            request.idleTimeout};
}

bool IsRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// "303 See Other" points at a result to fetch, not at a place to repeat the request: the
// request after it is a GET (a HEAD stays one) without body. The other redirects repeat
// method and body.
constexpr int kSeeOther = 303;

// "HTTP/" and a digit, ".", a digit.
bool IsHttpVersion(std::string_view text) {
    return text.size() == 8 && text.starts_with("HTTP/") && IsDecimalDigit(text[5]) && text[6] == '.' &&
           IsDecimalDigit(text[7]);
}

// Reads a status line ("HTTP/1.1 200 OK", the reason phrase optional) into `version` and
// `status`; throws for a line of any other shape, so that an answer in another protocol (a
// TLS alert, an SSH banner) never passes for an HTTP status.
void ParseStatusLine(const std::string& line, std::string& version, int& status) {
    std::vector<std::string> pieces = HttpUtils::SplitString(line, " ", 3);
    if (pieces.size() < 2 || !IsHttpVersion(pieces[0]) || pieces[1].size() != 3 ||
        !std::all_of(pieces[1].begin(), pieces[1].end(), IsDecimalDigit)) {
        throw std::runtime_error(kMalformedStatusLine);
    }
    version = pieces[0];
    status = std::stoi(pieces[1]);
}

// 1xx answers other than 101 announce a final answer still to come.
bool IsInterim(int status) { return status >= 100 && status < 200 && status != 101; }

bool SameOrigin(const Uri& a, const Uri& b) {
    return a.scheme == b.scheme && HttpUtils::CaseInsensitiveCompare(a.host, b.host) && a.GetPort() == b.GetPort();
}

}  // namespace

using internal::kCopyBufferSize;
using internal::OpenLocal;
using internal::OpenTcp;
using internal::WriteRequestHead;

HttpResponse::HttpResponse(const HttpRequest& request) : maxStringBodyLength(request.maxStringBodyLength) {
    Uri origin;
    std::string url = request.url;
    std::string method = request.method;
    std::shared_ptr<HttpRequestBody> body = request.body;
    bool bodyDropped = false;
    for (int redirects = 0;; ++redirects) {
        Uri uri;
        if (!Uri::TryParse(url, uri)) return;
        if (redirects == 0) origin = uri;
        std::shared_ptr<Stream> connection = request.unixSocket.empty()
                                                 ? OpenTcp(uri, SettingsOf(request))
                                                 : OpenLocal(request.unixSocket, uri, SettingsOf(request));
        if (!connection) return;

        HttpDictionary headers = request.requestHeaders;
        // A redirect to another origin must not carry the credentials meant for this one.
        if (!SameOrigin(uri, origin)) {
            for (std::string_view name : kCredentialHeaders) headers.Clear(std::string(name), /*keepName=*/false);
        }
        if (bodyDropped) {
            for (std::string_view name : kBodyHeaders) headers.Clear(std::string(name), /*keepName=*/false);
        }
        if (body) body->HandleHeaders(headers);
        WriteRequestHead(*connection, method, uri, headers);
        if (body) body->Write(connection);

        ReadHead(*connection);

        std::string location;
        Uri next;
        if (redirects < kMaxRedirects && request.followRedirects && IsRedirect(statusCode) &&
            responseHeaders.TryGetFirst("Location", location) && uri.Relative(location, next)) {
            responseHeaders.Clear();
            url = next.ToString();
            if (statusCode == kSeeOther) {
                if (method != "HEAD") method = "GET";
                body.reset();
                bodyDropped = true;
            }
            continue;
        }
        bodyless = method == "HEAD";
        handle = std::move(connection);
        return;
    }
}

HttpResponse::HttpResponse(std::shared_ptr<Stream> strm) {
    if (!strm) return;
    ReadHead(*strm);
    handle = std::move(strm);
}

HttpResponse::~HttpResponse() = default;

// A head that breaks off or oversteps its bounds must not pass for an answer: a caller that
// looks at the status alone would take it for a success with an empty body.
void HttpResponse::ReadHead(Stream& strm) {
    size_t budget = internal::kMaxHttpHead;
    for (;;) {
        std::string statusLine;
        const size_t budgetBefore = budget;
        HeadLine kind = ReadHeadLine(strm, statusLine, budget);
        if (kind == HeadLine::TooLong) throw std::runtime_error(kHeadTooLarge);
        // An empty line took its line end from the budget; a closed connection took nothing.
        if (kind == HeadLine::End)
            throw std::runtime_error(budget == budgetBefore ? kNoStatusLine : kMalformedStatusLine);
        ParseStatusLine(statusLine, version, statusCode);
        for (;;) {
            std::string line;
            kind = ReadHeadLine(strm, line, budget);
            if (kind == HeadLine::End) break;
            if (kind == HeadLine::TooLong) throw std::runtime_error(kHeadTooLarge);
            std::string name;
            std::string value;
            if (!internal::SplitHeaderLine(line, name, value)) {
                throw std::runtime_error("Malformed response header line");
            }
            responseHeaders.AddValue(std::move(name), std::move(value));
        }
        if (!IsInterim(statusCode)) return;
        responseHeaders.Clear();
    }
}

std::shared_ptr<Stream> HttpResponse::ReadAsStream() {
    if (!handle) return nullptr;
    if (!bodySource) bodySource = std::make_shared<Streams::BufferedStream>(handle, kBodyBufferSize);

    if (bodyless || statusCode == 204 || statusCode == 304)
        return std::make_shared<HttpStream>(bodySource, 0, /*recv=*/true, /*http1_1=*/true);
    if (responseHeaders.AnyEqualsCSV("Transfer-Encoding", "chunked"))
        return std::make_shared<HttpStream>(bodySource, -1, /*recv=*/true, /*http1_1=*/true);
    int64_t length = -1;
    // A negative length says nothing: the body then runs to the end of the connection.
    if (!responseHeaders.TryGetFirstInt("Content-Length", length) || length < 0) length = -1;
    return std::make_shared<HttpStream>(bodySource, length, /*recv=*/true, /*http1_1=*/false);
}

std::shared_ptr<Stream> HttpResponse::ReadAsStream(uint64_t maxLength) {
    std::shared_ptr<Stream> body = ReadAsStream();
    if (!body) return nullptr;
    return std::make_shared<internal::BoundedBodyStream>(std::move(body), maxLength);
}

std::string HttpResponse::ReadAsString() {
    std::shared_ptr<Stream> body = ReadAsStream(maxStringBodyLength);
    if (!body) return "";
    // The announced length is reserved up to a bound, so that a body that comes as
    // announced lands without a copy, while a lying "Content-Length" costs at most the bound
    // in advance. Past the bound, room grows geometrically, towards the announced length.
    const int64_t announced = body->GetLength();
    std::string text;
    if (announced > 0) text.reserve(static_cast<size_t>(std::min(announced, kMaxBodyReserve)));
    size_t piece = kBodyProbe;
    for (;;) {
        if (text.size() == text.capacity()) {
            // A full text grows only when a small read shows that more is coming, so a body
            // that fills its reserve exactly is never copied.
            uint8_t probe[kBodyProbe];
            const uint64_t count = body->Read(probe, sizeof probe);
            if (count == 0) return text;
            size_t room = std::max<size_t>(2 * text.capacity(), kBodyBufferSize);
            if (announced > static_cast<int64_t>(text.size() + count))
                room = std::min(room, static_cast<size_t>(announced));
            text.reserve(room);
            text.append(reinterpret_cast<const char*>(probe), count);
            continue;
        }
        // The bytes go straight from the connection into the text, a piece at a time, so
        // the zero fill of resize stays in the cache. The piece follows what the last read
        // brought, so the fill stays in proportion to the bytes that arrive, however few
        // each read gives.
        const size_t start = text.size();
        text.resize(start + std::min(text.capacity() - start, piece));
        const uint64_t count = body->Read(reinterpret_cast<uint8_t*>(text.data() + start), text.size() - start);
        text.resize(start + count);
        if (count == 0) return text;
        piece = std::clamp<size_t>(2 * count, kBodyProbe, kBodyReadPiece);
    }
}

void HttpResponse::CopyToStream(std::shared_ptr<Stream> dest) {
    if (!dest) return;
    std::shared_ptr<Stream> body = ReadAsStream();
    if (body) body->CopyTo(dest, kCopyBufferSize);
}

std::shared_ptr<Stream> HttpResponse::GetInternalStream() { return handle; }

}  // namespace Velmor::Framework::Http
