#include "framework/core/Console.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "framework/core/HttpUtils.hpp"
#include "framework/core/StringConverter.hpp"
#include "framework/core/internal/DecimalInt.hpp"

namespace Velmor::Framework {
namespace {

constexpr char kEscape = '\x1b';

// ---- Terminal layer ------------------------------------------------------------------------

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

bool BothAreTerminals() { return IsTerminal(STDOUT_FILENO) && IsTerminal(STDIN_FILENO); }

// Writes `bytes` in as many calls as the descriptor needs; the first failing or empty write
// drops the rest.
void WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

// Control sequences go to standard output's terminal only: a file or a pipe never gets one.
void SendToTerminal(std::string_view sequence) {
    if (IsTerminal(STDOUT_FILENO)) {
        WriteAll(STDOUT_FILENO, sequence);
    }
}

// Sets or clears one local-mode flag of standard input. A flag that already has the value is not
// written back: a background process that sets terminal modes is stopped by SIGTTOU.
bool SetInputFlag(tcflag_t flag, bool on) {
    termios modes{};
    if (::tcgetattr(STDIN_FILENO, &modes) != 0) {
        return false;
    }
    if (((modes.c_lflag & flag) != 0) == on) {
        return true;
    }
    modes.c_lflag = on ? (modes.c_lflag | flag) : (modes.c_lflag & ~flag);
    return ::tcsetattr(STDIN_FILENO, TCSANOW, &modes) == 0;
}

// Text bound for a terminal: ill-formed UTF-8 becomes U+FFFD, and ESC and the C1 controls are
// spelled out ("^[" and "^[" with their 7-bit final byte), so that text from outside cannot
// retitle, reset or otherwise command the terminal.
std::string ToTerminalText(std::string_view segment) {
    std::u16string units;
    Text::StringConverter::UTF16::FromUTF8(units, segment);
    std::u16string shown;
    shown.reserve(units.size());
    for (const char16_t unit : units) {
        if (unit == kEscape) {
            shown += u"^[";
        } else if (unit >= 0x80 && unit <= 0x9F) {
            shown += u"^[";
            shown += static_cast<char16_t>(unit - 0x40);
        } else {
            shown += unit;
        }
    }
    std::string bytes;
    Text::StringConverter::UTF8::FromUTF16(bytes, shown);
    return bytes;
}

// ---- Text attributes -------------------------------------------------------------------------

// The console's attribute word: the low nibble is the text plane, the next one the background.
constexpr uint16_t kBlue = 0x01;
constexpr uint16_t kGreen = 0x02;
constexpr uint16_t kRed = 0x04;
constexpr uint16_t kIntensity = 0x08;
constexpr uint16_t kPlaneBits = 0x0F;
constexpr int kBackgroundShift = 4;

// Where a plane's colour comes from. A terminal cannot report its own colours, so its default
// text and background colours stay symbolic until a plane is given a colour of its own; an
// exchange of the planes moves them like any colour.
enum class PlaneSource : uint8_t {
    Word,
    TerminalForeground,
    TerminalBackground,
};

// What standard output's terminal currently shows, kept here because it cannot be read back.
struct TextAttributes {
    uint16_t word;
    PlaneSource foreground;
    PlaneSource background;

    bool operator==(const TextAttributes&) const = default;
};

constexpr TextAttributes kTerminalDefault{0x0007, PlaneSource::TerminalForeground,
                                          PlaneSource::TerminalBackground};

uint16_t PlaneNibble(uint16_t word, bool background) {
    return (word >> (background ? kBackgroundShift : 0)) & kPlaneBits;
}

TextAttributes WithColor(TextAttributes attributes, ConsoleColor color, bool bright,
                         bool background) {
    const auto value = static_cast<uint8_t>(color);
    uint16_t plane = 0;
    if (value <= static_cast<uint8_t>(ConsoleColor::White)) {
        plane |= (value & 1) != 0 ? kRed : 0;
        plane |= (value & 2) != 0 ? kGreen : 0;
        plane |= (value & 4) != 0 ? kBlue : 0;
    }
    plane |= bright ? kIntensity : 0;
    const int shift = background ? kBackgroundShift : 0;
    attributes.word = static_cast<uint16_t>((attributes.word & ~(kPlaneBits << shift)) | (plane << shift));
    (background ? attributes.background : attributes.foreground) = PlaneSource::Word;
    return attributes;
}

TextAttributes Exchanged(TextAttributes attributes) {
    const uint16_t foreground = PlaneNibble(attributes.word, false);
    const uint16_t background = PlaneNibble(attributes.word, true);
    attributes.word = static_cast<uint16_t>((attributes.word & 0xFF00) | (foreground << kBackgroundShift) |
                                            background);
    std::swap(attributes.foreground, attributes.background);
    return attributes;
}

// Appends the SGR code that selects `nibble` (30-37/90-97 for text, 40-47/100-107 for the
// background). A terminal default needs no code: the leading 0 of the sequence selects it.
void AppendPlaneCode(std::string& sequence, PlaneSource source, uint16_t nibble, int normalBase,
                     int brightBase) {
    if (source != PlaneSource::Word) {
        return;
    }
    const int ansi = ((nibble & kRed) != 0 ? 1 : 0) | ((nibble & kGreen) != 0 ? 2 : 0) |
                     ((nibble & kBlue) != 0 ? 4 : 0);
    sequence += ';';
    sequence += std::to_string(((nibble & kIntensity) != 0 ? brightBase : normalBase) + ansi);
}

// The one SGR sequence that makes the terminal show `attributes`, starting from its defaults.
std::string RenditionSequence(const TextAttributes& attributes) {
    const uint16_t foreground = PlaneNibble(attributes.word, false);
    const uint16_t background = PlaneNibble(attributes.word, true);
    // A terminal shows its default colours only on their own planes; once an exchange has moved
    // one of them across, reverse video shows the two planes swapped instead.
    const bool reversed = attributes.foreground == PlaneSource::TerminalBackground ||
                          attributes.background == PlaneSource::TerminalForeground;
    std::string sequence = "\x1b[0";
    if (reversed) {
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

// ---- Process-wide state ----------------------------------------------------------------------

// The console as found before main, put back at exit.
struct ConsoleHelpers {
    bool canonical;
    bool echo;
    bool signals;
    TextAttributes textAttributes;
};

// Constant-initialised, so that they hold before any other file's static initialiser runs.
constinit ConsoleHelpers consoleHelpers{false, false, true, kTerminalDefault};
constinit std::atomic<TextAttributes> currentAttributes{kTerminalDefault};
constinit std::atomic<bool> vt100_inverted{false};

// The caller has checked that standard output is a terminal.
void ApplyAttributes(const TextAttributes& attributes) {
    currentAttributes.store(attributes, std::memory_order_relaxed);
    WriteAll(STDOUT_FILENO, RenditionSequence(attributes));
}

// Gathers the colour changes of one call or one rendition sequence, so that the terminal gets one
// sequence for all of them. Only a terminal on standard output takes colours; the inverted flag
// is cleared by a reset in any case.
class ColorChange {
public:
    ColorChange()
        : terminal_(IsTerminal(STDOUT_FILENO)),
          attributes_(currentAttributes.load(std::memory_order_relaxed)) {}

    void Reset() {
        vt100_inverted.store(false, std::memory_order_relaxed);
        if (terminal_) {
            attributes_ = consoleHelpers.textAttributes;
            changed_ = true;
        }
    }

    void Invert(bool on) {
        if (!terminal_ || vt100_inverted.load(std::memory_order_relaxed) == on) {
            return;
        }
        attributes_ = Exchanged(attributes_);
        vt100_inverted.store(on, std::memory_order_relaxed);
        changed_ = true;
    }

    // While the planes are shown exchanged, a colour asked for one plane goes to the other.
    void Color(ConsoleColor color, bool bright, bool background) {
        if (!terminal_) {
            return;
        }
        const bool plane = background != vt100_inverted.load(std::memory_order_relaxed);
        attributes_ = WithColor(attributes_, color, bright, plane);
        changed_ = true;
    }

    void Commit() const {
        if (changed_) {
            ApplyAttributes(attributes_);
        }
    }

private:
    bool terminal_;
    TextAttributes attributes_;
    bool changed_ = false;
};

// ---- The escape-sequence translator ----------------------------------------------------------

constexpr std::string_view kClearFromCursor = "\x1b[0J";
constexpr std::string_view kClearToCursor = "\x1b[1J";
constexpr std::string_view kClearEntire = "\x1b[2J";
constexpr std::string_view kCursorHome = "\x1b[H";

bool IsFinalByte(char byte) {
    const auto value = static_cast<unsigned char>(byte);
    return value >= 0x40 && value <= 0x7E;
}

void ApplyRenditionValue(ColorChange& change, int32_t value) {
    const auto colorOf = [](int32_t offset) { return static_cast<ConsoleColor>(offset); };
    if (value == 0) {
        change.Reset();
    } else if (value == 7 || value == 27) {
        change.Invert(value == 7);
    } else if (value >= 30 && value <= 37) {
        change.Color(colorOf(value - 30), false, false);
    } else if (value >= 40 && value <= 47) {
        change.Color(colorOf(value - 40), false, true);
    } else if (value >= 90 && value <= 97) {
        change.Color(colorOf(value - 90), true, false);
    } else if (value >= 100 && value <= 107) {
        change.Color(colorOf(value - 100), true, true);
    }
}

void CarryOutRendition(std::string_view parameters) {
    ColorChange change;
    if (parameters.empty()) {
        ApplyRenditionValue(change, 0);
    }
    while (!parameters.empty()) {
        const size_t end = std::min(parameters.find(';'), parameters.size());
        if (const std::optional<int32_t> value = internal::ReadDecimalInt32(parameters.substr(0, end))) {
            ApplyRenditionValue(change, *value);
        }
        parameters.remove_prefix(std::min(end + 1, parameters.size()));
    }
    change.Commit();
}

void CarryOutErase(std::string_view parameters) {
    if (parameters.empty()) {
        return;
    }
    switch (parameters.front()) {
        case '0': Console::ClearRetainPosition(ClearBehaviour::FromCursorToEnd); break;
        case '1': Console::ClearRetainPosition(ClearBehaviour::FromStartToCursor); break;
        case '2': Console::ClearRetainPosition(ClearBehaviour::Entire); break;
        default: break;
    }
}

void CarryOut(std::string_view parameters, char finalByte) {
    switch (finalByte) {
        case 'H': Console::MoveToHome(); break;
        case 'J': CarryOutErase(parameters); break;
        case 'm': CarryOutRendition(parameters); break;
        default: break;
    }
}

// The text of one call is written in segments: up to each line feed, each escape sequence and
// the end of the text. Whether the descriptor is a terminal is asked once per call, not once
// per segment.
class SegmentWriter {
public:
    explicit SegmentWriter(int fd) : fd_(fd), terminal_(IsTerminal(fd)) {}

    void Append(std::string_view text) { pending_.append(text); }

    void Flush() {
        if (pending_.empty()) {
            return;
        }
        if (terminal_) {
            WriteAll(fd_, ToTerminalText(pending_));
        } else {
            WriteAll(fd_, pending_);
        }
        pending_.clear();
    }

private:
    int fd_;
    bool terminal_;
    std::string pending_;
};

// ---- The progress line ----------------------------------------------------------------------

// Columns of the window that the bar leaves to its brackets and the percentage.
constexpr int kProgressBarMargin = 9;
constexpr int kPercentWidth = 4;

// ---- Start-up and exit -----------------------------------------------------------------------

void RestoreConsole() {
    Console::SetCanonical(consoleHelpers.canonical);
    Console::SetEcho(consoleHelpers.echo);
    Console::SetSignals(consoleHelpers.signals);
    // Colours that never changed are not sent again, so a program that used none writes nothing.
    if (IsTerminal(STDOUT_FILENO) &&
        currentAttributes.load(std::memory_order_relaxed) != consoleHelpers.textAttributes) {
        ApplyAttributes(consoleHelpers.textAttributes);
    }
}

// Built before main: records the console as the process found it, and puts it back at exit.
struct ConsoleStateKeeper {
    ConsoleStateKeeper() {
        consoleHelpers.canonical = Console::GetCanonical();
        consoleHelpers.echo = Console::GetEcho();
        consoleHelpers.signals = Console::GetSignals();
        if (IsOpen(STDOUT_FILENO)) {
            consoleHelpers.textAttributes = currentAttributes.load(std::memory_order_relaxed);
        }
        std::atexit(RestoreConsole);
    }
};

const ConsoleStateKeeper consoleStateKeeper;

}  // namespace

// ---- Modes -----------------------------------------------------------------------------------

bool Console::IsTTY() { return IsTerminal(STDOUT_FILENO); }

bool Console::GetCanonical() {
    termios modes{};
    return BothAreTerminals() && ::tcgetattr(STDIN_FILENO, &modes) == 0 &&
           (modes.c_lflag & ICANON) != 0;
}

bool Console::SetCanonical(bool on) { return BothAreTerminals() && SetInputFlag(ICANON, on); }

bool Console::GetEcho() {
    if (!IsTTY() || !IsOpen(STDIN_FILENO)) {
        return false;
    }
    termios modes{};
    if (::tcgetattr(STDIN_FILENO, &modes) != 0) {
        return true;
    }
    return (modes.c_lflag & ECHO) != 0;
}

bool Console::SetEcho(bool on) { return BothAreTerminals() && SetInputFlag(ECHO, on); }

bool Console::GetSignals() { return !IsTTY(); }

bool Console::SetSignals(bool) { return false; }

// ---- Colours ---------------------------------------------------------------------------------

void Console::SetForegroundColor(ConsoleColor color, bool bright) {
    ColorChange change;
    change.Color(color, bright, false);
    change.Commit();
}

void Console::SetBackgroundColor(ConsoleColor color, bool bright) {
    ColorChange change;
    change.Color(color, bright, true);
    change.Commit();
}

void Console::SetInvertedColors(bool on) {
    ColorChange change;
    change.Invert(on);
    change.Commit();
}

void Console::Reset() {
    ColorChange change;
    change.Reset();
    change.Commit();
}

// ---- Cursor, size and clearing ---------------------------------------------------------------

std::pair<int32_t, int32_t> Console::GetSize() {
    winsize window{};
    if (!IsTTY() || ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &window) != 0) {
        return {0, 0};
    }
    return {window.ws_col, window.ws_row};
}

void Console::SetPosition(int x, int y) {
    // Coordinates are 16-bit; a negative one names no cell, and the move fails without effect.
    const auto column = static_cast<int16_t>(x);
    const auto row = static_cast<int16_t>(y);
    if (column < 0 || row < 0) {
        return;
    }
    SendToTerminal("\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H");
}

void Console::MoveToHome() { SendToTerminal(kCursorHome); }

void Console::Clear() {
    std::string sequence{kClearEntire};
    sequence += kCursorHome;
    SendToTerminal(sequence);
}

void Console::ClearRetainPosition(ClearBehaviour region) {
    switch (region) {
        case ClearBehaviour::FromCursorToEnd: SendToTerminal(kClearFromCursor); break;
        case ClearBehaviour::FromStartToCursor: SendToTerminal(kClearToCursor); break;
        case ClearBehaviour::Entire: SendToTerminal(kClearEntire); break;
        default: break;
    }
}

void Console::Flush() { std::fflush(stdout); }

// ---- Output ----------------------------------------------------------------------------------

void Console::WriteToStream(std::string_view text, bool toError) {
    const int fd = toError ? STDERR_FILENO : STDOUT_FILENO;
    if (!IsOpen(fd)) {
        return;
    }
    SegmentWriter out(fd);
    size_t i = 0;
    while (i < text.size()) {
        const size_t special = text.find_first_of("\n\x1b", i);
        if (special == std::string_view::npos) {
            out.Append(text.substr(i));
            break;
        }
        out.Append(text.substr(i, special - i));
        if (text[special] == '\n') {
            out.Append("\r\n");
            out.Flush();
            i = special + 1;
            continue;
        }
        out.Flush();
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
        while (finalByte < text.size() && !IsFinalByte(text[finalByte])) {
            ++finalByte;
        }
        if (finalByte == text.size()) {
            return;  // a sequence cut off by the end of the text does nothing
        }
        CarryOut(text.substr(parameters, finalByte - parameters), text[finalByte]);
        i = finalByte + 1;
    }
    out.Flush();
}

void Console::Write(const std::string& text) { WriteToStream(text, false); }

void Console::WriteView(std::string_view text) { WriteToStream(text, false); }

void Console::WriteLine(const std::string& text) { WriteLineView(text); }

void Console::WriteLineView(std::string_view text) {
    WriteToStream(text, false);
    WriteToStream("\n", false);
}

void Console::Error(const std::string& text) { WriteToStream(text, true); }

void Console::ErrorView(std::string_view text) { WriteToStream(text, true); }

void Console::ErrorLine(const std::string& text) { ErrorLineView(text); }

void Console::ErrorLineView(std::string_view text) {
    WriteToStream(text, true);
    WriteToStream("\n", true);
}

// ---- Progress line ---------------------------------------------------------------------------

void Console::ProgressBar(double fraction) {
    const double p = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    WriteToStream("\r", false);
    if (IsTTY()) {
        const int cells = GetSize().first - 1 - kProgressBarMargin;
        if (cells > 0) {
            const int filled = std::min(static_cast<int>(cells * p), cells);
            std::string bar = "[\x1b[0;32m";
            bar.append(static_cast<size_t>(filled), '=');
            bar.append(static_cast<size_t>(cells - filled), ' ');
            bar += "\x1b[0m] ";
            WriteToStream(bar, false);
        }
    }
    const int percent = static_cast<int>(p * 100.0);
    WriteToStream(Http::HttpUtils::LeftPad(std::to_string(percent) + "%", kPercentWidth, ' '), false);
    Flush();
}

void Console::ProgressBar(int percent) { ProgressBar(percent / 100.0); }

}  // namespace Velmor::Framework
