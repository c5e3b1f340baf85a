#include "framework/core/Console.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/core/HttpUtils.hpp"
#include "framework/core/internal/EscapeTranslator.hpp"
#include "framework/core/internal/Terminal.hpp"
#include "framework/core/internal/TextAttributes.hpp"

namespace Velmor::Framework {
namespace {

using internal::BothAreTerminals;
using internal::EscapeTranslator;
using internal::InputMode;
using internal::IsOpen;
using internal::IsTerminal;
using internal::kStandardError;
using internal::kStandardInput;
using internal::kStandardOutput;
using internal::kTerminalDefault;
using internal::SendToTerminal;
using internal::TextAttributes;
using internal::WriteAll;

// ---- Process-wide state ----------------------------------------------------------------------

// The console as found before main, put back at exit.
struct ConsoleHelpers {
    bool canonical;
    bool echo;
    bool signals;
    TextAttributes textAttributes;
};

// Constant-initialised, so that they hold before any other file's static initialiser runs.
constinit ConsoleHelpers consoleHelpers{
    .canonical = false, .echo = false, .signals = true, .textAttributes = kTerminalDefault};
constinit std::atomic<TextAttributes> currentAttributes{kTerminalDefault};
constinit std::atomic<bool> vt100_inverted{false};

// The caller has checked that standard output is a terminal.
void ApplyAttributes(const TextAttributes& attributes) {
    currentAttributes.store(attributes, std::memory_order_relaxed);
    WriteAll(kStandardOutput, internal::RenditionSequence(attributes));
}

// Gathers the colour changes of one call or one rendition sequence, so that the terminal gets one
// sequence for all of them. Only a terminal on standard output takes colours; the inverted flag
// is cleared by a reset in any case.
class ColorChange {
public:
    ColorChange()
        : terminal_(IsTerminal(kStandardOutput)), attributes_(currentAttributes.load(std::memory_order_relaxed)) {}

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
        attributes_ = internal::Exchanged(attributes_);
        vt100_inverted.store(on, std::memory_order_relaxed);
        changed_ = true;
    }

    // While the planes are shown exchanged, a colour asked for one plane goes to the other.
    void Color(ConsoleColor color, bool bright, bool background) {
        if (!terminal_) {
            return;
        }
        const bool plane = background != vt100_inverted.load(std::memory_order_relaxed);
        attributes_ = internal::WithColor(attributes_, color, bright, plane);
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

void ApplyRenditionValue(ColorChange& change, int32_t value) {
    const auto colorOf = [](int32_t offset) { return static_cast<ConsoleColor>(offset); };
    if (value == 0) {
        change.Reset();
    } else if (value == 7 || value == 27) {
        change.Invert(value == 7);
    } else if (value >= 30 && value <= 37) {
        change.Color(colorOf(value - 30), /*bright=*/false, /*background=*/false);
    } else if (value >= 40 && value <= 47) {
        change.Color(colorOf(value - 40), /*bright=*/false, /*background=*/true);
    } else if (value >= 90 && value <= 97) {
        change.Color(colorOf(value - 90), /*bright=*/true, /*background=*/false);
    } else if (value >= 100 && value <= 107) {
        change.Color(colorOf(value - 100), /*bright=*/true, /*background=*/true);
    }
}

// Carries out what the translator finds in one call's text: segments go to the call's
// descriptor, and the sequences act on standard output's terminal. Whether the descriptor is a
// terminal is asked once per call, not once per segment.
class ConsoleActions final : public EscapeTranslator::Actions {
public:
    explicit ConsoleActions(int fd) : fd_(fd), terminal_(IsTerminal(fd)) {}

    void Segment(std::string_view segment) override {
        const bool written = terminal_ ? WriteAll(fd_, internal::ToTerminalText(segment)) : WriteAll(fd_, segment);
        allWritten_ = allWritten_ && written;
    }

    void CursorHome() override { Console::MoveToHome(); }

    void Erase(ClearBehaviour region) override { Console::ClearRetainPosition(region); }

    void Rendition(const std::vector<int32_t>& values) override {
        ColorChange change;
        for (const int32_t value : values) {
            ApplyRenditionValue(change, value);
        }
        change.Commit();
    }

    // Whether every segment reached the descriptor whole.
    bool AllWritten() const { return allWritten_; }

private:
    int fd_;
    bool terminal_;
    bool allWritten_ = true;
};

constexpr std::string_view kClearFromCursor = "\x1b[0J";
constexpr std::string_view kClearToCursor = "\x1b[1J";
constexpr std::string_view kClearEntire = "\x1b[2J";
constexpr std::string_view kCursorHome = "\x1b[H";

// ---- The progress line ----------------------------------------------------------------------

// Columns of the window that the bar leaves to its brackets and the percentage.
constexpr int kProgressBarMargin = 9;
constexpr int kPercentWidth = 4;

// ---- Start-up and exit -----------------------------------------------------------------------

void RestoreConsole() {
    // Best effort on the way out: a mode that cannot be set back (no terminal) leaves nothing to
    // restore, and nothing is left to tell.
    static_cast<void>(Console::SetCanonical(consoleHelpers.canonical));
    static_cast<void>(Console::SetEcho(consoleHelpers.echo));
    Console::SetSignals(consoleHelpers.signals);
    // Colours that never changed are not sent again, so a program that used none writes nothing.
    if (IsTerminal(kStandardOutput) &&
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
        if (IsOpen(kStandardOutput)) {
            consoleHelpers.textAttributes = currentAttributes.load(std::memory_order_relaxed);
        }
        std::atexit(RestoreConsole);
    }
};

const ConsoleStateKeeper consoleStateKeeper;

}  // namespace

// ---- Modes -----------------------------------------------------------------------------------

bool Console::IsTTY() { return IsTerminal(kStandardOutput); }

bool Console::GetCanonical() {
    return BothAreTerminals() && internal::GetInputMode(InputMode::LineInput).value_or(false);
}

bool Console::SetCanonical(bool on) { return BothAreTerminals() && internal::SetInputMode(InputMode::LineInput, on); }

bool Console::GetEcho() {
    if (!IsTTY() || !IsOpen(kStandardInput)) {
        return false;
    }
    // Standard input that is open but no terminal counts as echoing.
    return internal::GetInputMode(InputMode::Echo).value_or(true);
}

bool Console::SetEcho(bool on) { return BothAreTerminals() && internal::SetInputMode(InputMode::Echo, on); }

bool Console::GetSignals() { return !IsTTY(); }

bool Console::SetSignals(bool) { return false; }

// ---- Colours ---------------------------------------------------------------------------------

void Console::SetForegroundColor(ConsoleColor color, bool bright) {
    ColorChange change;
    change.Color(color, bright, /*background=*/false);
    change.Commit();
}

void Console::SetBackgroundColor(ConsoleColor color, bool bright) {
    ColorChange change;
    change.Color(color, bright, /*background=*/true);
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

std::pair<int32_t, int32_t> Console::GetSize() { return internal::GetWindowSize().value_or(std::make_pair(0, 0)); }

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
    const int fd = toError ? kStandardError : kStandardOutput;
    if (!IsOpen(fd)) {
        return;
    }
    ConsoleActions actions(fd);
    EscapeTranslator::Translate(text, actions);
}

bool Console::WriteLiteral(std::string_view text) {
    if (!IsOpen(kStandardOutput)) {
        return false;
    }
    ConsoleActions actions(kStandardOutput);
    EscapeTranslator::TranslateLiteral(text, actions);
    return actions.AllWritten();
}

void Console::Write(const std::string& text) { WriteToStream(text, /*toError=*/false); }

void Console::WriteView(std::string_view text) { WriteToStream(text, /*toError=*/false); }

void Console::WriteLine(const std::string& text) { WriteLineView(text); }

void Console::WriteLineView(std::string_view text) {
    WriteToStream(text, /*toError=*/false);
    WriteToStream("\n", /*toError=*/false);
}

void Console::Error(const std::string& text) { WriteToStream(text, /*toError=*/true); }

void Console::ErrorView(std::string_view text) { WriteToStream(text, /*toError=*/true); }

void Console::ErrorLine(const std::string& text) { ErrorLineView(text); }

void Console::ErrorLineView(std::string_view text) {
    WriteToStream(text, /*toError=*/true);
    WriteToStream("\n", /*toError=*/true);
}

// ---- Progress line ---------------------------------------------------------------------------

void Console::ProgressBar(double fraction) {
    const double p = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    WriteToStream("\r", /*toError=*/false);
    if (IsTTY()) {
        const int cells = GetSize().first - 1 - kProgressBarMargin;
        if (cells > 0) {
            const int filled = std::min(static_cast<int>(cells * p), cells);
            std::string bar = "[\x1b[0;32m";
            bar.append(static_cast<size_t>(filled), '=');
            bar.append(static_cast<size_t>(cells - filled), ' ');
            bar += "\x1b[0m] ";
            WriteToStream(bar, /*toError=*/false);
        }
    }
    const int percent = static_cast<int>(p * 100.0);
    WriteToStream(Http::HttpUtils::LeftPad(std::to_string(percent) + "%", kPercentWidth, ' '), /*toError=*/false);
    Flush();
}

void Console::ProgressBar(int percent) { ProgressBar(percent / 100.0); }

}  // namespace Velmor::Framework
