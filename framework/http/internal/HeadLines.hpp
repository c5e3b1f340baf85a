#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/core/Stream.hpp"

namespace Velmor::Framework::Http::internal {

// How one line of a request head, or of a multipart part's head, came in.
enum class HeadLine : uint8_t {
    Text,     // a line with text
    End,      // an empty line, or the input ended before any text
    TooLong,  // the line passed kMaxHttpLine, or the head as a whole its budget
};

// Reads the next head line into `line` (replacing it) with every CR dropped, one byte per
// Read so that nothing after it leaves the stream. `headLeft` is what the head may still
// take and is reduced by what this line took.
HeadLine ReadHeadLine(Streams::Stream& stream, std::string& line, size_t& headLeft);

}  // namespace Velmor::Framework::Http::internal
