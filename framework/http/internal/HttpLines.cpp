/*
 * Takes message-head text apart, from single bytes off a stream up to names, values and media
 * types. ReadHeadLine builds on ReadRawLine, lending it the smaller of the line's limit and the
 * head's remaining budget, then settles the line end and stray CRs. The other helpers work on text
 * already read and keep no state.
 */
#include "framework/http/internal/HttpLines.hpp"

#include <algorithm>

#include "framework/core/internal/Ascii.hpp"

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
    // The LF is not stored but still counts: "Host: x\r\n" costs 9 bytes, 8 in the line with its
    // CR plus 1. The limit passed above keeps headLeft from going below zero.
    headLeft -= line.size() + (result == LineRead::Complete ? 1 : 0);
    // Just one CR belongs to the line end, so "\r\r\n" keeps a CR and comes back as BareCR, not as
    // End.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) return HeadLine::End;
    if (line.find('\r') == std::string::npos) return HeadLine::Text;
    std::replace(line.begin(), line.end(), '\r', ' ');
    return HeadLine::BareCR;
}

std::string_view TrimBlanks(std::string_view text) {
    constexpr std::string_view kBlanks = " \t";
    size_t first = text.find_first_not_of(kBlanks);
    // Text of blanks alone has no first byte to keep, and substr would throw on npos.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool IsFieldName(std::string_view name) {
    constexpr std::string_view kTokenSymbols = "!#$%&'*+-.^_`|~";
    auto isTokenByte = [kTokenSymbols](char ch) {
        return Framework::internal::IsAsciiLetter(ch) || Framework::internal::IsDecimalDigit(ch) ||
               kTokenSymbols.find(ch) != std::string_view::npos;
    };
    return !name.empty() && std::all_of(name.begin(), name.end(), isTokenByte);
}

bool HasMediaType(std::string_view contentType, std::string_view mediaType) {
    // Without a ';', find gives npos and substr keeps the whole value.
    return Framework::internal::EqualsIgnoringAsciiCase(TrimBlanks(contentType.substr(0, contentType.find(';'))),
                                                        mediaType);
}

bool SplitHeaderLine(std::string_view line, std::string& name, std::string& value) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    name.assign(line.substr(0, colon));
    value.assign(TrimBlanks(line.substr(colon + 1)));
    return true;
}

void WriteText(Streams::Stream& stream, std::string_view text) {
    stream.WriteBlock(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace Velmor::Framework::Http::internal
