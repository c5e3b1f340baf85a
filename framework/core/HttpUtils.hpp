#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace Velmor::Framework::Filesystem {
class VFSPath;
}  // namespace Velmor::Framework::Filesystem

namespace Velmor::Framework::Http {

class HttpDictionary;
enum class StatusCode : int;

// Text helpers of the framework and its HTTP layer, as one class of static functions.
// Everything works on bytes: UTF-8 passes through unchanged and case handling is ASCII-only.
// Only the MIME registry holds state, behind its own lock, so every function may be called
// from any thread. Results are new values owned by the caller; the "out" forms write into the
// caller's container.
class HttpUtils {
public:
    HttpUtils() = delete;

    // ---- String helpers (framework/core/HttpUtils.cpp) -------------------------------------

    // The count to pass to SplitString for no limit on the number of pieces.
    static constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

    // Appends the pieces of `text` between occurrences of `delimiter` to `out`, at most `count`
    // of them; the last piece keeps every later delimiter. Empty pieces are kept, so an empty
    // text gives one empty piece. Count 0 appends nothing; an empty delimiter appends the text.
    static void SplitString(std::vector<std::string>& out, std::string_view text, std::string_view delimiter,
                            uint64_t count);
    static std::vector<std::string> SplitString(std::string_view text, std::string_view delimiter, uint64_t count);

    // Replaces every non-overlapping occurrence of `find`, left to right; an empty `find`
    // returns the text unchanged.
    static std::string Replace(std::string_view text, std::string_view find, std::string_view replacement);
    // The parts in order with `separator` between neighbours.
    static std::string Join(std::string_view separator, const std::vector<std::string>& parts);
    // Puts copies of `fill` in front of `text` until it is `width` bytes long; never truncates,
    // and a negative width returns the text unchanged.
    static std::string LeftPad(std::string_view text, int width, char fill);

    static std::string ToLower(std::string_view text);
    static std::string ToUpper(std::string_view text);
    // True when both texts are equal with ASCII letter case ignored.
    static bool CaseInsensitiveCompare(std::string_view a, std::string_view b);

    // The hexadecimal digit of the low four bits of `nibble`.
    static char NibbleToHex(uint8_t nibble);
    static char NibbleToHex(uint8_t nibble, bool upper);
    // The value 0..15 of a hexadecimal digit of either case; any other character gives 0.
    static uint8_t HexToNibble(char digit);
    // Replaces `out` with two digits per byte, high nibble first (lowercase unless `upper`).
    static void BytesToHex(std::string& out, const std::vector<uint8_t>& bytes);
    static void BytesToHex(std::string& out, const std::vector<uint8_t>& bytes, bool upper);
    static std::string BytesToHex(const std::vector<uint8_t>& bytes, bool upper = false);
    // Replaces `out` with one byte per two digits; digits that are not hexadecimal read as 0.
    // Throws std::runtime_error "Text length is not even" for an odd length, leaving `out` as it was.
    static void HexToBytes(std::vector<uint8_t>& out, std::string_view hex);
    static std::vector<uint8_t> HexToBytes(std::string_view hex);

    // True for the bytes that may not stand in a file name: controls, DEL and "*/:<>?\|.
    static bool Invalid(char ch);
    // The text without the bytes for which Invalid is true.
    static std::string Sanitise(std::string_view text);

    // ---- URL and HTML escaping (framework/core/HttpUtilsEscaping.cpp) -----------------------
    // Byte-wise: UTF-8 passes through, and every non-ASCII byte of a URL is escaped on its own.
    // Escapes are written with lowercase digits and read in either case. None of these fails.

    // Form and query coding: A-Z a-z 0-9 - . _ ~ stay, a space becomes "+", every other byte %xx.
    static std::string UrlEncode(std::string_view text);
    // "+" becomes a space and %xx its byte (a digit that is not hexadecimal reads as 0); an
    // escape cut short by the end of the text is dropped with whatever follows it.
    static std::string UrlDecode(std::string_view text);
    // Path and header-parameter coding: as UrlEncode but "/" stays too, and a space stays a
    // space when `keepSpaces`, else becomes %20.
    static std::string UrlPathEncode(std::string_view text, bool keepSpaces);
    // As UrlDecode, but "+" stays "+".
    static std::string UrlPathDecode(std::string_view text);
    // Replaces " & ' < > by their entities.
    static std::string HtmlEncode(std::string_view text);
    // Replaces character references: "&#" decimal ";", "&#x" hex ";" and "&" name ";" (the
    // named references of HTML, case-sensitive). A numeric reference to a surrogate, to a value
    // above U+10FFFF or without digits, and an unknown name, become U+FFFD. Any other "&" is
    // text and stays as it is.
    static std::string HtmlDecode(std::string_view text);
    // Plain text as an HTML fragment: tabs become four no-break spaces, line feeds "<br>",
    // carriage returns vanish, and words starting with http://, https://, ftp://, ftps://,
    // magnet:, mailto: or tel: become links (trailing punctuation left outside).
    static std::string HtmlP(std::string_view text);

    // ---- HTTP helpers: status texts, query strings, MIME types -----------------------------
    // (framework/http/HttpUtilsHttp.cpp)

    // The reason phrase of a status, or the empty text for a number without one.
    static std::string StatusCodeString(StatusCode code);

    // The pairs of `dict` as name "=" value joined by "&", both URL-encoded, names in the
    // dictionary's order and values in list order; names without values give nothing.
    static std::string QueryParamsEncode(const HttpDictionary& dict);
    // Adds the pairs of a URL query or form body to `dict`, which is not cleared first. Pieces
    // between "&" are split at their first "="; a piece without "=" is a name with the empty
    // value, and an empty piece adds the empty value under the empty name.
    static void QueryParamsDecode(HttpDictionary& dict, std::string_view text);

    // The process-wide MIME registry, safe to use from any thread. Extensions carry their
    // leading "." and compare byte-exactly; an extension without a row (or with an empty type)
    // gives "application/octet-stream". The getters return a copy.
    static std::string GetMimeType(const std::string& extension);
    // The type of the path's extension: its last segment from its last ".".
    static std::string GetMimeTypePath(const Filesystem::VFSPath& path);
    // Adds or replaces the row of an extension.
    static void AddMimeType(const std::string& extension, const std::string& mimeType);
    static void AddMimeTypePath(const Filesystem::VFSPath& path, const std::string& mimeType);
};

}  // namespace Velmor::Framework::Http
