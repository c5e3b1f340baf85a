/*
 * Feeds text with terminal escape sequences to a translator and compares the calls it makes on its
 * Actions interface with an expected list. A recorder turns each call into one word, such as
 * text:abc or sgr:31, so order, segment boundaries and arguments are all checked by comparing
 * vectors of strings. Two entry points are covered: Translate, which acts on control sequences,
 * and TranslateLiteral, which passes them through as text.
 */
#include "framework/core/internal/EscapeTranslator.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Velmor::Framework::ClearBehaviour;
using Velmor::Framework::internal::EscapeTranslator;

// Writes each action down as one word, so a case reads as the list of what the text asked for.
class RecordedActions final : public EscapeTranslator::Actions {
public:
    // The segment is copied, so the record does not depend on how long the viewed bytes live.
    void Segment(std::string_view segment) override { record.push_back("text:" + std::string(segment)); }
    void CursorHome() override { record.push_back("home"); }
    void Erase(ClearBehaviour region) override {
        // Recording the numeric value also fixes that the sequence parameters 0, 1 and 2 reach
        // enumerators of those same values.
        record.push_back("erase:" + std::to_string(static_cast<int>(region)));
    }
    void Rendition(const std::vector<int32_t>& values) override {
        // An empty list leaves the bare word sgr:, which differs both from no call at all and from
        // sgr:0.
        std::string word = "sgr:";
        for (size_t i = 0; i < values.size(); ++i) {
            if (i > 0) {
                word += ',';
            }
            word += std::to_string(values[i]);
        }
        record.push_back(word);
    }

    std::vector<std::string> record;
};

// Joined with + because a hex escape inside a literal would take in hex digits behind it: \x1b
// followed by c would read as one escape, 1bc.
const std::string kEsc = "\x1b";

struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> actions;
};

// An escape ends the segment before it. If the next byte is not a bracket, both stay text and that
// byte loses its own meaning: a line feed there does not become CR LF, and a second escape starts
// no sequence, so ESC ESC [m is one segment. Once a sequence has begun, a line feed is part of it,
// as in ESC [3\n1m, where the value read is 3.
TEST(EscapeTranslatorTest, SplitsTextIntoSegmentsAndActions) {
    // 4294967327 is 2^32 + 31, so cutting it to 32 bits would pass for 31; such a value has to be
    // skipped while the rest of the list still counts. A list of only blank pieces still makes the
    // call, with no values, whereas no parameters at all mean 0.
    const std::vector<Case> cases = {
        {"empty text", "", {}},
        {"plain text is one segment", "abc", {"text:abc"}},
        {"each line feed ends a segment as CRLF", "a\nb\n", {"text:a\r\n", "text:b\r\n"}},
        {"carriage return before line feed stays", "a\r\n", {"text:a\r\r\n"}},
        {"lone line feed", "\n", {"text:\r\n"}},
        {"sequence splits the text", "x" + kEsc + "[31my", {"text:x", "sgr:31", "text:y"}},
        {"UTF-8 and other bytes pass", "\xc3\xa9\xff\x07", {"text:\xc3\xa9\xff\x07"}},
        // Escapes that start no control sequence.
        {"escape as last byte is dropped", "ab" + kEsc, {"text:ab"}},
        {"escape without bracket stays with its byte", "a" + kEsc + "]0;t\ab", {"text:a", "text:" + kEsc + "]0;t\ab"}},
        {"escape pair takes a line feed as text", "a" + kEsc + "\nb", {"text:a", "text:" + kEsc + "\nb"}},
        {"escape before escape", kEsc + kEsc + "[m", {"text:" + kEsc + kEsc + "[m"}},
        {"unfinished sequence is dropped with the rest", "ab" + kEsc + "[31" + "\nc", {"text:ab"}},
        {"bare introducer at the end", "ab" + kEsc + "[", {"text:ab"}},
        // Control sequences.
        {"cursor home ignores its parameters", kEsc + "[3;4H", {"home"}},
        {"erase from cursor", kEsc + "[0J", {"erase:0"}},
        {"erase to cursor", kEsc + "[1J", {"erase:1"}},
        {"erase entire", kEsc + "[2J", {"erase:2"}},
        {"erase by the first byte alone", kEsc + "[25J", {"erase:2"}},
        {"erase without parameter does nothing", "a" + kEsc + "[Jb", {"text:a", "text:b"}},
        {"erase of an unknown region does nothing", kEsc + "[3J", {}},
        {"unknown final byte is dropped", "a" + kEsc + "[5Xb", {"text:a", "text:b"}},
        {"letter is a final byte", "a" + kEsc + "[xmb", {"text:a", "text:mb"}},
        {"controls inside a sequence belong to it", kEsc + "[3\n1m", {"sgr:3"}},
        // Rendition parameters.
        {"no parameters is 0", kEsc + "[m", {"sgr:0"}},
        {"values in order", kEsc + "[0;7;27;33;44m", {"sgr:0,7,27,33,44"}},
        {"blank piece is skipped", kEsc + "[;31m", {"sgr:31"}},
        {"only blank pieces give no value", kEsc + "[;m", {"sgr:"}},
        {"blanks, sign and zeros as stol reads them", kEsc + "[ +031m", {"sgr:31"}},
        {"junk after the digits is ignored", kEsc + "[32:5m", {"sgr:32"}},
        {"negative value is kept", kEsc + "[-31m", {"sgr:-31"}},
        {"piece without digits is skipped", kEsc + "[+;1m", {"sgr:1"}},
        {"value beyond 32 bits is skipped", kEsc + "[4294967327;34m", {"sgr:34"}},
        {"largest 32-bit value", kEsc + "[2147483647m", {"sgr:2147483647"}},
        {"just beyond 32 bits", kEsc + "[2147483648m", {"sgr:"}},
    };
    for (const auto& c : cases) {
        // A recorder for each row keeps the words of one row out of the next.
        RecordedActions actions;
        EscapeTranslator::Translate(c.text, actions);
        EXPECT_EQ(actions.record, c.actions) << c.name;
    }
}

// Text from outside the program: only its line feeds change, and nothing in it acts.
TEST(EscapeTranslatorTest, LiteralTextTranslatesOnlyLineFeeds) {
    // Several inputs repeat the table above to show the contrast: a trailing escape, dropped
    // there, is kept here, and ESC [2J no longer splits the text, so everything up to the next
    // line feed stays in one segment.
    const std::vector<Case> cases = {
        {"empty text", "", {}},
        {"plain text", "abc", {"text:abc"}},
        {"each line feed ends a segment as CRLF", "a\nb\n", {"text:a\r\n", "text:b\r\n"}},
        {"rendition and erase stay text",
         "a" + kEsc + "[2J" + kEsc + "[31mred",
         {"text:a" + kEsc + "[2J" + kEsc + "[31mred"}},
        {"cursor sequence stays text", kEsc + "[H\n", {"text:" + kEsc + "[H\r\n"}},
        {"escape as last byte stays", "ab" + kEsc, {"text:ab" + kEsc}},
        {"unfinished sequence stays", "ab" + kEsc + "[31", {"text:ab" + kEsc + "[31"}},
        {"other escapes stay", kEsc + "]0;t\a" + kEsc + "c", {"text:" + kEsc + "]0;t\a" + kEsc + "c"}},
    };
    for (const auto& c : cases) {
        RecordedActions actions;
        EscapeTranslator::TranslateLiteral(c.text, actions);
        EXPECT_EQ(actions.record, c.actions) << c.name;
    }
}

}  // namespace
