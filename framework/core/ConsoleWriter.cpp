/*
 * Passes each chunk of text to Console's error or output call, as the writer's flag says; the view
 * carries the length, so the data needs no terminating zero.
 */
#include "framework/core/ConsoleWriter.hpp"

#include <string_view>

#include "framework/core/Console.hpp"

namespace Velmor::Framework::TextStreams {

ConsoleWriter::ConsoleWriter(bool isError) : isError(isError) {}

void ConsoleWriter::WriteData(const char* data, uint64_t length) {
    const std::string_view text(data, length);
    if (isError) {
        Console::ErrorView(text);
    } else {
        Console::WriteView(text);
    }
}

ConsoleWriter StdOut() { return ConsoleWriter(/*isError=*/false); }

ConsoleWriter StdErr() { return ConsoleWriter(/*isError=*/true); }

}  // namespace Velmor::Framework::TextStreams
