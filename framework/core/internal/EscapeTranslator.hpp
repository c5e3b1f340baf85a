#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "framework/core/Console.hpp"

namespace Velmor::Framework::internal {

// Turns console text into what it asks for, in order: segments of text to write and the few
// VT100 (ECMA-48) control sequences the console carries out. It only parses: the console writes
// the segments and performs the actions, and a test can record them. Stateless and thread-safe.
class EscapeTranslator {
public:
    // Receives the outcome of one translation.
    class Actions {
    public:
        // Text to write as it stands. Line feeds already stand as "\r\n", and each one ends its
        // segment, as does every escape and the end of the text.
        virtual void Segment(std::string_view segment) = 0;
        // "ESC [ ... H": the cursor home, whatever the parameters.
        virtual void CursorHome() = 0;
        // "ESC [ 0 J", "1 J" and "2 J", chosen by the first parameter byte alone.
        virtual void Erase(ClearBehaviour region) = 0;
        // "ESC [ ... m": the rendition values in order, read as std::stol reads them; pieces
        // that are no 32-bit number are left out, and no parameters at all give one 0.
        virtual void Rendition(const std::vector<int32_t>& values) = 0;

    protected:
        ~Actions() = default;
    };

    EscapeTranslator() = delete;

    // Translates `text`: an ESC that ends the text is dropped, an ESC before any byte but "["
    // stays as text with that byte, and a control sequence (ended by a byte from 0x40 to 0x7E)
    // acts when it is one of the above, else is dropped, as is one cut off by the end of the text.
    static void Translate(std::string_view text, Actions& actions);
    // Translates text from outside the program, which must not drive the console: only its line
    // feeds are translated, and every other byte, ESC included, is text.
    static void TranslateLiteral(std::string_view text, Actions& actions);
};

}  // namespace Velmor::Framework::internal
