/*
 * Drives the reading side of the console through pseudo-terminals, pipes and closed descriptors:
 * keys, lines, passwords and the menu. A test puts standard input and output on such a source,
 * types bytes into it, calls the console, and compares the values read, the bytes shown or the
 * terminal's modes. Typing mostly comes first, because the bytes wait in the terminal; where the
 * order against a blocking call matters, the call runs in a second thread. The standard
 * descriptors belong to the whole process, so each redirect is scoped to its test or block.
 */
#include "framework/core/Console.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/core/support/Terminal.hpp"

namespace {

using Velmor::Framework::Console;
using Velmor::Tests::CaptureFile;
using Velmor::Tests::PseudoTerminal;
using Velmor::Tests::Redirect;

// These serve both as typed input and as the form in which keys are read back: up arrives as 27,
// 91, 65.
constexpr std::string_view kUp = "\x1b[A";
constexpr std::string_view kDown = "\x1b[B";
constexpr std::string_view kDelete = "\x1b[3~";
// Erase of the whole screen followed by cursor home. Frames() cuts the output at this pair, so a
// menu drawing counts as a frame if it starts with exactly these bytes.
constexpr std::string_view kClearScreen = "\x1b[2J\x1b[H";
// The menu puts these two around the selected item. Inversion takes this form while the colours
// are at their defaults, which is why TerminalSession resets them first.
constexpr std::string_view kInverted = "\x1b[0;7m";
constexpr std::string_view kNotInverted = "\x1b[0m";

// A pseudo-terminal on standard input and output, colours at their defaults, nothing received.
class TerminalSession {
public:
    // The terminal is declared before the redirects and so exists when they ask for its slave
    // side. Reset() writes through the redirected output, and Received() then takes those bytes
    // away, so that a test sees its own output alone.
    explicit TerminalSession(unsigned short rows = 25)
        : terminal(80, rows), in_(STDIN_FILENO, terminal.Slave()), out_(STDOUT_FILENO, terminal.Slave()) {
        Console::Reset();
        terminal.Received();
    }

    // The terminal handing over each key as it is pressed, without echo, as a menu or an editor
    // sets it up before keys are typed.
    void KeyByKey() { terminal.SetLocalModes(terminal.LocalModes() & ~static_cast<tcflag_t>(ICANON | ECHO)); }

    PseudoTerminal terminal;

private:
    // Declared after `terminal`, so both redirects are destroyed while the terminal still exists.
    Redirect in_;
    Redirect out_;
};

// A pipe holding `bytes`, its writing end closed.
class InputPipe {
public:
    // The bytes are written before anybody reads, so they must fit into the pipe's own buffer or
    // the write would block. With the writing end closed, a reader meets the end of input after
    // the last byte instead of waiting.
    explicit InputPipe(std::string_view bytes) {
        int ends[2];
        (void)!::pipe(ends);
        (void)!::write(ends[1], bytes.data(), bytes.size());
        ::close(ends[1]);
        readEnd_ = ends[0];
    }
    // The destructor closes the descriptor, so a copy would close the same number twice.
    InputPipe(const InputPipe&) = delete;
    InputPipe& operator=(const InputPipe&) = delete;
    ~InputPipe() { ::close(readEnd_); }

    int Fd() const { return readEnd_; }

private:
    int readEnd_;
};

// Asks for exactly `count` values and does not stop at -1. On a terminal with nothing left to
// give, one value too many could wait forever, so callers pass the number they expect.
std::vector<int> ReadValues(size_t count) {
    std::vector<int> values;
    for (size_t i = 0; i < count; ++i) {
        values.push_back(Console::Read());
    }
    return values;
}

// What the terminal showed after each clearing of the screen.
std::vector<std::string> Frames(const std::string& received) {
    // Text before the first clearing is left out, and output without a clearing gives an empty
    // list. For example clear, "a", clear, "b" gives {"a", "b"}.
    std::vector<std::string> frames;
    size_t start = received.find(kClearScreen);
    while (start != std::string::npos) {
        // Steps past the sequence just found, so that the next search does not find the same one
        // again.
        start += kClearScreen.size();
        const size_t next = received.find(kClearScreen, start);
        frames.push_back(received.substr(start, next == std::string::npos ? std::string::npos : next - start));
        start = next;
    }
    return frames;
}

// Takes string_view constants and literals side by side, which `+` on them would not join.
std::string Cat(std::initializer_list<std::string_view> pieces) {
    std::string text;
    for (const std::string_view piece : pieces) {
        text += piece;
    }
    return text;
}

// `typed` goes into the terminal as it stands; `expected` lists the results of successive
// Console::Read() calls, with bytes as signed values and -1 for the end of input.
struct ReadCase {
    const char* name;
    std::string typed;
    std::vector<int> expected;
};

// ---- Key by key ------------------------------------------------------------------------------

TEST(ConsoleKeyInputTest, GivesEachKeyAsBytesOrVt100Sequence) {
    // Bytes from 0x80 up come back negative: 0xC3 is 195, and 195 - 256 is -61. Modifiers are
    // dropped, so Ctrl+Up gives the same three values as Up. Both forms of Enter give 10, and both
    // forms of Backspace give 8.
    const std::vector<ReadCase> cases = {
        {"up arrow", std::string(kUp), {27, 91, 65}},
        {"down arrow", std::string(kDown), {27, 91, 66}},
        {"right arrow", "\x1b[C", {27, 91, 67}},
        {"left arrow", "\x1b[D", {27, 91, 68}},
        {"arrow in application cursor mode", "\x1bOA", {27, 91, 65}},
        {"Ctrl+Up is still up", "\x1b[1;5A", {27, 91, 65}},
        {"Delete", std::string(kDelete), {27, 91, 51, 126}},
        {"Shift+Delete is still Delete", "\x1b[3;2~", {27, 91, 51, 126}},
        {"Home, Insert, F5 and F1 give nothing", "\x1b[H\x1b[2~\x1b[15~\x1bOP", {}},
        {"Enter as carriage return", "\r", {10}},
        {"Enter as line feed", "\n", {10}},
        {"Backspace", "\x7f", {8}},
        {"Ctrl+H", "\b", {8}},
        {"Tab and Ctrl+A", "\t\x01", {9, 1}},
        {"e acute as signed UTF-8 bytes", "\xc3\xa9", {-61, -87}},
        {"character beyond the BMP", "\xf0\x9f\x98\x80", {-16, -97, -104, -128}},
        {"byte outside UTF-8 becomes U+FFFD", "\xff", {-17, -65, -67}},
        {"cut-off character becomes U+FFFD", "\xc3q", {-17, -65, -67, 'q'}},
        {"Esc before a letter", "\x1bq", {27, 'q'}},
        {"Esc before an arrow", Cat({"\x1b", kDown}), {27, 27, 91, 66}},
    };
    for (const auto& c : cases) {
        // A new terminal for each case keeps unread bytes of one case from reaching the next.
        TerminalSession session;
        session.KeyByKey();
        // A letter after the key shows that it left nothing unread and took nothing extra.
        session.terminal.Type(c.typed + "z");
        // For the keys that give nothing, the list is 'z' alone, so a single Read() has to pass
        // over four whole sequences to get there.
        std::vector<int> expected = c.expected;
        expected.push_back('z');
        EXPECT_EQ(ReadValues(expected.size()), expected) << c.name;
    }
}

TEST(ConsoleKeyInputTest, PendingBytesBelongToTheThreadThatReadTheKey) {
    TerminalSession session;
    session.KeyByKey();
    session.terminal.Type(Cat({kUp, "z"}));
    // Takes the first of the three bytes for Up; 91 and 65 stay pending for this thread.
    EXPECT_EQ(Console::Read(), 27);
    int otherThread = 0;
    // The other thread has no pending bytes, so it goes on to the next key in the terminal.
    // Joining at once fixes the order against the reads below.
    std::thread([&] { otherThread = Console::Read(); }).join();
    EXPECT_EQ(otherThread, 'z');
    EXPECT_EQ(ReadValues(2), (std::vector<int>{91, 65}));
}

TEST(ConsoleKeyInputTest, ReadsKeysWhenOnlyInputIsATerminalAndPutsItsModesBack) {
    PseudoTerminal terminal;
    const tcflag_t modes = terminal.LocalModes();
    // The terminal has to start in line mode, or finding the same modes at the end would prove
    // nothing.
    ASSERT_NE(modes & ICANON, 0u);
    CaptureFile out;
    Redirect in(STDIN_FILENO, terminal.Slave());
    Redirect toFile(STDOUT_FILENO, out.Fd());
    terminal.Type("x\r");
    // Enter gives 10 alone, as in key-by-key reading; reading by line would give 13 and then 10.
    EXPECT_EQ(ReadValues(2), (std::vector<int>{'x', 10}));
    EXPECT_EQ(terminal.LocalModes(), modes);
}

// ---- Line by line ----------------------------------------------------------------------------

TEST(ConsoleLineInputTest, GivesTheEditedLineEndingInCarriageReturnAndLineFeed) {
    // The terminal is left in line mode here, so editing happens before the console hands out
    // bytes: "abx" and Backspace arrive as "ab". Enter gives two values, 13 and 10. Ctrl+D on an
    // empty line is the end of input and gives -1.
    const std::vector<ReadCase> cases = {
        {"letters and Enter", "ab\r", {'a', 'b', 13, 10}},
        {"UTF-8 as signed bytes", "\xc3\xa9\r", {-61, -87, 13, 10}},
        {"line edited with Backspace", "abx\x7f\r", {'a', 'b', 13, 10}},
        {"end of input at the start of a line", "\x04", {-1}},
    };
    for (const auto& c : cases) {
        TerminalSession session;
        session.terminal.Type(c.typed);
        EXPECT_EQ(ReadValues(c.expected.size()), c.expected) << c.name;
    }
}

TEST(ConsoleLineInputTest, ReadLineRemovesTheLineEnd) {
    // In the last case the first Ctrl+D hands over "ab" without a line end and the second, with
    // nothing before it, ends the input. In the case before it the line holds a carriage return as
    // text, and just the real line end is removed.
    const struct {
        const char* name;
        std::string typed;
        std::string expected;
    } cases[] = {
        {"typed letters", "abc\r", "abc"},
        {"empty line", "\r", ""},
        // Ctrl+V makes the terminal pass the next carriage return as text.
        {"two carriage returns keep one", "ab\x16\r\r", "ab\r"},
        {"input ending inside a line", "ab\x04\x04", "ab"},
    };
    for (const auto& c : cases) {
        TerminalSession session;
        session.terminal.Type(c.typed);
        EXPECT_EQ(Console::ReadLine(), c.expected) << c.name;
    }
}

TEST(ConsoleInputTest, InputThatIsNoTerminalEndsAtOnce) {
    const struct {
        const char* name;
        bool outputOnTerminal;
        bool closedInput;
    } cases[] = {
        {"pipe, output on a terminal", true, false},
        {"pipe, output to a file", false, false},
        {"closed input, output on a terminal", true, true},
    };
    for (const auto& c : cases) {
        PseudoTerminal terminal;
        CaptureFile out;
        // A full line is waiting in the pipe, so the empty results below come from the kind of
        // input and not from a lack of bytes.
        InputPipe pipe("abc\n");
        // A descriptor of -1 stands for a standard input that is closed.
        Redirect in(STDIN_FILENO, c.closedInput ? -1 : pipe.Fd());
        Redirect output(STDOUT_FILENO, c.outputOnTerminal ? terminal.Slave() : out.Fd());
        EXPECT_EQ(Console::Read(), -1) << c.name;
        EXPECT_EQ(Console::ReadLine(), "") << c.name;
    }
}

// ---- Passwords -------------------------------------------------------------------------------

TEST(ConsolePasswordTest, ReadsWithoutEchoAndPutsEchoBack) {
    TerminalSession session;
    std::string password;
    // ReadPassword() blocks until Enter, so it runs in its own thread while this one watches the
    // terminal's modes and types.
    std::thread reader([&] { password = Console::ReadPassword(); });
    // Typing only once echo is off, as a person would after the prompt.
    while ((session.terminal.LocalModes() & ECHO) != 0) {
        std::this_thread::yield();
    }
    session.terminal.Type("s3cret\r");
    // The join has to come before `password` is looked at, because the other thread writes it.
    reader.join();
    EXPECT_EQ(password, "s3cret");
    // The line end is all that shows; none of the typed letters do.
    EXPECT_EQ(session.terminal.Received(), "\r\n");
    EXPECT_NE(session.terminal.LocalModes() & ECHO, 0u);
}

TEST(ConsolePasswordTest, WarnsWhenEchoCannotBeTurnedOff) {
    PseudoTerminal terminal;
    InputPipe pipe("");
    {
        // The block ends both redirects before the terminal's output is collected and checked.
        Redirect in(STDIN_FILENO, pipe.Fd());
        Redirect out(STDOUT_FILENO, terminal.Slave());
        EXPECT_EQ(Console::ReadPassword(), "");
    }
    EXPECT_EQ(terminal.Received(), "\r\nWARN: the password will be visible: \r\n");
}

// ---- The menu --------------------------------------------------------------------------------

TEST(ConsoleMenuTest, ArrowKeysMoveTheSelectionAndEnterPicksIt) {
    const std::vector<std::string> three = {"one", "two", "three"};
    // `expected` is the index counted from 0, or UINT64_MAX for no choice. The selection wraps at
    // both ends: with three items, Down three times goes 0, 1, 2, 0, and Up once goes from 0 to 2.
    const struct {
        const char* name;
        std::vector<std::string> items;
        std::string typed;
        uint64_t expected;
    } cases[] = {
        {"Enter at once", three, "\r", 0},
        {"down twice", three, Cat({kDown, kDown, "\r"}), 2},
        {"up from the first selects the last", three, Cat({kUp, "\r"}), 2},
        {"down from the last selects the first", three, Cat({kDown, kDown, kDown, "\r"}), 0},
        {"down then up", three, Cat({kDown, kDown, kUp, "\r"}), 1},
        {"other keys change nothing", three, Cat({kDown, "x\x1b[C\x1bq", kDelete, "\r"}), 1},
        {"Enter in an empty list is no choice", {}, "\r", UINT64_MAX},
        {"down in an empty list is no choice", {}, Cat({kDown, "\r"}), UINT64_MAX},
        {"up in an empty list is no choice", {}, Cat({kUp, "\r"}), UINT64_MAX},
    };
    for (const auto& c : cases) {
        TerminalSession session;
        session.KeyByKey();
        session.terminal.Type(c.typed);
        EXPECT_EQ(Console::List(c.items), c.expected) << c.name;
    }
}

TEST(ConsoleMenuTest, ShowsThePageHoldingTheSelection) {
    std::vector<std::string> items;
    for (int i = 0; i < 30; ++i) {
        items.push_back("item" + std::to_string(i));
    }
    TerminalSession session(25);
    session.KeyByKey();
    // Up from 0 wraps to 29, then goes to 28 and 27.
    session.terminal.Type(Cat({kUp, kUp, kUp, "\r"}));
    EXPECT_EQ(Console::List(items), 27u);
    const std::vector<std::string> frames = Frames(session.terminal.Received());
    // One drawing at the start and one after each of the three arrows; Enter draws nothing.
    ASSERT_EQ(frames.size(), 4u);
    // With 25 rows the first page holds items 0 to 24, so item 27 lies on the second page. That
    // page has the remaining five items, too few to reach the last row, and so each of them has
    // its line end.
    EXPECT_EQ(frames.back(),
              Cat({"item25\r\nitem26\r\n", kInverted, "item27\r\n", kNotInverted, "item28\r\nitem29\r\n"}));
}

TEST(ConsoleMenuTest, LeavesTheWindowsLastRowWithoutLineEnd) {
    TerminalSession session(3);
    session.KeyByKey();
    session.terminal.Type("\r");
    // Three rows show "a" to "c" and leave "d" for another page. A line end after "c", in the last
    // row, would scroll "a" out of the window.
    EXPECT_EQ(Console::List({"a", "b", "c", "d"}), 0u);
    const std::vector<std::string> frames = Frames(session.terminal.Received());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], Cat({kInverted, "a\r\n", kNotInverted, "b\r\nc"}));
}

TEST(ConsoleMenuTest, DeleteRedrawsTwiceAndKeepsTheSelection) {
    TerminalSession session;
    session.KeyByKey();
    session.terminal.Type(Cat({kDown, kDelete, "\r"}));
    // Down moves the selection from 0 to 1, and the four values of Delete have to leave it there.
    EXPECT_EQ(Console::List({"a", "b", "c"}), 1u);
    // The first drawing, one after Down, then one each for the "3" and the "~" of Delete.
    EXPECT_EQ(Frames(session.terminal.Received()).size(), 4u);
}

TEST(ConsoleMenuTest, PutsEchoAndLineInputBack) {
    TerminalSession session;
    const tcflag_t modes = session.terminal.LocalModes();
    // Echo has to be on at the start, or the comparison at the end could pass without anything
    // having been put back.
    ASSERT_NE(modes & ECHO, 0u);
    session.terminal.Type("\r");
    EXPECT_EQ(Console::List({"a"}), 0u);
    EXPECT_EQ(session.terminal.LocalModes(), modes);
}

TEST(ConsoleMenuTest, EndOfInputIsNoChoice) {
    PseudoTerminal terminal;
    // These keys would pick "b" on a terminal, so UINT64_MAX shows that the pipe's bytes were not
    // taken as keys.
    InputPipe pipe(Cat({kDown, "\r"}));
    Redirect in(STDIN_FILENO, pipe.Fd());
    Redirect out(STDOUT_FILENO, terminal.Slave());
    EXPECT_EQ(Console::List({"a", "b"}), UINT64_MAX);
    // The list is drawn once before the end of input is met.
    EXPECT_EQ(Frames(terminal.Received()).size(), 1u);
}

// The terminal closes after the selection has moved: the selection was never picked.
TEST(ConsoleMenuTest, ATerminalThatClosesIsNoChoice) {
    TerminalSession session;
    session.KeyByKey();
    // Starts at a valid index, so the final check passes only if List() itself answered that there
    // was no choice.
    uint64_t chosen = 0;
    std::thread menu([&] { chosen = Console::List({"a", "b"}); });
    // The first frame ends with the second item, the one drawn after Down with the colours put
    // back behind the highlighted second item.
    session.terminal.ReceivedUpTo("b\r\n");
    session.terminal.Type(kDown);
    session.terminal.ReceivedUpTo(Cat({kInverted, "b\r\n", kNotInverted}));
    // Hanging up before the second drawing was seen could overtake the Down key, and the selection
    // would not have moved yet.
    session.terminal.Hangup();
    menu.join();
    EXPECT_EQ(chosen, UINT64_MAX);
}

TEST(ConsoleMenuTest, ShowsNothingAndReadsNothingWhenOutputIsNoTerminal) {
    PseudoTerminal terminal;
    CaptureFile out;
    Redirect in(STDIN_FILENO, terminal.Slave());
    Redirect toFile(STDOUT_FILENO, out.Fd());
    // Set by hand, because TerminalSession would put standard output on the terminal too.
    terminal.SetLocalModes(terminal.LocalModes() & ~static_cast<tcflag_t>(ICANON | ECHO));
    terminal.Type("x");
    EXPECT_EQ(Console::List({"a", "b"}), UINT64_MAX);
    // The typed key is still there, so the menu took nothing from the input.
    EXPECT_EQ(Console::Read(), 'x');
    EXPECT_EQ(out.Contents(), "");
}

}  // namespace
