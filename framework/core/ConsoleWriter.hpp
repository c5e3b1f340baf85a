#pragma once

#include <cstdint>

#include "framework/core/TextWriter.hpp"

namespace Velmor::Framework::TextStreams {

// A TextWriter over the console: every write goes through Console's escape-sequence translator,
// to standard error when `isError`, else to standard output. Since the line end passes the
// translator too, the default "\r\n" reaches the output as "\r\r\n". Holds no resources; copy
// freely. Concurrency as Console's.
class ConsoleWriter : public TextWriter {
public:
    explicit ConsoleWriter(bool isError);

    void WriteData(const char* data, uint64_t length) override;

    bool isError;
};

// A writer to standard output.
ConsoleWriter StdOut();
// A writer to standard error.
ConsoleWriter StdErr();

}  // namespace Velmor::Framework::TextStreams
