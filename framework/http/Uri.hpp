#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/http/HttpDictionary.hpp"

namespace Velmor::Framework::Http {

// An absolute URL as the HTTP client uses it: scheme with its colon ("https:"), host as written,
// explicit port (0 = the scheme's default), raw path, decoded query (case-sensitive names) and a
// fragment that is never printed. Nothing is percent-decoded except the query; there is no user
// information part and no IPv6 literal. A plain value; not thread-safe.
class Uri {
public:
    Uri() = default;

    // Parses `text` into `target`, which should be freshly constructed: query pairs are added to
    // what it holds. False when the text has no "//" or a bad port; some fields may then already
    // have been written.
    [[nodiscard]] static bool TryParse(std::string_view text, Uri& target);
    // Resolves a reference (an absolute or scheme-relative URL, an absolute or relative path,
    // possibly with a query and fragment) against this URI into a freshly constructed `target`.
    // Paths come out normalised (no ".", ".." or empty segments) and keep the trailing "/" of
    // a reference that names a directory. False for an empty text or an absolute URL that does
    // not parse.
    [[nodiscard]] bool Relative(std::string_view text, Uri& target) const;

    // The explicit port, else the default of a lowercase scheme (http: 80, https: 443, ws: 80,
    // wss: 443, ftp: 21, sftp: 22, tftp: 69), else 0.
    uint16_t GetPort() const;
    // The host, with ":" and the port only when one was given explicitly.
    std::string HostPort() const;
    // Empty, or "?" and the encoded query in name order.
    std::string GetQuery() const;
    // The request target: the path (always beginning with "/") and the query.
    std::string GetPathAndQuery() const;
    // The URL without its fragment.
    std::string ToString() const;

    std::string scheme;
    std::string host;
    uint16_t port = 0;
    std::string path;
    HttpDictionary query{true};
    std::string fragment;
};

}  // namespace Velmor::Framework::Http
