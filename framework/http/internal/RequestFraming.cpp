/*
 * Decides from the headers alone how a request's body is delimited. Of looks at Transfer-Encoding
 * first and turns to Content-Length when there is none. Both are judged item by item through
 * EachValueItem, so a header held as several values and one value with a comma list give the same
 * result.
 */
#include "framework/http/internal/RequestFraming.hpp"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/HttpUtils.hpp"
#include "framework/http/internal/HttpLines.hpp"

namespace Velmor::Framework::Http::internal {

namespace {

// Calls `visit` with every comma-separated item of every value, blanks trimmed; stops and
// answers false as soon as `visit` does.
template <typename Visit>
bool EachValueItem(const std::vector<std::string>& values, Visit visit) {
    for (std::string_view list : values) {
        // The visitor is copied into each call, so one that counts or compares across values must
        // capture its state by reference.
        if (!EachListItem(list, visit)) return false;
    }
    return true;
}

// Digits only: no sign, no blank inside, no overflow.
std::optional<int64_t> ParseLength(std::string_view text) {
    int64_t value = 0;
    // from_chars would accept a leading minus, so the first byte has to be a digit.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The one length every item agrees on; repeating the same length is allowed.
std::optional<int64_t> AgreedLength(const std::vector<std::string>& values) {
    std::optional<int64_t> agreed;
    bool valid = EachValueItem(values, [&](std::string_view item) {
        std::optional<int64_t> length = ParseLength(item);
        // "5, 5" gives 5, while "5, 6" and "5," fail, the last for its empty item.
        if (!length || (agreed && *agreed != *length)) return false;
        agreed = length;
        return true;
    });
    return valid ? agreed : std::nullopt;
}

bool IsOnlyChunked(const std::vector<std::string>& values) {
    int codings = 0;
    bool chunked = EachValueItem(values, [&](std::string_view item) {
        ++codings;
        return HttpUtils::CaseInsensitiveCompare(item, "chunked");
    });
    // The count refuses "chunked, chunked", where each item passes, and an empty list of values,
    // where the visitor is not called at all.
    return chunked && codings == 1;
}

}  // namespace

RequestFraming RequestFraming::Of(const HttpDictionary& headers, std::string_view version) {
    auto transferEncoding = headers.entries.find("Transfer-Encoding");
    auto contentLength = headers.entries.find("Content-Length");
    bool hasCoding = transferEncoding != headers.entries.end();
    bool hasLength = contentLength != headers.entries.end();
    if (hasCoding) {
        if (hasLength || version != "HTTP/1.1" || !IsOnlyChunked(transferEncoding->second)) return {Kind::Invalid, 0};
        return {Kind::Chunked, 0};
    }
    if (!hasLength) return {Kind::Empty, 0};
    std::optional<int64_t> length = AgreedLength(contentLength->second);
    if (!length) return {Kind::Invalid, 0};
    return {Kind::Length, *length};
}

}  // namespace Velmor::Framework::Http::internal
