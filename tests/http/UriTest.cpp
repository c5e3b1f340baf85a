/*
 * Checks Uri from both ends: TryParse turns a text into fields that the tests compare directly,
 * and ToString, HostPort, GetQuery and GetPathAndQuery turn those fields back into text. Relative
 * joins the two, taking a parsed base and a reference and filling a second Uri. The tests share no
 * state, since each builds its own Uri objects, and the larger ones walk a table whose row name is
 * printed on a mismatch. Some tests write fields by hand to reach states that parsing does not
 * produce, such as a path without its leading slash.
 */
#include "framework/http/Uri.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Velmor::Framework::Http::Uri;

TEST(UriTest, ParsesUrlsIntoTheirParts) {
    struct Case {
        const char* name;
        const char* text;
        const char* scheme;
        const char* host;
        uint16_t port;
        const char* path;
        const char* fragment;
        // The fragment is not part of the printed form: the first row's text ends in "#top", its
        // printed text does not.
        const char* printed;  // ToString
        const char* hostPort;
        // An explicit port wins; with a stored 0 the scheme decides, which gives 443 for "https:"
        // and 0 where the scheme has no known default.
        uint16_t effectivePort;  // GetPort
    };
    const Case cases[] = {
        {"every part", "https://h:8443/a/b?x=1&y=2#top", "https:", "h", 8443, "/a/b", "top",
         "https://h:8443/a/b?x=1&y=2", "h:8443", 8443},
        {"host alone", "http://example.com", "http:", "example.com", 0, "/", "", "http://example.com/", "example.com",
         80},
        {"host and fragment", "http://h#frag", "http:", "h", 0, "/", "frag", "http://h/", "h", 80},
        {"host and query", "http://h?a=1", "http:", "h", 0, "/", "", "http://h/?a=1", "h", 80},
        {"host and query holding a slash", "http://h?next=/x", "http:", "h", 0, "/", "", "http://h/?next=%2fx", "h",
         80},
        {"host and fragment holding a slash", "https://h#/x/y", "https:", "h", 0, "/", "/x/y", "https://h/", "h", 443},
        {"host, port, query and fragment", "http://h:81?q#f", "http:", "h", 81, "/", "f", "http://h:81/?q=", "h:81",
         81},
        {"explicit default port is kept", "http://h:80/", "http:", "h", 80, "/", "", "http://h:80/", "h:80", 80},
        {"port zero means the default", "https://h:0/p", "https:", "h", 0, "/p", "", "https://h/p", "h", 443},
        {"largest port", "http://h:65535/", "http:", "h", 65535, "/", "", "http://h:65535/", "h:65535", 65535},
        {"scheme-relative", "//h/p", "", "h", 0, "/p", "", "//h/p", "h", 0},
        {"scheme-relative with port", "//h:81/p", "", "h", 81, "/p", "", "//h:81/p", "h:81", 81},
        {"uppercase scheme has no default", "HTTP://H/", "HTTP:", "H", 0, "/", "", "HTTP://H/", "H", 0},
        {"unknown scheme", "gopher://h/", "gopher:", "h", 0, "/", "", "gopher://h/", "h", 0},
        {"user without password stays in the host", "http://user@h/", "http:", "user@h", 0, "/", "", "http://user@h/",
         "user@h", 80},
        {"doubled slashes in the path stay", "http://h//a//b", "http:", "h", 0, "//a//b", "", "http://h//a//b", "h",
         80},
        {"path is not decoded", "http://h/a%20b/", "http:", "h", 0, "/a%20b/", "", "http://h/a%20b/", "h", 80},
        {"empty host", "file:///etc/x", "file:", "", 0, "/etc/x", "", "file:///etc/x", "", 0},
        {"empty fragment", "http://h/p#", "http:", "h", 0, "/p", "", "http://h/p", "h", 80},
        {"second hash stays in the fragment", "http://h/p#a#b", "http:", "h", 0, "/p", "a#b", "http://h/p", "h", 80},
    };
    for (const auto& c : cases) {
        Uri uri;
        // ASSERT leaves the whole test at the first text that does not parse, because the field
        // checks below would mean nothing for it.
        ASSERT_TRUE(Uri::TryParse(c.text, uri)) << c.name;
        EXPECT_EQ(uri.scheme, c.scheme) << c.name;
        EXPECT_EQ(uri.host, c.host) << c.name;
        EXPECT_EQ(uri.port, c.port) << c.name;
        EXPECT_EQ(uri.path, c.path) << c.name;
        EXPECT_EQ(uri.fragment, c.fragment) << c.name;
        EXPECT_EQ(uri.ToString(), c.printed) << c.name;
        EXPECT_EQ(uri.HostPort(), c.hostPort) << c.name;
        EXPECT_EQ(uri.GetPort(), c.effectivePort) << c.name;
    }
}

// A text needs "//" to parse, and a port, once its colon is there, must be plain digits no greater
// than 65535. Signs, blanks and an empty port are refused, not skipped or read as 0. A user name
// with a password fails here, although a user name alone is accepted as part of the host.
TEST(UriTest, RejectsTextsWithoutSlashesOrWithABadPort) {
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"no slashes", "mailto:someone@example.com"},
        {"one slash", "http:/h/p"},
        {"empty text", ""},
        {"empty port", "http://h:/p"},
        {"signed port", "http://h:+80/"},
        {"negative port", "http://h:-1/"},
        {"blank before port", "http://h: 80/"},
        {"blank after port", "http://h:80 /"},
        {"port beyond 16 bits", "http://h:65536/"},
        {"huge port", "http://h:99999999999999999999999/"},
        {"letters in port", "http://h:8a/"},
        {"user and password", "http://user:secret@h/"},
        {"IPv6 literal", "http://[::1]:8080/"},
    };
    for (const auto& c : cases) {
        Uri uri;
        EXPECT_FALSE(Uri::TryParse(c.text, uri)) << c.name;
        // A failed parse must leave the host of a fresh Uri empty, so a caller that overlooks the
        // result does not find half a URL there.
        EXPECT_EQ(uri.host, "") << c.name << ": host written on failure";
    }
}

// The query is stored by name, so printing sorts by name but keeps the order of values under one
// name: "?b=2&a=1&b=3" becomes "?a=1&b=2&b=3". Printing is therefore not a copy of the input:
// "flag" gains an equals sign, a bare "?" becomes one entry with empty name and value, and escapes
// come out with lower-case hex digits.
TEST(UriTest, DecodesTheQueryAndPrintsItInNameOrder) {
    struct Case {
        const char* name;
        const char* text;
        const char* query;   // GetQuery
        const char* target;  // GetPathAndQuery
    };
    const Case cases[] = {
        {"no query", "http://h/p", "", "/p"},
        {"repeated name keeps its values in order", "http://h/p?b=2&a=1&b=3", "?a=1&b=2&b=3", "/p?a=1&b=2&b=3"},
        {"name without equals sign", "http://h/?flag", "?flag=", "/?flag="},
        {"bare question mark", "http://h/p?", "?=", "/p?="},
        {"escapes decoded and re-encoded", "http://h/?q=a+b%26c%3D", "?q=a+b%26c%3d", "/?q=a+b%26c%3d"},
        {"names are case-sensitive", "http://h/?A=1&a=2", "?A=1&a=2", "/?A=1&a=2"},
    };
    for (const auto& c : cases) {
        Uri uri;
        ASSERT_TRUE(Uri::TryParse(c.text, uri)) << c.name;
        EXPECT_EQ(uri.GetQuery(), c.query) << c.name;
        EXPECT_EQ(uri.GetPathAndQuery(), c.target) << c.name;
    }

    Uri uri;
    ASSERT_TRUE(Uri::TryParse("http://h/?q=a+b%26c", uri));
    // Looks at the stored value itself, which the printed forms cannot show. The query is split at
    // '&' before it is decoded, so "%26" ends up inside one value and does not start a second
    // entry.
    EXPECT_EQ(uri.query.entries.at("q"), std::vector<std::string>({"a b&c"}));
}

// With every field empty, ToString still writes its fixed parts: the "//" before the host and the
// "/" that stands for an empty path, hence "///".
TEST(UriTest, DefaultConstructedUri) {
    Uri uri;
    EXPECT_EQ(uri.GetPathAndQuery(), "/");
    EXPECT_EQ(uri.ToString(), "///");
    EXPECT_EQ(uri.GetPort(), 0);
    EXPECT_EQ(uri.HostPort(), "");
    EXPECT_TRUE(uri.query.entries.empty());
}

// The lookup compares the scheme exactly, colon and lower case included, so "http" and "Https:"
// have no default. The stored port stays 0 here, which is what makes GetPort turn to the scheme.
TEST(UriTest, DefaultPortsBySchemeExactly) {
    const struct {
        const char* scheme;
        uint16_t port;
    } cases[] = {
        {"http:", 80}, {"ws:", 80},   {"https:", 443}, {"wss:", 443}, {"ftp:", 21},
        {"sftp:", 22}, {"tftp:", 69}, {"Https:", 0},   {"http", 0},   {"", 0},
    };
    for (const auto& c : cases) {
        Uri uri;
        uri.scheme = c.scheme;
        EXPECT_EQ(uri.GetPort(), c.port) << '"' << c.scheme << '"';
    }
}

TEST(UriTest, PathWithoutLeadingSlashIsPrintedWithOne) {
    Uri uri;
    ASSERT_TRUE(Uri::TryParse("http://h", uri));
    // Assigned directly because a parsed URL has a path starting with "/"; the printing methods
    // have to add the slash themselves.
    uri.path = std::string("a/b");
    EXPECT_EQ(uri.GetPathAndQuery(), "/a/b");
    EXPECT_EQ(uri.ToString(), "http://h/a/b");
}

// A relative path replaces what follows the last slash of the base path: "other" against
// "/dir/page" gives "/dir/other". Dot segments are then resolved, stopping at the root, and
// doubled slashes shrink to one. A reference with its own host is taken as a URL instead, and its
// path keeps its doubled slashes. The base's query is dropped in every row, even when the
// reference is only a fragment.
TEST(UriTest, ResolvesReferencesAgainstABase) {
    struct Case {
        const char* name;
        const char* base;
        const char* reference;
        const char* resolved;  // ToString of the target
        // Compared on its own, since ToString leaves the fragment out.
        const char* fragment;
    };
    const Case cases[] = {
        {"sibling", "http://h:8080/dir/page?base=1", "other", "http://h:8080/dir/other", ""},
        {"parent", "http://h:8080/dir/page", "../up", "http://h:8080/up", ""},
        {"above the root", "http://h/dir/page", "../../../x", "http://h/x", ""},
        {"absolute path with query", "http://h:8080/dir/page?base=1", "/abs?y=2", "http://h:8080/abs?y=2", ""},
        {"directory reference keeps its slash", "http://h/dir/page", "sub/", "http://h/dir/sub/", ""},
        {"absolute directory reference keeps its slash", "http://h/dir", "/dir/", "http://h/dir/", ""},
        {"directory after dot segments", "http://h/dir/page", "/a/b/../c/", "http://h/a/c/", ""},
        {"doubled slash at the end", "http://h/dir/page", "a//", "http://h/dir/a/", ""},
        {"dot names the base's directory", "http://h/dir/page", ".", "http://h/dir/", ""},
        {"dot dot names the parent directory", "http://h/a/b/c", "..", "http://h/a/", ""},
        {"last segment dot dot", "http://h/dir/page", "x/..", "http://h/dir/", ""},
        {"dot dot back at the root", "http://h/dir/page", "../..", "http://h/", ""},
        {"dot inside a name is no dot segment", "http://h/dir/page", "x/.y", "http://h/dir/x/.y", ""},
        {"query only keeps a directory base", "http://h/dir/", "?q=1", "http://h/dir/?q=1", ""},
        {"fragment only keeps a directory base", "http://h/dir//", "#f", "http://h/dir/", "f"},
        {"base naming a directory", "http://h/dir/", "x", "http://h/dir/x", ""},
        {"base at the root", "http://h/", "x/y", "http://h/x/y", ""},
        {"dot segments", "http://h/dir/page", "/a/./b/../c", "http://h/a/c", ""},
        {"current directory", "http://h/dir/page", "./", "http://h/dir/", ""},
        {"fragment only keeps the base path", "http://h/dir//page?base=1", "#part", "http://h/dir/page", "part"},
        {"query only keeps the base path", "http://h/dir/page?base=1", "?q=1", "http://h/dir/page?q=1", ""},
        {"path, query and fragment", "http://h/dir/page", "x?a=1#f", "http://h/dir/x?a=1", "f"},
        {"scheme-relative takes the base scheme", "https://h:8443/dir/page", "//cdn.example/x?v=1",
         "https://cdn.example/x?v=1", ""},
        {"absolute URL", "http://h/dir/page", "https://other:444/z", "https://other:444/z", ""},
        {"absolute URL keeps its doubled slashes", "http://h/", "http://o//a", "http://o//a", ""},
        // A "//" inside a query or a path does not make the reference a URL.
        {"URL passed as a query value", "http://h:8080/dir/page", "/login?next=https://evil/x",
         "http://h:8080/login?next=https%3a%2f%2fevil%2fx", ""},
        {"relative path with a URL in its query", "http://h/dir/page", "go?to=http://o/",
         "http://h/dir/go?to=http%3a%2f%2fo%2f", ""},
        {"doubled slash inside an absolute path", "http://h/dir/page", "/a//b", "http://h/a/b", ""},
        {"doubled slash inside a relative path", "http://h/dir/page", "a//b", "http://h/dir/a/b", ""},
        {"URL in a fragment", "http://h/dir/page", "#http://o/", "http://h/dir/page", "http://o/"},
        // A segment ending in ':' is a name in a URL, never a drive as in a file path: read as
        // a drive, "/a:" became "a:/", which a client then followed to another resource.
        {"absolute, ending in a colon", "http://h/dir/page", "/a:", "http://h/a:", ""},
        {"absolute with query, ending in a colon", "http://h/dir/page", "/a:?q=1", "http://h/a:?q=1", ""},
        {"first segment ending in a colon", "http://h/dir/page", "/c:/x", "http://h/c:/x", ""},
        {"relative, ending in a colon", "http://h/dir/page", "a:", "http://h/dir/a:", ""},
        {"relative at the root, ending in a colon", "http://h/", "a:", "http://h/a:", ""},
        {"parent step, then a colon", "http://h/dir/page", "../a:", "http://h/a:", ""},
        {"base segment ending in a colon", "http://h/c:/page", "x", "http://h/c:/x", ""},
        {"parent step to a colon base", "http://h/c:/d/page", "../y", "http://h/c:/y", ""},
        {"directory ending in a colon", "http://h/dir/page", "/a:/", "http://h/a:/", ""},
    };
    for (const auto& c : cases) {
        Uri base;
        ASSERT_TRUE(Uri::TryParse(c.base, base)) << c.name;
        // A new target for each row, so that nothing left by the row before can satisfy the
        // checks.
        Uri target;
        ASSERT_TRUE(base.Relative(c.reference, target)) << c.name;
        EXPECT_EQ(target.ToString(), c.resolved) << c.name;
        EXPECT_EQ(target.fragment, c.fragment) << c.name;
        // ToString would hide a path that lost its leading "/".
        EXPECT_TRUE(target.path.starts_with('/')) << c.name << ": " << target.path;
    }
}

// Checks the fields one by one, as the printed URL alone would not tell a stored port from one
// worked out from the scheme. The host keeps its capital letter.
TEST(UriTest, RelativeCopiesTheBaseAuthority) {
    Uri base;
    ASSERT_TRUE(Uri::TryParse("https://Example.com:8443/a/b?x=1", base));
    Uri target;
    ASSERT_TRUE(base.Relative("c", target));
    EXPECT_EQ(target.scheme, "https:");
    EXPECT_EQ(target.host, "Example.com");
    EXPECT_EQ(target.port, 8443);
    EXPECT_EQ(target.path, "/a/c");
    EXPECT_TRUE(target.query.entries.empty()) << "the base's query was carried over";
}

TEST(UriTest, RelativeAgainstABaseWithoutPath) {
    Uri base;
    ASSERT_TRUE(Uri::TryParse("http://h", base));
    // TryParse has stored "/" for this base, so the path must be emptied by hand to reach the case
    // without any slash to cut at.
    base.path.clear();
    Uri target;
    ASSERT_TRUE(base.Relative("x", target));
    EXPECT_EQ(target.ToString(), "http://h/x");
}

TEST(UriTest, RelativeFailures) {
    Uri base;
    ASSERT_TRUE(Uri::TryParse("http://h/dir/page", base));

    Uri untouched;
    // A marker value: an empty reference is refused, and the target must come back exactly as the
    // caller passed it.
    untouched.host = "keep";
    EXPECT_FALSE(base.Relative("", untouched));
    EXPECT_EQ(untouched.host, "keep");
    EXPECT_EQ(untouched.path, "");

    Uri target;
    // A reference that names its own host must pass the same port rules as TryParse: 99999 exceeds
    // 16 bits and "x" is no number. The base is no fallback for either.
    EXPECT_FALSE(base.Relative("http://o:99999/", target));
    EXPECT_FALSE(base.Relative("//o:x/", target));
}

// Long runs of separators, which would show up as a crash, a stack overflow or a very slow run if
// the work per character grew with the text. Whether a text is accepted is left open in the loop;
// an accepted one must still print something.
TEST(UriTest, HostileTextsParseWithoutHarm) {
    auto repeat = [](std::string_view piece, int times) {
        std::string text;
        for (int i = 0; i < times; ++i) text += piece;
        return text;
    };
    // The checks after the loop pick entries 1 and 4 by position, so new texts belong at the end.
    const std::string texts[] = {
        std::string(200000, '/'),
        "http://h/?" + std::string(100000, '&'),
        "http://h/?" + std::string(100000, '%'),
        "http://" + std::string(100000, ':'),
        "/" + repeat("../", 50000) + "x",
        repeat("a/", 100000),
        repeat("?#", 100000),
    };
    Uri base;
    ASSERT_TRUE(Uri::TryParse("http://h/dir/page", base));
    for (const std::string& text : texts) {
        Uri parsed;
        if (Uri::TryParse(text, parsed)) {
            EXPECT_FALSE(parsed.ToString().empty());
        }
        Uri resolved;
        if (base.Relative(text, resolved)) {
            EXPECT_FALSE(resolved.ToString().empty());
        }
    }

    Uri resolved;
    ASSERT_TRUE(base.Relative(texts[4], resolved));
    // 50000 parent steps from the root stay at the root, leaving only "/x".
    EXPECT_EQ(resolved.ToString(), "http://h/x");
    Uri parsed;
    ASSERT_TRUE(Uri::TryParse(texts[1], parsed));
    // 100000 ampersands separate 100001 empty pieces. Each is kept as an empty value under the
    // empty name, none being dropped or merged.
    EXPECT_EQ(parsed.query.entries.at("").size(), 100001u);
}

}  // namespace
