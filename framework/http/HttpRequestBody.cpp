#include "framework/http/HttpRequestBody.hpp"

#include <memory>
#include <string>
#include <utility>

#include "framework/http/HttpStream.hpp"
#include "framework/http/internal/ClientExchange.hpp"
#include "framework/http/internal/HttpLines.hpp"

namespace Velmor::Framework::Http {

using Streams::Stream;
using internal::kCopyBufferSize;

HttpRequestBody::~HttpRequestBody() = default;
void HttpRequestBody::HandleHeaders(HttpDictionary&) {}

TextHttpRequestBody::TextHttpRequestBody(std::string text, std::string mimeType)
    : text(std::move(text)), mimeType(std::move(mimeType)) {}

void TextHttpRequestBody::HandleHeaders(HttpDictionary& headers) {
    headers.SetValue("Content-Type", mimeType);
    headers.SetValue("Content-Length", static_cast<int64_t>(text.size()));
}

void TextHttpRequestBody::Write(std::shared_ptr<Stream> connection) { internal::WriteText(*connection, text); }

StreamHttpRequestBody::StreamHttpRequestBody(std::shared_ptr<Stream> strm, std::string mimeType)
    : strm(std::move(strm)), mimeType(std::move(mimeType)) {}

// A stream that cannot seek answers 0 for its length without knowing it; sending that as
// "Content-Length: 0" would put the body bytes where the next message belongs.
bool StreamHttpRequestBody::LengthKnown() {
    int64_t length = strm->GetLength();
    return length > 0 || (length == 0 && strm->CanSeek());
}

void StreamHttpRequestBody::HandleHeaders(HttpDictionary& headers) {
    headers.SetValue("Content-Type", mimeType);
    if (LengthKnown()) headers.SetValue("Content-Length", strm->GetLength());
    else headers.SetValue("Transfer-Encoding", std::string("chunked"));
}

// A redirect writes the body again; without going back, the repeated request would announce
// the source's length and then send nothing.
void StreamHttpRequestBody::RewindForResend() {
    if (!strm->CanSeek()) return;
    if (firstSendPosition) strm->Seek(*firstSendPosition, Streams::SeekOrigin::Begin);
    else firstSendPosition = strm->GetPosition();
}

void StreamHttpRequestBody::Write(std::shared_ptr<Stream> connection) {
    RewindForResend();
    if (LengthKnown()) {
        strm->CopyTo(connection, kCopyBufferSize);
        return;
    }
    auto chunked = std::make_shared<HttpStream>(connection, -1, /*recv=*/false, /*http1_1=*/true);
    strm->CopyTo(chunked, kCopyBufferSize);
    chunked->Close();
}

}  // namespace Velmor::Framework::Http
