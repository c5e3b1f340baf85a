#include "framework/http/internal/HttpLines.hpp"

#include <algorithm>

namespace Velmor::Framework::Http::internal {

LineRead ReadRawLine(Streams::Stream& stream, std::string& line, size_t limit) {
    for (size_t taken = 0; taken < limit; ++taken) {
        uint8_t byte;
        if (stream.Read(&byte, 1) == 0) return LineRead::EndOfInput;
        if (byte == '\n') return LineRead::Complete;
        line.push_back(static_cast<char>(byte));
    }
    return LineRead::TooLong;
}

HeadLine ReadHeadLine(Streams::Stream& stream, std::string& line, size_t& headLeft) {
    line.clear();
    LineRead result = ReadRawLine(stream, line, std::min(kMaxHttpLine, headLeft));
    if (result == LineRead::TooLong) return HeadLine::TooLong;
    headLeft -= line.size() + (result == LineRead::Complete ? 1 : 0);
    std::erase(line, '\r');
    return line.empty() ? HeadLine::End : HeadLine::Text;
}

void WriteText(Streams::Stream& stream, std::string_view text) {
    stream.WriteBlock(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace Velmor::Framework::Http::internal
