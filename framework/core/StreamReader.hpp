#pragma once

#include <filesystem>
#include <memory>

#include "framework/core/FileStream.hpp"
#include "framework/core/Stream.hpp"
#include "framework/core/TextReader.hpp"

namespace Velmor::Framework::TextStreams {

// A text reader over a byte stream, which it shares with whoever else holds it and keeps
// alive. It holds no buffer of its own: every byte it hands out has been taken from the
// stream and nothing more, so another reader can carry on from the same stream. Put a
// BufferedStream underneath for many small reads of an unbuffered source (a socket).
// One thread at a time.
class StreamReader : public TextReader {
public:
    // `stream` must not be null.
    explicit StreamReader(std::shared_ptr<Streams::Stream> stream);
    // Opens the file "rb". The open is not tested here: reading a file that could not be
    // opened throws "Cannot read from stream".
    explicit StreamReader(std::filesystem::path path);
    ~StreamReader() override;

    std::shared_ptr<Streams::Stream> GetStream();

    // Seeks the stream to its start when it can seek; the end already seen stays remembered.
    bool Rewind() override;
    // Appends what the stream's ReadBlock gives for `length` bytes.
    bool ReadBlock(std::string& text, uint64_t length) override;

protected:
    int TakeByte() override;
    void TakeThroughLineFeed(std::string& line) override;

private:
    std::shared_ptr<Streams::Stream> strm;
    // `strm` itself when it is exactly a FileStream, whose bytes can then be taken without
    // a virtual call; null otherwise.
    Streams::FileStream* file = nullptr;
};

}  // namespace Velmor::Framework::TextStreams
