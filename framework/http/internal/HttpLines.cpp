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

HeadLine ReadHeadLine(Streams::Stream& stream, std::string& line, size_t& headLeft, size_t lineLimit) {
    line.clear();
    LineRead result = ReadRawLine(stream, line, std::min(lineLimit, headLeft));
    if (result == LineRead::TooLong) return HeadLine::TooLong;
    headLeft -= line.size() + (result == LineRead::Complete ? 1 : 0);
    std::erase(line, '\r');
    return line.empty() ? HeadLine::End : HeadLine::Text;
}

bool SplitHeaderLine(std::string_view line, std::string& name, std::string& value) {
    constexpr std::string_view kSeparator = ": ";
    constexpr std::string_view kBlanks = " \t";
    size_t separator = line.find(kSeparator);
    if (separator == std::string_view::npos) return false;
    std::string_view rest = line.substr(separator + kSeparator.size());
    size_t first = rest.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        rest = {};
    } else {
        rest = rest.substr(first, rest.find_last_not_of(kBlanks) - first + 1);
    }
    name.assign(line.substr(0, separator));
    value.assign(rest);
    return true;
}

void WriteText(Streams::Stream& stream, std::string_view text) {
    stream.WriteBlock(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace Velmor::Framework::Http::internal
