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

enum class LineRead : uint8_t {
    Complete,   // a line feed ended the line
    EndOfInput, // the stream gave no more bytes; the line holds what came before
    TooLong,    // `limit` bytes came without a line feed; the rest stays unread
};

// Appends the bytes before the next line feed to `line`, taking one byte per Read so that
// nothing after the line feed leaves the stream. Stops after `limit` bytes.
LineRead ReadRawLine(Streams::Stream& stream, std::string& line, size_t limit);

// How one line of a message head (request, response or multipart part) came in.
enum class HeadLine : uint8_t {
    Text,     // a line with text
    End,      // an empty line, or the input ended before any text
    TooLong,  // the line passed kMaxHttpLine, or the head as a whole its budget
};

// Reads the next head line into `line` (replacing it) with every CR dropped, one byte per
// Read so that nothing after it leaves the stream. `headLeft` is what the head may still
// take and is reduced by what this line took.
HeadLine ReadHeadLine(Streams::Stream& stream, std::string& line, size_t& headLeft);

// Whether `text` holds a byte that would end a head line early.
inline bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Writes all of `text`; throws as Stream::WriteBlock does.
void WriteText(Streams::Stream& stream, std::string_view text);

}  // namespace Velmor::Framework::Http::internal
