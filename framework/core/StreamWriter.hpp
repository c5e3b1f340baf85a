#pragma once

#include <filesystem>
#include <memory>

#include "framework/core/Stream.hpp"
#include "framework/core/TextWriter.hpp"

namespace Velmor::Framework::TextStreams {

// A text writer over a byte stream, which it shares with whoever else holds it. Text goes
// out through the stream's WriteBlock; the writer never flushes. Write failures are those
// of WriteBlock ("Failed to write!") and of the stream itself. One thread at a time.
class StreamWriter : public TextWriter {
public:
    // `stream` must not be null.
    explicit StreamWriter(std::shared_ptr<Streams::Stream> stream);
    // Opens the file "ab" when `append`, else "wb". The open is not tested here: writing to
    // a file that could not be opened throws "Cannot write to stream".
    StreamWriter(std::filesystem::path path, bool append);
    ~StreamWriter() override;

    std::shared_ptr<Streams::Stream> GetStream();

    void WriteData(const char* data, uint64_t length) override;

private:
    std::shared_ptr<Streams::Stream> strm;
};

}  // namespace Velmor::Framework::TextStreams
