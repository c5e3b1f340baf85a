// ServerContext's sending of a stream, whole or as one byte range of the request's
// "Range" header, and its redirects.

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/BitConverter.hpp"
#include "framework/core/HttpUtils.hpp"
#include "framework/http/ServerContext.hpp"
#include "framework/http/internal/HttpLines.hpp"

namespace Velmor::Framework::Http {

namespace {

constexpr uint64_t kCopyBlock = 1024;

// First and last byte of a range; `last` -1 stands for "to the end".
struct ByteRange {
    int64_t first = 0;
    int64_t last = -1;
};

int64_t ParsePosition(const std::string& text, const char* failure) {
    int64_t value;
    if (!Serialization::BitConverter::TryParseSigned(text, value, 10)) throw std::runtime_error(failure);
    return value;
}

// The positions of "a-b", "a-" or "-n" for a source of `length` bytes.
ByteRange ParseRange(const std::string& begin, const std::string& end, int64_t length) {
    constexpr const char* kBadBegin = "Failed to parse the beginning of the Range header";
    constexpr const char* kBadEnd = "Failed to parse the end of the Range header";
    ByteRange range;
    if (!begin.empty()) {
        range.first = ParsePosition(begin, kBadBegin);
        if (!end.empty()) range.last = ParsePosition(end, kBadEnd);
        return range;
    }
    if (end.empty()) throw std::runtime_error(kBadEnd);
    int64_t suffix = ParsePosition(end, kBadEnd);
    // A suffix of no bytes, or of a negative count, starts past the end: unsatisfiable.
    // Testing before subtracting keeps the arithmetic inside 64 bits.
    if (suffix <= 0) {
        range.first = length;
    } else {
        range.first = suffix >= length ? 0 : length - suffix;
    }
    range.last = length - 1;
    return range;
}

// The content of a seekable source is what lies from its position on: a handler that
// skipped a prefix (a header of its own file format, say) sends and announces the rest.
// `start` is that position and `length` the bytes from it to the end.
struct SeekableContent {
    int64_t start = 0;
    int64_t length = 0;
};

SeekableContent ContentOf(Streams::Stream& source) {
    int64_t whole = source.GetLength();
    if (whole < 0) return {0, whole};
    int64_t start = std::clamp<int64_t>(source.GetPosition(), 0, whole);
    return {start, whole - start};
}

void SendWholeStream(ServerContext& ctx, Streams::Stream& source, int64_t length) {
    if (length < 0) return;
    ctx.WithSingleHeader("Accept-Ranges", "bytes").WithSingleHeader("Content-Length", std::to_string(length));
    ctx.WriteHeaders();
    if (ctx.method != "HEAD") source.CopyToLimit(ctx.strm, static_cast<uint64_t>(length), kCopyBlock);
}

void SendRange(ServerContext& ctx, Streams::Stream& source, ByteRange range, SeekableContent content) {
    ctx.WithSingleHeader("Accept-Ranges", "bytes")
        .WithSingleHeader("Content-Length", std::to_string(range.last - range.first + 1))
        .WithSingleHeader("Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) +
                                               "/" + std::to_string(content.length))
        .WithStatusCode(StatusCode::PartialContent)
        .WriteHeaders();
    if (ctx.method == "HEAD") return;
    source.Seek(content.start + range.first, Streams::SeekOrigin::Begin);
    uint8_t block[kCopyBlock];
    int64_t position = range.first;
    for (;;) {
        uint64_t wanted = std::min<uint64_t>(static_cast<uint64_t>(range.last - position + 1), kCopyBlock);
        if (wanted == 0) return;
        uint64_t got = source.Read(block, wanted);
        if (got == 0) return;
        ctx.strm->WriteBlock(block, got);
        position += static_cast<int64_t>(got);
    }
}

void SendRangeNotSatisfiable(ServerContext& ctx, int64_t length) {
    ctx.WithStatusCode(StatusCode::RangeNotSatisfiable)
        .WithSingleHeader("Content-Range", "bytes */" + std::to_string(length))
        .WriteHeaders();
}

void SendHeadOnlyBadRequest(ServerContext& ctx) { ctx.WithStatusCode(StatusCode::BadRequest).WriteHeaders(); }

// The one range of a range list ("0-1", or " 0-1 ," as a list of one), split at commas
// with or without blanks; empty items do not count. False for none or several.
bool TryGetOnlyRange(std::string_view list, std::string& range) {
    size_t items = 0;
    internal::EachListItem(list, [&](std::string_view item) {
        if (item.empty()) return true;
        range.assign(item);
        return ++items == 1;
    });
    return items == 1;
}

}  // namespace

void ServerContext::SendStream(std::shared_ptr<Streams::Stream> source) {
    if (sent) return;
    if (!source || !source->CanRead()) throw std::runtime_error("Cannot read from stream");
    if (source->EndOfStream()) throw std::runtime_error("End of stream");
    if (!source->CanSeek()) {
        auto body = OpenResponseStream();
        if (!body) throw std::runtime_error("Can't open response stream");
        if (method != "HEAD") source->CopyTo(body, kCopyBlock);
        return;
    }
    SeekableContent content = ContentOf(*source);
    int64_t length = content.length;
    std::string rangeHeader;
    if (!requestHeaders.TryGetFirst("Range", rangeHeader)) return SendWholeStream(*this, *source, length);

    std::vector<std::string> unitAndRanges = HttpUtils::SplitString(rangeHeader, "=", 2);
    if (unitAndRanges.size() != 2) {
        statusCode = static_cast<int>(StatusCode::BadRequest);
        return SendErrorPage(/*showPath=*/true);
    }
    if (unitAndRanges[0] != "bytes") return SendHeadOnlyBadRequest(*this);
    std::string onlyRange;
    if (!TryGetOnlyRange(unitAndRanges[1], onlyRange)) return SendHeadOnlyBadRequest(*this);
    std::vector<std::string> bounds = HttpUtils::SplitString(onlyRange, "-", 2);
    if (bounds.size() != 2) return SendHeadOnlyBadRequest(*this);

    ByteRange range = ParseRange(bounds[0], bounds[1], length);
    // A last position past the end asks for everything up to the end (RFC 9110 14.1.2);
    // only a first position past it cannot be served.
    if (range.last == -1 || range.last >= length) range.last = length - 1;
    if (range.first > range.last) return SendRangeNotSatisfiable(*this, length);
    SendRange(*this, *source, range, content);
}

ServerContext& ServerContext::SendRedirect(const std::string& url) { return WithLocationHeader(url).WriteHeaders(); }

ServerContext& ServerContext::SendRedirect(const std::string& url, StatusCode code) {
    return WithLocationHeader(url, code).WriteHeaders();
}

}  // namespace Velmor::Framework::Http
