#include "framework/core/internal/TextAttributes.hpp"

#include <utility>

namespace Velmor::Framework::internal {
namespace {

constexpr uint16_t kBlue = 0x01;
constexpr uint16_t kGreen = 0x02;
constexpr uint16_t kRed = 0x04;
constexpr uint16_t kIntensity = 0x08;
constexpr uint16_t kPlaneBits = 0x0F;
constexpr uint16_t kOtherFlags = 0xFF00;
constexpr int kBackgroundShift = 4;

uint16_t PlaneNibble(uint16_t word, bool background) {
    return (word >> (background ? kBackgroundShift : 0)) & kPlaneBits;
}

// Appends the SGR code that selects `nibble` (30-37/90-97 for text, 40-47/100-107 for the
// background). A terminal default needs no code: the leading 0 of the sequence selects it.
void AppendPlaneCode(std::string& sequence, PlaneSource source, uint16_t nibble, int normalBase, int brightBase) {
    if (source != PlaneSource::Word) {
        return;
    }
    const int ansi =
        ((nibble & kRed) != 0 ? 1 : 0) | ((nibble & kGreen) != 0 ? 2 : 0) | ((nibble & kBlue) != 0 ? 4 : 0);
    sequence += ';';
    sequence += std::to_string(((nibble & kIntensity) != 0 ? brightBase : normalBase) + ansi);
}

}  // namespace

TextAttributes WithColor(TextAttributes attributes, ConsoleColor color, bool bright, bool background) {
    const auto value = static_cast<uint8_t>(color);
    uint16_t plane = 0;
    // A value above 7 leaves the plane black, though `bright` still adds the intensity bit.
    if (value <= static_cast<uint8_t>(ConsoleColor::White)) {
        plane |= (value & 1) != 0 ? kRed : 0;
        plane |= (value & 2) != 0 ? kGreen : 0;
        plane |= (value & 4) != 0 ? kBlue : 0;
    }
    plane |= bright ? kIntensity : 0;
    const int shift = background ? kBackgroundShift : 0;
    // Clearing the old nibble first keeps its bits from mixing with the new colour: bright red as
    // background turns 0x0007 into 0x00C7.
    attributes.word = static_cast<uint16_t>((attributes.word & ~(kPlaneBits << shift)) | (plane << shift));
    (background ? attributes.background : attributes.foreground) = PlaneSource::Word;
    return attributes;
}

TextAttributes Exchanged(TextAttributes attributes) {
    const uint16_t foreground = PlaneNibble(attributes.word, /*background=*/false);
    const uint16_t background = PlaneNibble(attributes.word, /*background=*/true);
    attributes.word =
        static_cast<uint16_t>((attributes.word & kOtherFlags) | (foreground << kBackgroundShift) | background);
    std::swap(attributes.foreground, attributes.background);
    return attributes;
}

std::string RenditionSequence(const TextAttributes& attributes) {
    const uint16_t foreground = PlaneNibble(attributes.word, /*background=*/false);
    const uint16_t background = PlaneNibble(attributes.word, /*background=*/true);
    // A terminal shows its default colours only on their own planes; once an exchange has moved
    // one of them across, reverse video shows the two planes swapped instead.
    const bool reversed = attributes.foreground == PlaneSource::TerminalBackground ||
                          attributes.background == PlaneSource::TerminalForeground;
    // The leading 0 resets everything, so no colour or reverse video from an earlier sequence
    // remains.
    std::string sequence = "\x1b[0";
    if (reversed) {
        // The final 7 swaps the planes on screen, so the background is sent as the text colour and
        // the text as the background. Exchanged defaults give "0;7"; with the text then set to
        // red, they give "0;41;7".
        AppendPlaneCode(sequence, attributes.background, background, 30, 90);
        AppendPlaneCode(sequence, attributes.foreground, foreground, 40, 100);
        sequence += ";7";
    } else {
        AppendPlaneCode(sequence, attributes.foreground, foreground, 30, 90);
        AppendPlaneCode(sequence, attributes.background, background, 40, 100);
    }
    sequence += 'm';
    return sequence;
}

}  // namespace Velmor::Framework::internal
