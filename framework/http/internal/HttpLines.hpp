#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/core/Stream.hpp"

namespace Velmor::Framework::Http::internal {

// Longest line of a message head or of chunk framing, line end included.
constexpr size_t kMaxHttpLine = 64 * 1024;
// Most bytes of one message head (status line and headers), or of one chunked trailer section.
constexpr size_t kMaxHttpHead = 1024 * 1024;

// Tighter bounds for a head a client sends the server, the request head and the head of
// each part of a multipart form body, at the sizes common servers use: one line (its line
// end included), the header lines, and the head as a whole.
constexpr size_t kMaxRequestHeadLine = 8 * 1024;
constexpr size_t kMaxRequestHeaderLines = 100;
constexpr size_t kMaxRequestHead = 64 * 1024;

enum class LineRead : uint8_t {
    Complete,    // a line feed ended the line
    EndOfInput,  // the stream gave no more bytes; the line holds what came before
    TooLong,     // `limit` bytes came without a line feed; the rest stays unread
};

// Appends the bytes before the next line feed to `line`, taking one byte per Read so that
// nothing after the line feed leaves the stream. Stops after `limit` bytes.
LineRead ReadRawLine(Streams::Stream& stream, std::string& line, size_t limit);

// How one line of a message head (request, response or multipart part) came in.
enum class HeadLine : uint8_t {
    Text,     // a line with text
    End,      // an empty line, or the input ended before any text
    TooLong,  // the line passed kMaxHttpLine, or the head as a whole its budget
    BareCR,   // a line with text and a CR that no LF follows, replaced by a blank
};

// Reads the next head line into `line` (replacing it) without its line end (LF, or CR LF),
// one byte per Read so that nothing after it leaves the stream. `headLeft` is what the head
// may still take and is reduced by what this line took; `lineLimit` bounds the line alone.
// A CR anywhere else in the line is a bare CR, which peers read in different ways (a line
// end to some, a byte of the text to others): it comes back as a blank, the replacement
// RFC 9112 section 2.2 allows, with BareCR, which a server refuses.
HeadLine ReadHeadLine(Streams::Stream& stream, std::string& line, size_t& headLeft, size_t lineLimit = kMaxHttpLine);

// `text` without the blanks and tabs RFC 9110 allows around a header value or parameter.
std::string_view TrimBlanks(std::string_view text);

// Whether `name` is a field name: a token of RFC 9110 section 5.6.2, one or more letters,
// digits or !#$%&'*+-.^_`|~, so no blank, colon, NUL or other control byte.
bool IsFieldName(std::string_view name);

// Whether the media type of the "Content-Type" value `contentType`, its parameters left
// out, is `mediaType`, in any letter case ("Application/X-WWW-Form-URLEncoded;charset=UTF-8"
// is "application/x-www-form-urlencoded"), as RFC 9110 section 8.3.1 compares them.
bool HasMediaType(std::string_view contentType, std::string_view mediaType);

// Calls `visit` with each comma-separated item of the header list `list` in turn, blanks
// trimmed and empty items included; stops and answers false as soon as `visit` does.
template <typename Visit>
bool EachListItem(std::string_view list, Visit visit) {
    for (;;) {
        size_t comma = list.find(',');
        if (!visit(TrimBlanks(list.substr(0, comma)))) return false;
        if (comma == std::string_view::npos) return true;
        list.remove_prefix(comma + 1);
    }
}

// Splits a header line at its first colon into the name and the value, the value trimmed
// of the blanks on both sides ("Host:x" and "Content-Length:  5 " give "x" and "5"), as
// the blank after the colon is optional. The name is taken as it stands. False, with both
// left alone, for a line without a colon.
bool SplitHeaderLine(std::string_view line, std::string& name, std::string& value);

// Whether `text` holds CR, LF or NUL: a line break would end a head line early, and a
// NUL is where many peers end the text, so either lets the rest pass for another header.
inline bool BreaksHeadLine(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Writes all of `text`; throws as Stream::WriteBlock does.
void WriteText(Streams::Stream& stream, std::string_view text);

}  // namespace Velmor::Framework::Http::internal
