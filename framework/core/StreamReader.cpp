#include "framework/core/StreamReader.hpp"

#include <stdexcept>
#include <typeinfo>

#include "framework/core/FileStream.hpp"

namespace Velmor::Framework::TextStreams {

namespace {

// A class derived from FileStream may read differently, so only the exact type qualifies.
Streams::FileStream* AsPlainFileStream(const std::shared_ptr<Streams::Stream>& stream) {
    if (stream == nullptr || typeid(*stream) != typeid(Streams::FileStream)) return nullptr;
    return static_cast<Streams::FileStream*>(stream.get());
}

}  // namespace

StreamReader::StreamReader(std::shared_ptr<Streams::Stream> stream)
    : strm(std::move(stream)), file(AsPlainFileStream(strm)) {}

StreamReader::StreamReader(std::filesystem::path path)
    : strm(std::make_shared<Streams::FileStream>(std::move(path), "rb")), file(AsPlainFileStream(strm)) {}

StreamReader::~StreamReader() = default;

std::shared_ptr<Streams::Stream> StreamReader::GetStream() { return strm; }

bool StreamReader::Rewind() {
    if (!strm->CanSeek()) return false;
    strm->Seek(0, Streams::SeekOrigin::Begin);
    return true;
}

bool StreamReader::ReadBlock(std::string& text, uint64_t length) {
    // The bytes land straight in `text`: it grows zero-filled by `length`, then shrinks to
    // what came, and is restored when the stream throws.
    size_t start = text.size();
    if (length > text.max_size() - start) throw std::length_error("StreamReader::ReadBlock");
    text.resize(start + length);
    uint64_t count = 0;
    try {
        count = strm->ReadBlock(reinterpret_cast<uint8_t*>(text.data() + start), length);
    } catch (...) {
        text.resize(start);
        throw;
    }
    text.resize(start + count);
    return count != 0;
}

// The character and line reads come here once per byte: a single Read of one byte is what a
// one-byte ReadBlock of the stream amounts to, without the string in between.
int StreamReader::TakeByte() {
    if (file != nullptr) return file->ReadByte();
    uint8_t byte = 0;
    return strm->Read(&byte, 1) == 0 ? -1 : byte;
}

void StreamReader::TakeThroughLineFeed(std::string& line) {
    if (file == nullptr) return TextReader::TakeThroughLineFeed(line);
    file->ReadThroughLineFeed(line);
}

}  // namespace Velmor::Framework::TextStreams
