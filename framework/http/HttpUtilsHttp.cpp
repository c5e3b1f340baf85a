// The HTTP helpers of HttpUtils: reason phrases, query strings and the MIME registry.
#include "framework/core/HttpUtils.hpp"

#include <string_view>
#include <unordered_map>

#include "framework/core/Thread.hpp"
#include "framework/core/internal/MutexLock.hpp"
#include "framework/filesystem/VFSPath.hpp"
#include "framework/http/HttpDictionary.hpp"
#include "framework/http/StatusCode.hpp"

namespace Velmor::Framework::Http {

namespace {

// Get answers this for an extension it does not hold and for one registered with an empty type, so
// a caller never receives an empty media type.
constexpr std::string_view kDefaultMimeType = "application/octet-stream";

struct MimeRow {
    std::string_view extension;
    std::string_view mimeType;
};

// The keys are lower case, carry their leading dot and are compared exactly: ".html" is found,
// while "html" and ".HTML" get the default type unless someone registers them. The table only
// seeds the registry, so the order of its rows has no meaning while no extension appears twice; of
// two equal rows the constructor's emplace would keep the earlier.
constexpr MimeRow kBuiltInMimeTypes[] = {
    {".html", "text/html"},
    {".htm", "text/html"},
    {".txt", "text/plain"},
    {".log", "text/plain"},
    {".qelm", "text/qelm"},
    {".css", "text/css"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},
    {".bmp", "image/bmp"},
    {".avif", "image/avif"},
    {".heic", "image/heic"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".mp4", "video/mp4"},
    {".webm", "video/webm"},
    {".mov", "video/quicktime"},
    {".mkv", "video/x-matroska"},
    {".avi", "video/x-msvideo"},
    {".ts", "video/mp2t"},
    {".mp3", "audio/mpeg"},
    {".m4a", "audio/mp4"},
    {".ogg", "audio/ogg"},
    {".oga", "audio/ogg"},
    {".opus", "audio/ogg"},
    {".wav", "audio/wav"},
    {".flac", "audio/flac"},
    {".aac", "audio/aac"},
    {".weba", "audio/webm"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".zip", "application/zip"},
    {".gz", "application/gzip"},
    {".7z", "application/x-7z-compressed"},
    {".rar", "application/vnd.rar"},
    {".csv", "text/csv"},
    {".vtt", "text/vtt"},
    {".vcf", "text/v-card"},
    {".rss", "application/xml"},
    {".xml", "application/xml"},
    {".atom", "application/xml"},
    {".rdf", "application/xml"},
    {".wasm", "application/wasm"},
    {".webmanifest", "application/manifest+json"},
    {".m3u8", "application/vnd.apple.mpegurl"},
    {".mpd", "application/dash+xml"},
    {".md", "text/markdown"},
    {".epub", "application/epub+zip"},
    {".ics", "text/calendar"},
    {".apk", "application/vnd.android.package-archive"},
    {".dexa", "application/dexa"},
    {".brisel", "text/brisel"},
};

using Threading::internal::MutexLock;

// The process-wide extension-to-media-type table; every access holds `mutex`.
class mimetype_reg {
public:
    // The table is a compile-time constant, so it is ready even when this runs during static
    // initialisation. No lock is needed, because the function-local static in mime_reg shows the
    // object to no other thread before its construction has finished.
    mimetype_reg() {
        for (const auto& row : kBuiltInMimeTypes) mimeTypes.emplace(row.extension, row.mimeType);
    }

    // Returns a copy made while the lock is held. A reference into the map would let a concurrent
    // Set change the string under its reader.
    std::string Get(const std::string& extension) {
        MutexLock lock(mutex);
        const auto it = mimeTypes.find(extension);
        // Because the stored text is tested too, registering an empty type for an extension, even
        // a built-in one, puts it back to the default.
        if (it == mimeTypes.end() || it->second.empty()) return std::string(kDefaultMimeType);
        return it->second;
    }

    void Set(const std::string& extension, const std::string& mimeType) {
        MutexLock lock(mutex);
        // Inserts or overwrites, so unlike the emplace in the constructor a later registration
        // replaces a built-in row or an earlier one.
        mimeTypes[extension] = mimeType;
    }

private:
    Threading::Mutex mutex;
    std::unordered_map<std::string, std::string> mimeTypes;
};

// Built on first use, so no other unit's static initialiser can reach it before it exists.
mimetype_reg& mime_reg() {
    static mimetype_reg registry;
    return registry;
}

// Builds the registry before main, so the first lookup of a server thread finds it ready.
[[maybe_unused]] const bool kMimeRegistryBuilt = (mime_reg(), true);

// Adds one "name=value" piece of a query; a piece without "=" is a name with the empty value.
void DecodeQueryPair(HttpDictionary& dict, std::string_view piece) {
    // The first "=" splits the piece, so "a=b=c" is the name "a" with the value "b=c". The split
    // comes before the decoding; the other way round, a "%3D" inside a name would turn into a
    // separator.
    const auto equals = piece.find('=');
    if (equals == std::string_view::npos) {
        dict.AddValue(HttpUtils::UrlDecode(piece), std::string());
        return;
    }
    // For "a=" the value starts at index 2, the size of the piece. substr allows that position and
    // yields an empty view, so "a=" and "a" add the same pair.
    dict.AddValue(HttpUtils::UrlDecode(piece.substr(0, equals)), HttpUtils::UrlDecode(piece.substr(equals + 1)));
}

}  // namespace

// The switch has no default: a value that matches no case, which an enum can hold after a cast
// from a number, falls through to the empty string at the end and raises no exception.
std::string HttpUtils::StatusCodeString(StatusCode code) {
    switch (code) {
        case StatusCode::Continue: return "Continue";
        case StatusCode::SwitchingProtocols: return "Switching Protocols";
        case StatusCode::Processing: return "Processing";
        case StatusCode::EarlyHints: return "Early Hints";
        case StatusCode::OK: return "OK";
        case StatusCode::Created: return "Created";
        case StatusCode::Accepted: return "Accepted";
        case StatusCode::NonAuthoritativeInformation: return "Non-Authoritative Information";
        case StatusCode::NoContent: return "No Content";
        case StatusCode::ResetContent: return "Reset Content";
        case StatusCode::PartialContent: return "Partial Content";
        case StatusCode::MultiStatus: return "Multi-Status";
        case StatusCode::AlreadyReported: return "Already Reported";
        case StatusCode::IMUsed: return "IM Used";
        case StatusCode::MultipleChoices: return "Multiple Choices";
        case StatusCode::MovedPermanently: return "Moved Permanently";
        case StatusCode::Found: return "Found";
        case StatusCode::SeeOther: return "See Other";
        case StatusCode::NotModified: return "Not Modified";
        case StatusCode::UseProxy: return "Use Proxy";
        case StatusCode::TemporaryRedirect: return "Temporary Redirect";
        case StatusCode::PermanentRedirect: return "Permanent Redirect";
        case StatusCode::BadRequest: return "Bad Request";
        case StatusCode::Unauthorized: return "Unauthorized";
        case StatusCode::PaymentRequired: return "Payment Required";
        case StatusCode::Forbidden: return "Forbidden";
        case StatusCode::NotFound: return "Not Found";
        case StatusCode::MethodNotAllowed: return "Method Not Allowed";
        case StatusCode::NotAcceptable: return "Not Acceptable";
        case StatusCode::ProxyAuthenticationRequired: return "Proxy Authentication Required";
        case StatusCode::RequestTimeout: return "Request Timeout";
        case StatusCode::Conflict: return "Conflict";
        case StatusCode::Gone: return "Gone";
        case StatusCode::LengthRequired: return "Length Required";
        case StatusCode::PreconditionFailed: return "Precondition Failed";
        case StatusCode::PayloadTooLarge: return "Payload Too Large";
        case StatusCode::URITooLong: return "URI Too Long";
        case StatusCode::UnsupportedMediaType: return "Unsupported Media Type";
        case StatusCode::RangeNotSatisfiable: return "Range Not Satisfiable";
        case StatusCode::ExpectationFailed: return "Expectation Failed";
        case StatusCode::ImATeapot: return "I'm a teapot";
        case StatusCode::MisdirectedRequest: return "Misdirected Request";
        case StatusCode::UnprocessableContent: return "Unprocessable Content";
        case StatusCode::Locked: return "Locked";
        case StatusCode::FailedDependency: return "Failed Dependency";
        case StatusCode::TooEarly: return "Too Early";
        case StatusCode::UpgradeRequired: return "Upgrade Required";
        case StatusCode::PreconditionRequired: return "Precondition Required";
        case StatusCode::TooManyRequests: return "Too Many Requests";
        case StatusCode::RequestHeaderFieldsTooLarge: return "Request Header Fields Too Large";
        case StatusCode::UnavailableForLegalReasons: return "Unavailable For Legal Reasons";
        case StatusCode::InternalServerError: return "Internal Server Error";
        case StatusCode::NotImplemented: return "Not Implemented";
        case StatusCode::ServiceUnavailable: return "Service Unavailable";
        case StatusCode::GatewayTimeout: return "Gateway Timeout";
        case StatusCode::HTTPVersionNotSupported: return "HTTP Version Not Supported";
        case StatusCode::VariantAlsoNegotiates: return "Variant Also Negotiates";
        case StatusCode::InsufficientStorage: return "Insufficient Storage";
        case StatusCode::LoopDetected: return "Loop Detected";
        case StatusCode::NotExtended: return "Not Extended";
        case StatusCode::NetworkAuthenticationRequired: return "Network Authentication Required";
    }
    return {};
}

// Writes one pair per value and repeats the name for each: "a" holding 1 and 2, followed by "b"
// holding the empty text, becomes "a=1&a=2&b=". The pairs come in the order in which the
// dictionary iterates its entries, and no leading "?" is written.
std::string HttpUtils::QueryParamsEncode(const HttpDictionary& dict) {
    std::string text;
    for (const auto& [name, values] : dict.entries) {
        if (values.empty()) continue;
        const std::string encodedName = UrlEncode(name);
        for (const auto& value : values) {
            // Each pair writes at least its "=", so the text is non-empty from the first pair on,
            // and "&" lands only between pairs even when the first name and value are both empty.
            if (!text.empty()) text += '&';
            text += encodedName;
            text += '=';
            text += UrlEncode(value);
        }
    }
    return text;
}

// Clears nothing in the dictionary first. The cuts are made on the raw text, so an encoded "%26"
// stays inside its value. A leading "?" is not stripped and would become part of the first name.
void HttpUtils::QueryParamsDecode(HttpDictionary& dict, std::string_view text) {
    while (true) {
        const auto ampersand = text.find('&');
        // For "a=1&b" the first round finds the ampersand at 3, takes "a=1" and drops four
        // characters; the second finds none, so substr takes the whole rest, "b", before the
        // return. An empty piece, as in "a&&b" or an empty text, is passed on too, as an empty
        // name with an empty value.
        DecodeQueryPair(dict, text.substr(0, ampersand));
        if (ampersand == std::string_view::npos) return;
        text.remove_prefix(ampersand + 1);
    }
}

std::string HttpUtils::GetMimeType(const std::string& extension) { return mime_reg().Get(extension); }

std::string HttpUtils::GetMimeTypePath(const Filesystem::VFSPath& path) { return mime_reg().Get(path.GetExtension()); }

// Takes effect for the whole process, for lookups on every thread from then on.
void HttpUtils::AddMimeType(const std::string& extension, const std::string& mimeType) {
    mime_reg().Set(extension, mimeType);
}

// Registers the type for the extension, not for this one path: other paths with the same extension
// get it too.
void HttpUtils::AddMimeTypePath(const Filesystem::VFSPath& path, const std::string& mimeType) {
    mime_reg().Set(path.GetExtension(), mimeType);
}

}  // namespace Velmor::Framework::Http
