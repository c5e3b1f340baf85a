/*
 * Reads one head line through ReadRawLine, limited by both the line bound and what the head has
 * left.
 */
#include "framework/http/internal/HeadLines.hpp"

#include <algorithm>

#include "framework/http/internal/HttpLines.hpp"

namespace Velmor::Framework::Http::internal {

HeadLine ReadHeadLine(Streams::Stream& stream, std::string& line, size_t& headLeft) {
    line.clear();
    LineRead result = ReadRawLine(stream, line, std::min(kMaxHttpLine, headLeft));
    if (result == LineRead::TooLong) return HeadLine::TooLong;
    // Charged before the CRs are dropped, so "A: b\r\n" costs 6 bytes.
    headLeft -= line.size() + (result == LineRead::Complete ? 1 : 0);
    std::erase(line, '\r');
    return line.empty() ? HeadLine::End : HeadLine::Text;
}

}  // namespace Velmor::Framework::Http::internal
