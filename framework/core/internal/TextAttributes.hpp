#pragma once

#include <cstdint>
#include <string>

#include "framework/core/Console.hpp"

namespace Velmor::Framework::internal {

// The console's text-attribute model: a 16-bit word whose low nibble is the text plane (blue
// 0x01, green 0x02, red 0x04, intensity 0x08) and next nibble the background plane, kept beside
// what each plane shows, since a terminal cannot report its own colours. Plain values.

// Where a plane's colour comes from. A terminal's default text and background colours stay
// symbolic until a plane is given a colour of its own; an exchange of the planes moves them like
// any colour.
enum class PlaneSource : uint8_t {
    Word,
    TerminalForeground,
    TerminalBackground,
};

struct TextAttributes {
    uint16_t word;
    PlaneSource foreground;
    PlaneSource background;

    bool operator==(const TextAttributes&) const = default;
};

// What a terminal shows before any colour is set.
constexpr TextAttributes kTerminalDefault{0x0007, PlaneSource::TerminalForeground, PlaneSource::TerminalBackground};

// `attributes` with one plane set to `color` (black above 7), bright or not; the other plane
// and the high byte stay.
TextAttributes WithColor(TextAttributes attributes, ConsoleColor color, bool bright, bool background);

// `attributes` with the text and background planes exchanged; the high byte stays.
TextAttributes Exchanged(TextAttributes attributes);

// The one SGR sequence that makes a terminal show `attributes`, starting from its defaults.
std::string RenditionSequence(const TextAttributes& attributes);

}  // namespace Velmor::Framework::internal
