#include "framework/http/Uri.hpp"

#include <limits>
#include <utility>

#include "framework/core/BitConverter.hpp"
#include "framework/core/HttpUtils.hpp"
#include "framework/http/internal/UrlPath.hpp"

namespace Velmor::Framework::Http {

namespace {

// Takes the fragment ("#" on) and then the query ("?" on) off `text` into `target` and returns
// what stands before them.
std::string_view TakeFragmentAndQuery(std::string_view text, Uri& target) {
    if (const auto hash = text.find('#'); hash != std::string_view::npos) {
        target.fragment = text.substr(hash + 1);
        text = text.substr(0, hash);
    }
    if (const auto question = text.find('?'); question != std::string_view::npos) {
        HttpUtils::QueryParamsDecode(target.query, text.substr(question + 1));
        text = text.substr(0, question);
    }
    return text;
}

// Host and optional port; false, with the host unwritten, for a port that is not a plain
// decimal number up to 65535.
bool ParseAuthority(std::string_view authority, Uri& target) {
    const auto colon = authority.find(':');
    if (colon == std::string_view::npos) {
        target.host = authority;
        return true;
    }
    uint64_t port = 0;
    if (!Serialization::BitConverter::TryParseUnsigned(authority.substr(colon + 1), port, 10) ||
        port > std::numeric_limits<uint16_t>::max()) {
        return false;
    }
    target.port = static_cast<uint16_t>(port);
    target.host = authority.substr(0, colon);
    return true;
}

// A reference is a whole URL when its first "//" starts it (scheme-relative) or directly follows
// a scheme. A "//" further on, in a path ("/a//b") or in a query or fragment
// ("/login?next=https://..."), leaves it a path reference.
bool IsUrlReference(std::string_view text) {
    const auto slashes = text.find("//");
    if (slashes == std::string_view::npos) return false;
    const std::string_view before = text.substr(0, slashes);
    return before.empty() || (before.back() == ':' && before.find_first_of("/?#") == std::string_view::npos);
}

// A path that ends in "/", or in a "." or ".." segment, names a directory, and so does what it
// resolves to (RFC 3986 section 5.2.4). Losing that "/" would make a server's redirect from
// "/dir" to "/dir/" point back at "/dir" for ever.
bool NamesDirectory(std::string_view path) {
    if (path.ends_with('/')) return true;
    const std::string_view last = path.substr(path.find_last_of('/') + 1);
    return last == "." || last == "..";
}

std::string NormalisePath(std::string_view path, bool directory) {
    std::string text = internal::NormaliseUrlPath(path);
    if (directory && !text.ends_with('/')) text += '/';
    return text;
}

}  // namespace

bool Uri::TryParse(std::string_view text, Uri& target) {
    target.scheme.clear();
    target.port = 0;
    const auto slashes = text.find("//");
    if (slashes == std::string_view::npos) return false;
    target.scheme = text.substr(0, slashes);

    // The authority ends at the first "/", "?" or "#", so a query or fragment right after the
    // host (even one holding a "/") never becomes part of the host.
    const std::string_view rest = TakeFragmentAndQuery(text.substr(slashes + 2), target);
    const auto slash = rest.find('/');
    target.path = slash == std::string_view::npos ? std::string("/") : std::string(rest.substr(slash));
    return ParseAuthority(rest.substr(0, slash), target);
}

bool Uri::Relative(std::string_view text, Uri& target) const {
    if (text.empty()) return false;
    if (IsUrlReference(text)) {
        if (!TryParse(text, target)) return false;
        if (text.starts_with("//")) target.scheme = scheme;
        return true;
    }

    const std::string reference(TakeFragmentAndQuery(text, target));
    if (reference.starts_with('/')) {
        target.path = NormalisePath(reference, NamesDirectory(reference));
    } else {
        const std::string base = path.empty() ? std::string("/") : path;
        // A relative path replaces the base's last segment unless the base names a directory;
        // a reference of only a query or fragment keeps the base path.
        const bool replacesLast = !base.ends_with('/') && !reference.empty();
        const bool directory = NamesDirectory(reference.empty() ? base : reference);
        std::string joined = base;
        joined += replacesLast ? "/../" : "/";
        joined += reference;
        target.path = NormalisePath(joined, directory);
    }
    target.scheme = scheme;
    target.host = host;
    target.port = port;
    return true;
}

uint16_t Uri::GetPort() const {
    if (port != 0) return port;
    if (scheme == "http:" || scheme == "ws:") return 80;
    if (scheme == "https:" || scheme == "wss:") return 443;
    if (scheme == "ftp:") return 21;
    if (scheme == "sftp:") return 22;
    if (scheme == "tftp:") return 69;
    return 0;
}

std::string Uri::HostPort() const {
    std::string text = host;
    if (port != 0) {
        text += ':';
        text += std::to_string(port);
    }
    return text;
}

std::string Uri::GetQuery() const {
    std::string text;
    if (query.entries.empty()) return text;
    text += '?';
    text += HttpUtils::QueryParamsEncode(query);
    return text;
}

std::string Uri::GetPathAndQuery() const {
    std::string text;
    if (!path.starts_with('/')) text += '/';
    text += path;
    text += GetQuery();
    return text;
}

std::string Uri::ToString() const {
    std::string text = scheme;
    text += "//";
    text += HostPort();
    text += GetPathAndQuery();
    return text;
}

}  // namespace Velmor::Framework::Http
