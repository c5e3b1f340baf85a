/*
 * Checks how HttpUtils turns status numbers into reason phrases, query text into a dictionary and
 * back, and file extensions into MIME types. The query tests feed text through QueryParamsDecode
 * into an HttpDictionary and compare a plain copy of its entries, or send the dictionary on
 * through QueryParamsEncode. The MIME tests share one table that lives as long as the program, so
 * a row added in one test is seen by later ones and by other threads.
 */
#include "framework/core/HttpUtils.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "framework/filesystem/VFSPath.hpp"
#include "framework/http/HttpDictionary.hpp"
#include "framework/http/StatusCode.hpp"

namespace {

using Velmor::Framework::Filesystem::VFSPath;
using Velmor::Framework::Http::HttpDictionary;
using Velmor::Framework::Http::HttpUtils;
using Velmor::Framework::Http::StatusCode;

using Entries = std::map<std::string, std::vector<std::string>>;

// Copying into a plain std::map gives exact, byte-wise key comparison whatever ordering the
// dictionary uses. A case-insensitive dictionary is thus still checked for the spelling of the
// name it kept.
Entries Contents(const HttpDictionary& dict) { return Entries(dict.entries.begin(), dict.entries.end()); }

TEST(StatusCodeStringTest, EveryReasonPhrase) {
    const std::map<int, std::string> phrases = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Content"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    // A map silently drops a second row with the same key, so the count catches a number typed
    // twice as well as a row left out.
    ASSERT_EQ(phrases.size(), 61u);
    // Every number from -1 to 1000: the listed ones have their phrase, all others (502, 306 and
    // 0 among them) the empty text.
    for (int code = -1; code <= 1000; ++code) {
        const auto it = phrases.find(code);
        const std::string expected = it == phrases.end() ? "" : it->second;
        EXPECT_EQ(HttpUtils::StatusCodeString(static_cast<StatusCode>(code)), expected) << code;
    }
    EXPECT_EQ(HttpUtils::StatusCodeString(StatusCode::NotFound), "Not Found");
    EXPECT_EQ(static_cast<int>(StatusCode::ImATeapot), 418);
}

TEST(QueryParamsTest, DecodesIntoTheDictionary) {
    struct Case {
        const char* name;
        std::string text;
        Entries expected;
    };
    // Text is split at & and then at the first = of each piece before anything is unescaped, so
    // %26 and %3D stay data. Traced: a=1&b&a=2& gives the pieces a=1, b, a=2 and an empty one; b
    // and the empty piece get an empty value, and the values of a collect in order of arrival.
    const Case cases[] = {
        {"empty and repeated names", "a=1&b&a=2&", {{"", {""}}, {"a", {"1", "2"}}, {"b", {""}}}},
        {"later equals signs stay in the value", "x=1=2", {{"x", {"1=2"}}}},
        {"empty text is one empty pair", "", {{"", {""}}}},
        {"lone ampersand is two empty pairs", "&", {{"", {"", ""}}}},
        {"empty name", "=v", {{"", {"v"}}}},
        {"names and values are decoded",
         "a+b=c%26d%3D&%C3%A9=%e2%82%ac",
         {{"a b", {"c&d="}}, {"\xC3\xA9", {"\xE2\x82\xAC"}}}},
        {"names are case-sensitive", "A=1&a=2", {{"A", {"1"}}, {"a", {"2"}}}},
        {"unfinished escape is dropped", "q=100%", {{"q", {"100"}}}},
    };
    for (const auto& c : cases) {
        // Decoding appends, so each case needs its own dictionary. It must be case-sensitive, or
        // A=1&a=2 would end as one name.
        HttpDictionary dict(/*caseSensitive=*/true);
        HttpUtils::QueryParamsDecode(dict, c.text);
        EXPECT_EQ(Contents(dict), c.expected) << c.name;
    }
}

TEST(QueryParamsTest, DecodingAppendsToWhatTheDictionaryHolds) {
    HttpDictionary dict(/*caseSensitive=*/true);
    dict.AddValue("a", std::string("0"));
    HttpUtils::QueryParamsDecode(dict, "a=1&b=2");
    EXPECT_EQ(Contents(dict), (Entries{{"a", {"0", "1"}}, {"b", {"2"}}}));

    // Both spellings meet in one entry, which keeps the first one seen: A=1 creates it and a=2
    // adds to its list.
    HttpDictionary headers(/*caseSensitive=*/false);
    HttpUtils::QueryParamsDecode(headers, "A=1&a=2");
    EXPECT_EQ(Contents(headers), (Entries{{"A", {"1", "2"}}}));
}

TEST(QueryParamsTest, EncodesInNameOrder) {
    struct Case {
        const char* name;
        std::string query;  // decoded into a case-sensitive dictionary first
        std::string encoded;
    };
    // The query text need not come back unchanged: a pair is written with its = even when name and
    // value are empty, and hex digits come out in lower case. The third row decodes to the name
    // "k&= " and the value "v&= /", so %3D returns as %3d and the blank as +.
    const Case cases[] = {
        {"pairs in name order, values in list order", "b=3&a=1&a=2", "a=1&a=2&b=3"},
        {"empty name and empty values", "a=1&b&a=2&", "=&a=1&a=2&b="},
        {"reserved characters are escaped", "k%26%3D+=v%26%3D+%2F", "k%26%3d+=v%26%3d+%2f"},
        {"non-ASCII bytes are escaped one by one", "n=%C3%A9", "n=%c3%a9"},
    };
    for (const auto& c : cases) {
        HttpDictionary dict(/*caseSensitive=*/true);
        HttpUtils::QueryParamsDecode(dict, c.query);
        EXPECT_EQ(HttpUtils::QueryParamsEncode(dict), c.encoded) << c.name;
    }
}

// A name whose list is empty yields no pair and no separator. Both such names sort before kept, so
// a stray & would show at the front of the last result.
TEST(QueryParamsTest, NamesWithoutValuesAndEmptyDictionariesEncodeToNothing) {
    HttpDictionary dict(/*caseSensitive=*/true);
    EXPECT_EQ(HttpUtils::QueryParamsEncode(dict), "");
    dict.AddValue("gone", std::vector<std::string>{});
    EXPECT_EQ(HttpUtils::QueryParamsEncode(dict), "");
    dict.AddValue("kept", std::string("1"));
    dict.AddValue("also gone", std::vector<std::string>{});
    EXPECT_EQ(HttpUtils::QueryParamsEncode(dict), "kept=1");
}

// Restoring holds only for a dictionary with at least one pair and no name with an empty list. An
// empty dictionary encodes to empty text, and that decodes into one empty name with one empty
// value.
TEST(QueryParamsTest, EncodingThenDecodingRestoresTheDictionary) {
    HttpDictionary original(/*caseSensitive=*/true);
    // Needs both + and % escaped: a bare + would come back as a blank, and the unfinished % at the
    // end would be dropped.
    original.AddValue("a&b=c d", std::string("x=y&z w+v%"));
    original.AddValue("a&b=c d", std::string(""));
    original.AddValue("", std::string("&"));
    original.AddValue("\xC3\xA9/?#", std::string("\x01\x7F\xFF"));

    HttpDictionary decoded(/*caseSensitive=*/true);
    HttpUtils::QueryParamsDecode(decoded, HttpUtils::QueryParamsEncode(original));
    EXPECT_EQ(Contents(decoded), Contents(original));
}

TEST(MimeTypeTest, LooksUpExtensionsExactly) {
    const struct {
        const char* extension;
        const char* mimeType;
    } cases[] = {
        {".html", "text/html"},
        {".htm", "text/html"},
        {".txt", "text/plain"},
        {".js", "text/javascript"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".ts", "video/mp2t"},
        {".opus", "audio/ogg"},
        {".woff2", "font/woff2"},
        {".7z", "application/x-7z-compressed"},
        {".vcf", "text/v-card"},
        {".atom", "application/xml"},
        {".webmanifest", "application/manifest+json"},
        {".apk", "application/vnd.android.package-archive"},
        {".brisel", "text/brisel"},
        {".HTML", "application/octet-stream"},
        {"html", "application/octet-stream"},
        {"", "application/octet-stream"},
        {".", "application/octet-stream"},
        {".unknown", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HttpUtils::GetMimeType(c.extension), c.mimeType) << '"' << c.extension << '"';
    }
}

TEST(MimeTypeTest, LooksUpPathsByTheirLastExtension) {
    // The lookup uses the text from the last dot of the last path component: archive.tar.gz counts
    // as .gz, and the dot in site.d is ignored. Unlike in std::filesystem, a name that starts with
    // its only dot has an extension here, so /srv/.html is text/html.
    const struct {
        const char* path;
        const char* mimeType;
    } cases[] = {
        {"/srv/www/index.html", "text/html"},
        {"archive.tar.gz", "application/gzip"},
        {"C:\\music\\track.flac", "audio/flac"},
        {"/srv/README", "application/octet-stream"},
        {"/srv/site.d/page", "application/octet-stream"},
        {"/srv/.html", "text/html"},
        {"/srv/file.", "application/octet-stream"},
        {"/", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HttpUtils::GetMimeTypePath(VFSPath(c.path)), c.mimeType) << c.path;
    }
}

TEST(MimeTypeTest, AddedTypesReplaceRowsForEveryThread) {
    HttpUtils::AddMimeType(".html", "text/x-test");
    std::string seen;
    // A fresh thread would still see text/html if the table were kept per thread. The string seen
    // needs no lock, as it is read only after the join.
    std::thread reader([&] { seen = HttpUtils::GetMimeType(".html"); });
    reader.join();
    EXPECT_EQ(seen, "text/x-test");
    // Puts the stock row back, since the lookup tests above rely on it in whatever order tests
    // run.
    HttpUtils::AddMimeType(".html", "text/html");
    EXPECT_EQ(HttpUtils::GetMimeType(".html"), "text/html");

    // An empty type is not handed out as empty text; the lookup falls back to the default.
    HttpUtils::AddMimeType(".velmor-empty", "");
    EXPECT_EQ(HttpUtils::GetMimeType(".velmor-empty"), "application/octet-stream");

    HttpUtils::AddMimeTypePath(VFSPath("/any/where/x.velmor-path"), "application/x-velmor");
    EXPECT_EQ(HttpUtils::GetMimeType(".velmor-path"), "application/x-velmor");
    EXPECT_EQ(HttpUtils::GetMimeTypePath(VFSPath("y.velmor-path")), "application/x-velmor");
}

TEST(MimeTypeTest, ConcurrentReadersAndWritersSeeWholeRows) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads run. Each thread
        // writes only its own extension, so it must read back the value it just wrote, although
        // the four make 2000 writes to the same table.
        threads.emplace_back([t] {
            const std::string extension = ".velmor-" + std::to_string(t);
            for (int i = 0; i < 500; ++i) {
                HttpUtils::AddMimeType(extension, "type/" + std::to_string(i));
                EXPECT_EQ(HttpUtils::GetMimeType(extension), "type/" + std::to_string(i));
                EXPECT_EQ(HttpUtils::GetMimeType(".css"), "text/css");
            }
        });
    }
    for (auto& thread : threads) thread.join();
}

}  // namespace
