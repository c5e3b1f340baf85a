#include "framework/core/internal/EscapeTranslator.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "framework/core/internal/DecimalInt.hpp"
#include "framework/core/internal/Terminal.hpp"

namespace Velmor::Framework::internal {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

// Gathers the text of one segment, so that each is handed over in one piece.
class PendingSegment {
public:
    explicit PendingSegment(EscapeTranslator::Actions& actions) : actions_(actions) {}

    void Append(std::string_view text) { pending_.append(text); }

    void Hand() {
        if (pending_.empty()) {
            return;
        }
        actions_.Segment(pending_);
        pending_.clear();
    }

private:
    EscapeTranslator::Actions& actions_;
    std::string pending_;
};

std::vector<int32_t> RenditionValues(std::string_view parameters) {
    if (parameters.empty()) {
        return {0};
    }
    std::vector<int32_t> values;
    while (!parameters.empty()) {
        const size_t end = std::min(parameters.find(';'), parameters.size());
        if (const std::optional<int32_t> value = ReadDecimalInt32(parameters.substr(0, end))) {
            values.push_back(*value);
        }
        parameters.remove_prefix(std::min(end + 1, parameters.size()));
    }
    return values;
}

void CarryOutErase(std::string_view parameters, EscapeTranslator::Actions& actions) {
    if (parameters.empty()) {
        return;
    }
    switch (parameters.front()) {
        case '0': actions.Erase(ClearBehaviour::FromCursorToEnd); break;
        case '1': actions.Erase(ClearBehaviour::FromStartToCursor); break;
        case '2': actions.Erase(ClearBehaviour::Entire); break;
        default: break;
    }
}

// Appends the text from `i` up to the next byte of `specials`, and the line end for a line feed,
// which ends the segment; `i` moves past the line feed, or to the end when no special byte is
// left. Answers where the special byte stands, or npos.
size_t AppendUpToSpecial(std::string_view text, size_t& i, std::string_view specials, PendingSegment& out) {
    const size_t special = text.find_first_of(specials, i);
    if (special == std::string_view::npos) {
        out.Append(text.substr(i));
        i = text.size();
        return special;
    }
    out.Append(text.substr(i, special - i));
    if (text[special] == '\n') {
        out.Append(kLineEnd);
        out.Hand();
        i = special + 1;
    }
    return special;
}

void CarryOut(std::string_view parameters, char finalByte, EscapeTranslator::Actions& actions) {
    switch (finalByte) {
        case 'H': actions.CursorHome(); break;
        case 'J': CarryOutErase(parameters, actions); break;
        case 'm': actions.Rendition(RenditionValues(parameters)); break;
        default: break;
    }
}

}  // namespace

void EscapeTranslator::Translate(std::string_view text, Actions& actions) {
    PendingSegment out(actions);
    size_t i = 0;
    while (i < text.size()) {
        const size_t special = AppendUpToSpecial(text, i, "\n\x1b", out);
        if (special == std::string_view::npos || text[special] == '\n') {
            continue;
        }
        out.Hand();
        if (special + 1 == text.size()) {
            return;  // a lone ESC at the end is dropped
        }
        if (text[special + 1] != '[') {
            out.Append(text.substr(special, 2));  // not a control sequence: plain text
            i = special + 2;
            continue;
        }
        const size_t parameters = special + 2;
        size_t finalByte = parameters;
        while (finalByte < text.size() && !IsFinalByte(static_cast<unsigned char>(text[finalByte]))) {
            ++finalByte;
        }
        if (finalByte == text.size()) {
            return;  // a sequence cut off by the end of the text does nothing
        }
        CarryOut(text.substr(parameters, finalByte - parameters), text[finalByte], actions);
        i = finalByte + 1;
    }
    out.Hand();
}

void EscapeTranslator::TranslateLiteral(std::string_view text, Actions& actions) {
    PendingSegment out(actions);
    size_t i = 0;
    while (i < text.size()) {
        AppendUpToSpecial(text, i, "\n", out);
    }
    out.Hand();
}

}  // namespace Velmor::Framework::internal
