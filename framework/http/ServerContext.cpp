/*
 * Builds one HTTP response and reads the matching request body over a shared connection stream.
 * The setters only change the status and header fields in memory; nothing reaches the connection
 * until a sending call gets to WriteHead, which runs the queued interceptors, checks the headers
 * and writes the head. The `sent` flag ties the sending calls together: WriteHead sets it, and
 * later calls see it and leave the connection alone. Bodies of known size go through SendBody,
 * which sends small ones with the head and larger ones through the stream from OpenResponseStream.
 * Error and exception pages take the same path, after dropping headers that belonged to other
 * content.
 */
#include "framework/http/ServerContext.hpp"

#include <stdexcept>
#include <string_view>
#include <utility>

#include "framework/core/HttpUtils.hpp"
#include "framework/core/StreamReader.hpp"
#include "framework/filesystem/VFSPath.hpp"
#include "framework/http/ContentDisposition.hpp"
#include "framework/http/HttpStream.hpp"
#include "framework/http/internal/DiscardStream.hpp"
#include "framework/http/internal/HttpLines.hpp"
#include "framework/http/internal/RequestFraming.hpp"
#include "framework/http/internal/UrlPath.hpp"

namespace Velmor::Framework::Http {

namespace {

constexpr std::string_view kServerName = "VelmorFrameworkWebServer";
constexpr std::string_view kHttp11 = "HTTP/1.1";
// Size of the blocks in which ReadStream copies a request body.
constexpr uint64_t kBodyCopyBlock = 1024;
// Largest body SendBody joins to the head. The limit is inclusive: 16384 bytes go out with the
// head, 16385 go through a response stream.
constexpr uint64_t kBodyWithHead = 16 * 1024;

// Drops every header name or value that could end its line early (CR, LF or NUL) and
// answers whether any was found; the head must not carry text that a client would read as
// further headers.
bool RemoveHeadBreakingHeaders(HttpDictionary& headers) {
    bool found = false;
    for (auto entry = headers.entries.begin(); entry != headers.entries.end();) {
        if (internal::BreaksHeadLine(entry->first)) {
            // `erase` gives the iterator after the removed entry, so the loop must not advance
            // again on this path.
            entry = headers.entries.erase(entry);
            found = true;
            continue;
        }
        auto& values = entry->second;
        // Only the bad values go: "a", "b\r\nX: 1", "c" becomes "a", "c" and the answer is true. A
        // name that loses every value stays in the dictionary but yields no line, because
        // WriteHead writes one line per value.
        for (auto value = values.begin(); value != values.end();) {
            if (internal::BreaksHeadLine(*value)) {
                value = values.erase(value);
                found = true;
            } else {
                ++value;
            }
        }
        ++entry;
    }
    return found;
}

// Headers that describe the content the handler meant to send, or how it was framed: an
// error page that kept them would be saved under the handler's file name, taken for a part
// or a version of that content, or decoded as what it is not. The page's own type and
// length replace "Content-Type" and "Content-Length".
constexpr std::string_view kContentHeaders[] = {
    "Content-Disposition",
    "Content-Encoding",
    "Content-Language",
    "Content-Location",
    "Content-MD5",
    "Content-Range",
    "ETag",
    "Last-Modified",
    "Transfer-Encoding",
};

// Sends an error or exception page with the response headers the handler set, except those
// that describe other content.
void SendHtmlPage(ServerContext& ctx, const std::string& page) {
    // This must come before SendText, which writes the head. "Transfer-Encoding" matters even when
    // the handler never set it: OpenResponseStream adds it before WriteHead, so if WriteHead
    // throws, it would otherwise stand beside the page's "Content-Length".
    for (std::string_view name : kContentHeaders) ctx.responseHeaders.Clear(std::string(name), /*keepName=*/false);
    ctx.WithMimeType("text/html").SendText(page);
}

// An empty query adds no "?", so "/a" stays "/a".
std::string WithQuery(const std::string& path, const HttpDictionary& query) {
    if (query.entries.empty()) return path;
    return path + "?" + HttpUtils::QueryParamsEncode(query);
}

// Gives -1 when TryGetFirstInt finds no number; OpenResponseStream takes that as a body of unknown
// length.
int64_t DeclaredLength(const HttpDictionary& headers) {
    int64_t length;
    if (headers.TryGetFirstInt("Content-Length", length)) return length;
    return -1;
}

}  // namespace

ServerContextData::~ServerContextData() = default;

// Members are initialised in the order the class declares them, so `strm` is copied from the
// parameter before `connection` moves it away. Declaring `connection` ahead of `strm` would leave
// `strm` empty.
ServerContext::ServerContext(std::shared_ptr<Streams::Stream> strm, bool debug)
    : debug(debug), strm(strm), connection(std::move(strm)) {
    // Set as an ordinary header, so a handler can still replace it with WithSingleHeader.
    responseHeaders.SetValue("Server", std::string(kServerName));
}

// The map holds raw owning pointers: a value must come from `new`, must not be stored under two
// names, and is not freed when another one overwrites it in the map.
ServerContext::~ServerContext() {
    for (auto& [name, value] : data) delete value;
}

std::shared_ptr<Streams::Stream> ServerContext::GetStream() { return strm; }

std::string ServerContext::GetUrlWithQuery() const { return WithQuery(path, queryParams); }

std::string ServerContext::GetOriginalPathWithQuery() const { return WithQuery(originalPath, queryParams); }

std::string ServerContext::GetServerRoot() const {
    if (originalPath == path) return "/";
    Filesystem::VFSPath original = Filesystem::VFSPath::ParseUriPath(originalPath);
    Filesystem::VFSPath rewritten = Filesystem::VFSPath::ParseUriPath(path);
    // From here on the original path has more parts than the rewritten one. Without this check the
    // unsigned subtraction below could wrap to a huge size.
    if (rewritten.parts.size() >= original.parts.size()) return "/";
    // Only the number of parts counts, not their text: for original "/app/api/users" and path
    // "/users", 3 - 1 = 2 leading parts stay, "app" and "api".
    original.parts.resize(original.parts.size() - rewritten.parts.size());
    return internal::UrlPathText(original);
}

std::string ServerContext::MakeAbsolute(const std::string& url) const {
    if (url.starts_with("http://") || url.starts_with("https://") || url.starts_with("/")) return url;
    // With the root "/" and "login" the join gives "//login", so the result has to be normalised
    // before use.
    return internal::NormaliseUrlPath(GetServerRoot() + "/" + url);
}

bool ServerContext::Debug() const { return debug; }

ServerContext& ServerContext::WithStatusCode(StatusCode code) {
    statusCode = static_cast<int>(code);
    return *this;
}

ServerContext& ServerContext::WithMimeType(const std::string& mimeType) {
    responseHeaders.SetValue("Content-Type", mimeType);
    return *this;
}

ServerContext& ServerContext::WithHeader(const std::string& name, const std::string& value) {
    responseHeaders.AddValue(name, value);
    return *this;
}

ServerContext& ServerContext::WithSingleHeader(const std::string& name, const std::string& value) {
    responseHeaders.SetValue(name, value);
    return *this;
}

ServerContext& ServerContext::WithLastModified(const Date::DateTime& time) {
    responseHeaders.SetValue("Last-Modified", time);
    return *this;
}

ServerContext& ServerContext::WithContentDisposition(const std::string& filename, bool isInline) {
    ContentDisposition disposition;
    disposition.type = isInline ? "inline" : "attachment";
    disposition.filename = filename;
    return WithSingleHeader("Content-Disposition", disposition.ToString());
}

ServerContext& ServerContext::WithLocationHeader(const std::string& url) {
    return WithSingleHeader("Location", MakeAbsolute(url));
}

ServerContext& ServerContext::WithLocationHeader(const std::string& url, StatusCode code) {
    WithStatusCode(code);
    return WithLocationHeader(url);
}

ServerContext& ServerContext::WithHeaderIntercepter(std::function<bool(ServerContext&)> interceptor) {
    interceptors.push_back(std::move(interceptor));
    return *this;
}

ServerContext& ServerContext::WithDebug(bool flag) {
    debug = flag;
    return *this;
}

ServerContext& ServerContext::WriteHeaders() {
    WriteHead();
    return *this;
}

// Returns true only when this very call wrote the head. OpenResponseStream relies on that to avoid
// handing out a body stream for a response that something else has sent.
bool ServerContext::WriteHead(std::string_view body) {
    if (sent) return false;
    while (!interceptors.empty()) {
        // Taken off the queue before it runs. An interceptor that itself sends a response enters
        // WriteHead again, and one still queued would then run without end. One that throws is
        // gone as well, so it does not run again for the exception page.
        auto interceptor = std::move(interceptors.front());
        interceptors.pop_front();
        if (interceptor(*this)) break;
    }
    // Checked a second time because an interceptor may have sent a whole response meanwhile.
    if (sent) return false;
    // Runs after the interceptors so that headers they add are checked too. Since the bad values
    // are removed before the throw and `sent` is still false, SendException can still answer with
    // the remaining headers.
    if (RemoveHeadBreakingHeaders(responseHeaders)) {
        throw std::runtime_error("Response header contains CR, LF or NUL");
    }
    // Set before the write, so a write that fails partway is never followed by a second head on
    // the same connection.
    sent = true;
    if (responseHeaders.entries.find("Date") == responseHeaders.entries.end()) {
        responseHeaders.SetValue("Date", Date::DateTime::NowUTC());
    }
    // One write for the whole head: the bytes are those of one line per write, without
    // sending each line in a packet of its own.
    std::string head = "HTTP/1.1 " + std::to_string(statusCode) + " " +
                       HttpUtils::StatusCodeString(static_cast<StatusCode>(statusCode)) + "\r\n";
    for (const auto& [name, values] : responseHeaders.entries) {
        for (const std::string& value : values) head += name + ": " + value + "\r\n";
    }
    head += "\r\n";
    head += body;
    internal::WriteText(*strm, head);
    return true;
}

std::shared_ptr<Streams::Stream> ServerContext::OpenResponseStream() {
    return OpenResponseStream([this](int64_t length, bool http11) {
        return std::make_shared<HttpStream>(strm, length, /*recv=*/false, http11);
    });
}

std::shared_ptr<Streams::Stream> ServerContext::OpenResponseStream(const BodyMaker& makeBody) {
    if (sent) return nullptr;
    // The framing is settled before WriteHead because "Transfer-Encoding" has to be part of the
    // head. A known length wins: with "Content-Length: 500" nothing is chunked, and `makeBody`
    // gets 500.
    int64_t length = DeclaredLength(responseHeaders);
    bool http11 = version == kHttp11;
    if (http11 && length == -1) responseHeaders.SetValue("Transfer-Encoding", std::string("chunked"));
    // An interceptor that answered by itself has sent the whole response already.
    if (!WriteHead()) return nullptr;
    // The head keeps the length or chunked header that GET would have had, while the handler can
    // write its body as usual.
    if (method == "HEAD") return std::make_shared<internal::DiscardStream>();
    return makeBody(length, http11);
}

void ServerContext::SendBody(const uint8_t* bytes, uint64_t length) {
    // Returns before touching the headers, so they keep describing the response that went out.
    if (sent) return;
    responseHeaders.SetValue("Content-Length", length);
    // A small body goes out in the write of the head, so the client gets both at once.
    if (length <= kBodyWithHead) {
        // HEAD still announces the real length but gets no body bytes.
        bool bodyless = method == "HEAD";
        WriteHead(bodyless ? std::string_view() : std::string_view(reinterpret_cast<const char*>(bytes), length));
        return;
    }
    // Finds the "Content-Length" set above, so the stream is bounded rather than chunked. It is
    // null when an interceptor has answered instead.
    auto body = OpenResponseStream();
    if (body) body->WriteBlock(bytes, length);
}

void ServerContext::SendBytes(const std::vector<uint8_t>& bytes) { SendBody(bytes.data(), bytes.size()); }

void ServerContext::SendText(const std::string& text) {
    SendBody(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void ServerContext::SendErrorPage(bool showPath) {
    if (sent) return;
    std::string status =
        std::to_string(statusCode) + " " + HttpUtils::StatusCodeString(static_cast<StatusCode>(statusCode));
    std::string page;
    if (showPath) {
        // The path comes from the client and must be encoded, or markup in it would become part of
        // the page.
        std::string shownPath = HttpUtils::HtmlEncode(originalPath);
        page = "<html><head><title>File " + shownPath + " " +
               HttpUtils::StatusCodeString(static_cast<StatusCode>(statusCode)) +
               "</title><meta name=\"color-scheme\" content=\"dark light\"></head><body><h1>" + status + "</h1><h4>" +
               shownPath + "</h4></body></html>";
    } else {
        page = "<html><head><title>" + status +
               "</title><meta name=\"color-scheme\" content=\"dark light\"></head><body><h1>" + status +
               "</h1></body></html>";
    }
    SendHtmlPage(*this, page);
}

void ServerContext::SendBadRequest() {
    // Keeps `statusCode` equal to what was sent when the head is already out.
    if (sent) return;
    statusCode = static_cast<int>(StatusCode::BadRequest);
    SendErrorPage(/*showPath=*/false);
}

void ServerContext::SendNotFound() {
    if (sent) return;
    statusCode = static_cast<int>(StatusCode::NotFound);
    SendErrorPage(/*showPath=*/true);
}

void ServerContext::SendException(const std::exception& exception) {
    try {
        // Once the head is out, the page is dropped by the `sent` checks further down, so no HTML
        // ends up inside a body that was already started.
        statusCode = static_cast<int>(StatusCode::InternalServerError);
        if (!debug) {
            SendErrorPage(/*showPath=*/true);
            return;
        }
        std::string shownPath = HttpUtils::HtmlEncode(originalPath);
        SendHtmlPage(*this,
                     "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"UTF-8\"> <meta name=\"viewport\" "
                     "content=\"width=device-width, initial-scale=1.0\"><title>Internal Server Error at " +
                         shownPath +
                         "</title><meta name=\"color-scheme\" content=\"dark light\"></head><body><h1>Internal "
                         "Server Error at " +
                         shownPath + "</h1><p>what(): " + HttpUtils::HtmlEncode(exception.what()) +
                         "</p></body></html>");
    } catch (...) {
        // The connection has failed too; there is no one left to answer.
    }
}

std::shared_ptr<Streams::Stream> ServerContext::OpenRequestStream() {
    using Kind = internal::RequestFraming::Kind;
    internal::RequestFraming framing = internal::RequestFraming::Of(requestHeaders, version);
    switch (framing.kind) {
        // Length 0 gives a body that ends at once; reading `strm` directly would instead run on
        // into whatever the client sends next.
        case Kind::Empty: return std::make_shared<HttpStream>(strm, 0, /*recv=*/true, /*http1_1=*/true);
        case Kind::Length: return std::make_shared<HttpStream>(strm, framing.length, /*recv=*/true, /*http1_1=*/true);
        // A length of -1 together with HTTP/1.1 selects chunked decoding.
        case Kind::Chunked: return std::make_shared<HttpStream>(strm, -1, /*recv=*/true, /*http1_1=*/true);
        case Kind::Invalid: break;
    }
    // The server refuses such requests before a handler runs; a context made elsewhere must
    // not guess where the body ends either.
    throw std::runtime_error("Request body framing is ambiguous");
}

void ServerContext::ReadStream(std::shared_ptr<Streams::Stream> destination) {
    // A null destination leaves the body unread on the connection.
    if (!destination) return;
    OpenRequestStream()->CopyTo(std::move(destination), kBodyCopyBlock);
}

std::string ServerContext::ReadString() {
    // A context without a connection gives an empty text instead of opening a request stream over
    // a null one.
    if (!strm) return "";
    TextStreams::StreamReader reader(OpenRequestStream());
    return reader.ReadToEnd();
}

}  // namespace Velmor::Framework::Http
