/*
 * Reads a Content-Disposition header value into its type, field name and file name, and writes one
 * back. TryParse cuts the text into pieces with SplitParameters, takes the first as the type and
 * matches the rest by exact, case-sensitive name, removing quotes before percent-decoding.
 * ToString goes the other way, encoding each name before it is quoted.
 */
#include "framework/http/ContentDisposition.hpp"

#include <string_view>
#include <vector>

#include "framework/core/HttpUtils.hpp"

namespace Velmor::Framework::Http {

namespace {

constexpr std::string_view kUtf8Prefix = "UTF-8''";

// A quoted value loses its first and last character, whatever the last one is; a lone
// quote becomes empty.
std::string Unquote(std::string_view value) {
    if (value.empty() || value.front() != '"') return std::string(value);
    if (value.size() == 1) return "";
    return std::string(value.substr(1, value.size() - 2));
}

// The quotes go first, so a "%22" inside the value decodes to a character of the name and is not
// taken for a delimiter.
std::string DecodeValue(std::string_view value) { return HttpUtils::UrlPathDecode(Unquote(value)); }

// The text split at every "; " that stands outside double quotes, so that a quoted name
// may hold "; " itself. Inside quotes a backslash keeps the next character from ending them.
std::vector<std::string_view> SplitParameters(std::string_view text) {
    constexpr std::string_view kSeparator = "; ";
    std::vector<std::string_view> pieces;
    bool quoted = false;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted && c == '\\') {
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && text.substr(i, kSeparator.size()) == kSeparator) {
            pieces.push_back(text.substr(start, i - start));
            start = i + kSeparator.size();
            // The loop's ++i then lands on `start`. In "form-data; name=x" the separator is at 9,
            // so the piece is [0, 9), `start` is 11 and `i` becomes 10.
            i = start - 1;
        }
    }
    // Runs even for empty text, so there is at least one piece and the caller may take front()
    // unchecked.
    pieces.push_back(text.substr(start));
    return pieces;
}

std::string QuotedParameter(std::string_view name, const std::string& value) {
    return std::string(name) + "=\"" + HttpUtils::UrlPathEncode(value, /*keepSpaces=*/true) + "\"";
}

}  // namespace

bool ContentDisposition::TryParse(std::string text, ContentDisposition& out) {
    std::vector<std::string_view> pieces = SplitParameters(text);
    out.type = pieces.front();
    bool haveExtendedName = false;
    for (size_t i = 1; i < pieces.size(); ++i) {
        std::string_view piece = pieces[i];
        size_t equals = piece.find('=');
        if (equals == std::string_view::npos) continue;
        std::string_view name = piece.substr(0, equals);
        std::string_view value = piece.substr(equals + 1);
        if (name == "filename*") {
            // Another charset prefix is skipped without setting the flag, so a plain "filename"
            // still counts.
            if (value.starts_with(kUtf8Prefix)) {
                out.filename = HttpUtils::UrlPathDecode(value.substr(kUtf8Prefix.size()));
                haveExtendedName = true;
            }
        } else if (name == "filename") {
            if (!haveExtendedName) out.filename = DecodeValue(value);
        } else if (name == "name") {
            out.fieldName = DecodeValue(value);
        }
    }
    return true;
}

std::string ContentDisposition::ToString() const {
    std::vector<std::string> parts{type};
    if (!fieldName.empty()) parts.push_back(QuotedParameter("name", fieldName));
    if (!filename.empty()) parts.push_back(QuotedParameter("filename", filename));
    return HttpUtils::Join("; ", parts);
}

}  // namespace Velmor::Framework::Http
