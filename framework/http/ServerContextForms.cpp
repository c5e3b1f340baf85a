// ServerContext's reading of form bodies: "multipart/form-data" for handlers, and
// "application/x-www-form-urlencoded" for the server before the handler runs.

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/HttpUtils.hpp"
#include "framework/http/ContentDisposition.hpp"
#include "framework/http/ServerContext.hpp"
#include "framework/http/internal/DiscardStream.hpp"
#include "framework/http/internal/FormBudget.hpp"
#include "framework/http/internal/HttpLines.hpp"
#include "framework/http/internal/RequestFraming.hpp"
#include "framework/http/internal/UrlEncodedForm.hpp"

namespace Velmor::Framework::Http {

namespace {

constexpr std::string_view kMultipartForm = "multipart/form-data";
constexpr std::string_view kUrlEncodedForm = "application/x-www-form-urlencoded";
constexpr std::string_view kBoundaryParameter = "boundary=";
constexpr std::string_view kDefaultPartType = "application/octet-stream";
constexpr size_t kOutputBlock = 1024;
constexpr uint64_t kFormReadBlock = 64 * 1024;
constexpr const char* kFieldsTooLarge = "Form fields too large";
constexpr const char* kPartHeadTooLarge = "Form part head too large";

// A form that oversteps its bounds gets its 413 at once; the exception then ends the
// handler's parsing, and nothing more can be sent.
[[noreturn]] void RefuseForm(ServerContext& ctx, const char* reason) {
    ctx.WithStatusCode(StatusCode::PayloadTooLarge).SendErrorPage(/*showPath=*/true);
    throw std::runtime_error(reason);
}

// A plain field's value, charged to the form's budget as it grows.
class FieldSink : public Streams::Stream {
public:
    FieldSink(ServerContext& ctx, internal::FormBudget& budget) : ctx(ctx), budget(budget) {}
    uint64_t Write(const uint8_t* buffer, uint64_t length) override {
        if (!budget.TakeBytes(length)) RefuseForm(ctx, kFieldsTooLarge);
        value.append(reinterpret_cast<const char*>(buffer), length);
        return length;
    }
    bool CanWrite() override { return true; }

    std::string value;

private:
    ServerContext& ctx;
    internal::FormBudget& budget;
};

// The delimiter of the boundary parameter: "--" and the boundary, which may stand in
// double quotes (RFC 2046 allows them, and browsers send them for some boundaries) and
// ends at the next ";" otherwise, where a further parameter starts. Empty without one.
std::string DelimiterOf(std::string_view contentType) {
    size_t at = contentType.find(kBoundaryParameter);
    if (at == std::string_view::npos) return "";
    std::string_view boundary = contentType.substr(at + kBoundaryParameter.size());
    if (boundary.starts_with('"')) {
        boundary.remove_prefix(1);
        boundary = boundary.substr(0, boundary.find('"'));
    } else {
        boundary = internal::TrimBlanks(boundary.substr(0, boundary.find(';')));
    }
    return "--" + std::string(boundary);
}

// Finds the delimiter line "CR LF --boundary" in the body. The CR LF before a delimiter
// belongs to it; at the start of a scan the delimiter also counts without one. Matching
// keeps the longest held prefix that can still become a delimiter, so a part's content
// that ends in bytes resembling the start of a delimiter is not mistaken for it, and
// every byte is looked at a bounded number of times.
class DelimiterScanner {
public:
    explicit DelimiterScanner(const std::string& delimiter) : pattern("\r\n" + delimiter), fallback(pattern.size()) {
        for (size_t i = 1, matched = 0; i < pattern.size(); ++i) {
            while (matched > 0 && pattern[i] != pattern[matched]) matched = fallback[matched - 1];
            if (pattern[i] == pattern[matched]) ++matched;
            fallback[i] = matched;
        }
    }

    // Copies `source` up to the next delimiter into `destination` and consumes the rest of
    // the delimiter's line. True unless that was the closing delimiter ("--" after it).
    // Held bytes that never became a delimiter before the source ended are dropped.
    bool Scan(Streams::Stream& source, Streams::Stream& destination) {
        std::string output;
        output.reserve(kOutputBlock);
        // The CR LF in front of a delimiter at the very start of the scan is implied.
        size_t matched = 2;
        size_t implied = 2;
        auto emitHeld = [&](size_t count) {
            for (size_t i = std::min(count, implied); i < count; ++i) Emit(output, destination, pattern[i]);
            implied -= std::min(count, implied);
        };
        for (;;) {
            int byte = source.ReadByte();
            if (byte < 0) break;
            char ch = static_cast<char>(byte);
            while (matched > 0 && pattern[matched] != ch) {
                size_t shorter = fallback[matched - 1];
                emitHeld(matched - shorter);
                matched = shorter;
            }
            if (pattern[matched] == ch) {
                if (++matched == pattern.size()) {
                    Flush(output, destination);
                    return ConsumeDelimiterLine(source);
                }
            } else {
                Emit(output, destination, ch);
            }
        }
        Flush(output, destination);
        return true;
    }

private:
    static void Emit(std::string& output, Streams::Stream& destination, char ch) {
        output.push_back(ch);
        if (output.size() == kOutputBlock) Flush(output, destination);
    }

    static void Flush(std::string& output, Streams::Stream& destination) {
        if (output.empty()) return;
        internal::WriteText(destination, output);
        output.clear();
    }

    // The rest of a delimiter line up to its line feed; "--" marks the closing delimiter.
    static bool ConsumeDelimiterLine(Streams::Stream& source) {
        bool more = true;
        int dashes = 0;
        for (;;) {
            int byte = source.ReadByte();
            if (byte < 0 || byte == '\n') return more;
            if (byte == '-') {
                if (++dashes == 2) more = false;
            } else {
                dashes = 0;
            }
        }
    }

    std::string pattern;
    std::vector<size_t> fallback;
};

// The header lines of one part, bounded like a request head; lines without a colon are
// skipped.
HttpDictionary ReadPartHeaders(ServerContext& ctx, Streams::Stream& source) {
    HttpDictionary headers(/*caseSensitive=*/false);
    size_t headLeft = internal::kMaxRequestHead;
    std::string line;
    std::string name;
    std::string value;
    for (size_t lines = 0;; ++lines) {
        internal::HeadLine kind = internal::ReadHeadLine(source, line, headLeft, internal::kMaxRequestHeadLine);
        if (kind == internal::HeadLine::End) return headers;
        if (kind == internal::HeadLine::TooLong || lines == internal::kMaxRequestHeaderLines) {
            RefuseForm(ctx, kPartHeadTooLarge);
        }
        if (internal::SplitHeaderLine(line, name, value)) headers.AddValue(name, value);
    }
}

}  // namespace

bool ServerContext::NeedToParseFormData() const {
    if (method == "GET" || method == "HEAD") return false;
    std::string contentType;
    return requestHeaders.TryGetFirst("Content-Type", contentType) &&
           internal::HasMediaType(contentType, kMultipartForm);
}

void ServerContext::ParseFormData(const FormPartHandler& onFilePart) {
    if (method == "GET" || method == "HEAD") return;
    if (!NeedToParseFormData()) throw std::runtime_error("Not form data");
    std::string contentType;
    // NeedToParseFormData has found it.
    static_cast<void>(requestHeaders.TryGetFirst("Content-Type", contentType));
    std::string delimiter = DelimiterOf(contentType);
    if (delimiter.empty()) return;
    DelimiterScanner scanner(delimiter);

    // Through the body stream, so that a chunked upload is decoded and the scan stops at
    // the body's end instead of waiting on the connection for bytes that never come.
    std::shared_ptr<Streams::Stream> body = OpenRequestStream();
    internal::FormBudget budget;
    internal::DiscardStream preamble;
    bool morePartsFollow = scanner.Scan(*body, preamble);
    while (morePartsFollow) {
        HttpDictionary partHeaders = ReadPartHeaders(*this, *body);
        std::string partType;
        if (!partHeaders.TryGetFirst("Content-Type", partType)) partType = kDefaultPartType;
        std::string dispositionText;
        if (!partHeaders.TryGetFirst("Content-Disposition", dispositionText)) return;
        ContentDisposition disposition;
        ContentDisposition::TryParse(dispositionText, disposition);
        if (!budget.TakeField()) RefuseForm(*this, kFieldsTooLarge);

        if (disposition.filename.empty()) {
            if (!budget.TakeBytes(disposition.fieldName.size())) RefuseForm(*this, kFieldsTooLarge);
            FieldSink field(*this, budget);
            morePartsFollow = scanner.Scan(*body, field);
            formFields.AddValue(disposition.fieldName, std::move(field.value));
            continue;
        }
        std::shared_ptr<Streams::Stream> destination =
            onFilePart ? onFilePart(partType, disposition.filename, disposition.fieldName) : nullptr;
        if (!destination) destination = std::make_shared<internal::DiscardStream>();
        morePartsFollow = scanner.Scan(*body, *destination);
    }
}

namespace internal {

bool ReadUrlEncodedForm(Streams::Stream& stream, ServerContext& ctx, const RequestFraming& framing) {
    using Kind = RequestFraming::Kind;
    std::string contentType;
    if (ctx.method == "GET" || ctx.method == "HEAD") return true;
    if (!ctx.requestHeaders.TryGetFirst("Content-Type", contentType) || !HasMediaType(contentType, kUrlEncodedForm)) {
        return true;
    }
    if (framing.kind != Kind::Length && framing.kind != Kind::Chunked) return true;
    auto refuse = [&ctx](StatusCode code) {
        ctx.WithStatusCode(code).SendErrorPage(/*showPath=*/true);
        return false;
    };
    const bool bounded = framing.kind == Kind::Length;
    if (bounded && framing.length < 1) return refuse(StatusCode::BadRequest);
    if (bounded && static_cast<uint64_t>(framing.length) > kMaxFormBytes) {
        return refuse(StatusCode::PayloadTooLarge);
    }
    std::shared_ptr<Streams::Stream> chunked = bounded ? nullptr : ctx.OpenRequestStream();
    Streams::Stream& source = bounded ? stream : *chunked;

    FormBudget budget;
    std::string field;
    auto decodeField = [&] {
        if (!budget.TakeField()) return false;
        HttpUtils::QueryParamsDecode(ctx.formFields, field);
        field.clear();
        return true;
    };
    std::vector<char> block(kFormReadBlock);
    uint64_t received = 0;
    for (uint64_t left = bounded ? static_cast<uint64_t>(framing.length) : std::numeric_limits<uint64_t>::max();
         left != 0;) {
        uint64_t got = source.Read(reinterpret_cast<uint8_t*>(block.data()), std::min<uint64_t>(left, block.size()));
        if (got == 0 && bounded) return refuse(StatusCode::BadRequest);
        if (got == 0) break;
        if (!budget.TakeBytes(got)) return refuse(StatusCode::PayloadTooLarge);
        left -= got;
        received += got;
        std::string_view text(block.data(), got);
        for (size_t ampersand; (ampersand = text.find('&')) != std::string_view::npos;) {
            field.append(text.substr(0, ampersand));
            if (!decodeField()) return refuse(StatusCode::PayloadTooLarge);
            text.remove_prefix(ampersand + 1);
        }
        field.append(text);
    }
    if (received == 0) return refuse(StatusCode::BadRequest);
    if (!decodeField()) return refuse(StatusCode::PayloadTooLarge);
    return true;
}

}  // namespace internal

}  // namespace Velmor::Framework::Http
