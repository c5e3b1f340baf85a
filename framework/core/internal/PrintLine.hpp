#pragma once

#include <cstdio>
#include <string_view>

namespace Velmor::Framework::internal {

// Writes `text` and "\n" to `out` and flushes, so the line is out before the process ends.
// Failures are not reported: these are the last words of a program or a diagnostic.
inline void PrintLine(FILE* out, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

}  // namespace Velmor::Framework::internal
