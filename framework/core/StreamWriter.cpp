/*
 * Sends text to a byte stream unchanged and without a buffer of its own: WriteData passes the
 * bytes to the stream's WriteBlock, whether the stream was handed in or opened from a path.
 */
#include "framework/core/StreamWriter.hpp"

#include "framework/core/FileStream.hpp"

namespace Velmor::Framework::TextStreams {

StreamWriter::StreamWriter(std::shared_ptr<Streams::Stream> stream) : strm(std::move(stream)) {}

StreamWriter::StreamWriter(std::filesystem::path path, bool append)
    : strm(std::make_shared<Streams::FileStream>(std::move(path), append ? "ab" : "wb")) {}

StreamWriter::~StreamWriter() = default;

std::shared_ptr<Streams::Stream> StreamWriter::GetStream() { return strm; }

void StreamWriter::WriteData(const char* data, uint64_t length) {
    strm->WriteBlock(reinterpret_cast<const uint8_t*>(data), length);
}

}  // namespace Velmor::Framework::TextStreams
