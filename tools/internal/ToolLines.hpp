#pragma once

// Usage and error lines, and the guard around a tool's run, shared by the command-line tools.

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

namespace Velmor::Tools::internal {

// What a tool reports when standard output or its destination did not take every byte.
constexpr const char* kOutputWriteError = "ERROR: Output could not be written";

// Writes `text` and "\n" to `out` and flushes, so the line is out before the process ends.
// Failures are not reported: these are the last words of a program.
inline void PrintLine(FILE* out, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

// The name the program was invoked by, or the empty text when the system passed none.
inline std::string ProgramName(int argc, char** argv) { return argc > 0 && argv[0] != nullptr ? argv[0] : ""; }

// Returns what `run` returns. Whatever escapes it ends in one line on standard error, the
// failure's message after `prefix`, and exit code 1, never an abort.
template <typename Run>
int RunGuarded(Run run, std::string_view prefix) {
    try {
        return run();
    } catch (const std::exception& error) {
        PrintLine(stderr, std::string(prefix) + error.what());
    } catch (...) {
        PrintLine(stderr, std::string(prefix) + "Unexpected failure");
    }
    return 1;
}

}  // namespace Velmor::Tools::internal
