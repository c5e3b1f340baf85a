#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Velmor::Framework {

// The eight console colours in ANSI order. Red is bit 0 of the value, green bit 1, blue bit 2;
// a value above 7 shows as black.
enum class ConsoleColor : uint8_t {
    Black = 0,
    Red = 1,
    Green = 2,
    Yellow = 3,
    Blue = 4,
    Magenta = 5,
    Cyan = 6,
    White = 7,
};

// The region that Console::ClearRetainPosition clears.
enum class ClearBehaviour : uint8_t {
    FromCursorToEnd = 0,
    FromStartToCursor = 1,
    Entire = 2,
};

// Text output to standard output and standard error, with colours, cursor moves, clearing and a
// progress line. Every text written passes an escape-sequence translator, so callers colour and
// clear by embedding "\033[...m", "\033[...J" and "\033[H" in ordinary text; "\n" is written as
// "\r\n". When the target is a terminal, other escape and C1 control characters in the text are
// shown in a visible, inert form ("^[" for ESC); to a file or pipe the text's bytes pass
// unchanged and sequences leave no trace. Text from outside the program goes through
// WriteLiteral, in which no sequence acts.
//
// Nothing here throws. Operations that need a terminal do nothing (and answer false or (0, 0))
// when standard output is not one. The console's modes, colours and cursor are process-wide and
// unsynchronised: threads sharing the console serialise their calls themselves. The input modes
// and colours found at start-up are put back when the process exits.
class Console {
public:
    Console() = delete;

    // ---- Modes -------------------------------------------------------------------------------

    // Whether standard output is a terminal (tested at each call).
    static bool IsTTY();
    // The line-input mode of standard input; false unless standard input and output are terminals.
    static bool GetCanonical();
    // Turns line input on or off; false when it could not be set or the streams are not terminals.
    [[nodiscard]] static bool SetCanonical(bool on);
    // The echo mode of standard input: false when standard output is not a terminal or there is
    // no standard input; true when standard input is open but not a terminal.
    static bool GetEcho();
    // Turns echo on or off; false when it could not be set or the streams are not terminals.
    [[nodiscard]] static bool SetEcho(bool on);
    // Whether the interrupt keys raise signals: true unless standard output is a terminal.
    static bool GetSignals();
    // Has no effect here; always false.
    static bool SetSignals(bool on);

    // ---- Colours -----------------------------------------------------------------------------

    // Colours the text written from now on (its background while colours are inverted).
    static void SetForegroundColor(ConsoleColor color, bool bright);
    // Colours the background from now on (the text while colours are inverted).
    static void SetBackgroundColor(ConsoleColor color, bool bright);
    // Shows text and background colours exchanged, or back as they were.
    static void SetInvertedColors(bool on);
    // Returns to the colours found at start-up, not inverted.
    static void Reset();

    // ---- Cursor, size and clearing -----------------------------------------------------------

    // (width, height) of the terminal window; (0, 0) when standard output is not a terminal.
    static std::pair<int32_t, int32_t> GetSize();
    // Moves the cursor to column x, row y, both counted from 0.
    static void SetPosition(int x, int y);
    static void MoveToHome();
    // Clears the whole screen and moves the cursor home.
    static void Clear();
    // Clears a region without moving the cursor; a value outside ClearBehaviour does nothing.
    static void ClearRetainPosition(ClearBehaviour region);
    // Flushes the C library's buffered stdout. Console output itself is never buffered.
    static void Flush();

    // ---- Output ------------------------------------------------------------------------------

    // Translates `text` (UTF-8) and writes it to standard error when `toError`, else to
    // standard output. The sequences it carries act on standard output's terminal either way.
    static void WriteToStream(std::string_view text, bool toError);

    // Writes text that comes from outside the program (a page, a file, a peer) to standard
    // output, where nothing in it may drive the console: no sequence in it acts, a terminal
    // shows every ESC as "^[", and a file or pipe gets the bytes as they stand. "\n" is written
    // as "\r\n" like all console text. Unlike the other writes, answers whether every byte was
    // written; false when standard output is closed.
    [[nodiscard]] static bool WriteLiteral(std::string_view text);

    static void Write(const std::string& text);
    static void WriteView(std::string_view text);
    static void WriteLine(const std::string& text);
    static void WriteLineView(std::string_view text);
    static void Error(const std::string& text);
    static void ErrorView(std::string_view text);
    static void ErrorLine(const std::string& text);
    static void ErrorLineView(std::string_view text);

    // Redraws the progress line on standard output: a green bar sized to the window (terminals
    // only) and the percentage. `fraction` is clamped to [0, 1]; NaN counts as 0.
    static void ProgressBar(double fraction);
    // The same for a whole percentage (100 is complete).
    static void ProgressBar(int percent);

    // ---- Input (framework/core/ConsoleInput.cpp) ----------------------------------------------
    //
    // Standard input is read only when it is a terminal; a file or a pipe reads as the end of
    // input at once. When standard input and output are terminals in line-input mode, input is
    // the terminal's edited lines, each ending in "\r\n"; otherwise it is read key by key
    // without echo: Enter gives "\n", Backspace 8, the arrow keys and Delete their VT100
    // sequences ("\033[A" up, "\033[B" down, "\033[C" right, "\033[D" left, "\033[3~"),
    // and keys without a character (Shift, function keys, Home...) give nothing. Bytes of a key
    // that are not yet handed out wait for the same thread's next call; the console itself is
    // shared by all threads, unsynchronised.

    // The next input byte as a signed 8-bit value widened to int (UTF-8 bytes from 0x80 come
    // back as -128 to -1), or -1 at the end of input or on a failed read.
    static int Read();
    // One line without its line end ("\n", and one "\r" before it); what was read so far when
    // the input ends.
    static std::string ReadLine();
    // One line read with echo off, then echo as it was and "\n" on standard output. When echo
    // cannot be turned off, a warning is written first and the line is read anyway.
    static std::string ReadPassword();
    // Shows `items` as a full-screen menu, one per row, the selection highlighted, and returns
    // the index the user picks with Up, Down and Enter. Returns all bits set when nothing was
    // chosen: at once when standard output is not a terminal, when the input ends, and on Enter
    // in a menu of no items. Leaves echo and line input as it found them and the colours not
    // inverted; the menu stays on the screen.
    static uint64_t List(const std::vector<std::string>& items);
};

}  // namespace Velmor::Framework
