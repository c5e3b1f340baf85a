/*
 * Drives the console through real file descriptors and compares the bytes that arrive. The
 * standard streams are swapped for capture files or a pseudo-terminal while an action runs,
 * because the console treats the two differently: towards a file the bracket sequences vanish,
 * towards a terminal the known ones are carried out and other escapes become visible text. The
 * console remembers its colours between calls, so the terminal helper resets them before each
 * action. The last tests run the program again as a child process to see what the console restores
 * when it exits.
 */
#include "framework/core/Console.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "framework/core/ConsoleWriter.hpp"
#include "tests/core/support/Terminal.hpp"

namespace {

using Velmor::Framework::ClearBehaviour;
using Velmor::Framework::Console;
using Velmor::Framework::ConsoleColor;
namespace TextStreams = Velmor::Framework::TextStreams;
using Velmor::Tests::CaptureFile;
using Velmor::Tests::PseudoTerminal;
using Velmor::Tests::Redirect;

// Kept apart from the text after it, since a hex escape takes in as many hex digits as follow:
// "\x1bc" would not be an escape and a c. As a std::string it also lets the rows be joined with +.
const std::string kEsc = "\x1b";

// Standard output and error redirected to files while `action` runs.
struct FileOutput {
    std::string out;
    std::string err;
};

FileOutput RunWithFiles(const std::function<void()>& action) {
    CaptureFile out;
    CaptureFile err;
    {
        // The redirects live in an inner block and the files outside it, so the streams are back
        // in place before the contents are read.
        Redirect stdoutToFile(STDOUT_FILENO, out.Fd());
        Redirect stderrToFile(STDERR_FILENO, err.Fd());
        action();
    }
    return {out.Contents(), err.Contents()};
}

// Standard output on a fresh 80x25 terminal while `action` runs; answers what the terminal got.
// The colours start from the terminal's defaults, not inverted.
std::string RunOnTerminal(const std::function<void()>& action, unsigned short columns = 80) {
    // Declared before the redirect and so destroyed after it: standard output has left the
    // terminal by the time the terminal goes away.
    PseudoTerminal terminal(columns);
    Redirect stdoutToTerminal(STDOUT_FILENO, terminal.Slave());
    // Colours and inversion left by an earlier action would otherwise change what this one sends.
    Console::Reset();
    // Reads away what Reset sent, so that the result holds just the bytes of `action`.
    terminal.Received();
    action();
    return terminal.Received();
}

// Callers pass small positive counts; a negative one would turn into a huge size.
std::string Repeat(char ch, int count) { return std::string(static_cast<size_t>(count), ch); }

struct TranslationCase {
    const char* name;
    std::string text;
    std::string expected;
};

// ---- Output to a file or pipe ------------------------------------------------------------

TEST(ConsoleFileOutputTest, TranslatesTextAndDropsEverySequence) {
    // A line feed becomes CRLF whatever stands before it, hence "\r\r\n" for "\r\n". A sequence
    // runs from the escape and bracket to the first letter, so the line feed in "[3\n1m" is
    // swallowed with it. An escape before another character passes together with that character,
    // which is why the line feed in such a pair stays a single byte.
    const std::vector<TranslationCase> cases = {
        {"plain text", "abc", "abc"},
        {"line feed becomes CRLF", "a\nb\n", "a\r\nb\r\n"},
        {"carriage return before line feed stays", "a\r\n", "a\r\r\n"},
        {"colour sequence leaves no trace", "x" + kEsc + "[31my", "xy"},
        {"erase and cursor sequences leave no trace", "a" + kEsc + "[2Jb" + kEsc + "[3;4Hc", "abc"},
        {"unknown final byte is dropped", "a" + kEsc + "[5Xb", "ab"},
        {"controls inside a sequence belong to it", "a" + kEsc + "[3\n1mb", "ab"},
        {"escape as last byte is dropped", "ab" + kEsc, "ab"},
        {"unfinished sequence is dropped", "ab" + kEsc + "[31", "ab"},
        {"bare introducer at the end is dropped", "ab" + kEsc + "[", "ab"},
        {"escape without bracket passes as two bytes", "a" + kEsc + "]0;t\ab", "a" + kEsc + "]0;t\ab"},
        {"escape pair swallows its line feed unchanged", "a" + kEsc + "\nb", "a" + kEsc + "\nb"},
        {"UTF-8, ill-formed bytes and C1 pass unchanged", "\xc3\xa9\xff\xc2\x9b", "\xc3\xa9\xff\xc2\x9b"},
    };
    for (const auto& c : cases) {
        const FileOutput output = RunWithFiles([&] { Console::Write(c.text); });
        EXPECT_EQ(output.out, c.expected) << c.name;
        EXPECT_EQ(output.err, "") << c.name;
    }
}

TEST(ConsoleFileOutputTest, WriteAndErrorFamiliesPickTheirStream) {
    const FileOutput output = RunWithFiles([] {
        Console::WriteLine("x" + kEsc + "[31my");
        Console::WriteLineView("v");
        Console::WriteView("w");
        Console::Error("e" + kEsc + "[32m");
        Console::ErrorView("f");
        Console::ErrorLine("g");
        Console::ErrorLineView("h");
    });
    // The line variants alone add an ending: w closes the output without one, and e, f and g share
    // a line in the error text.
    EXPECT_EQ(output.out, "xy\r\nv\r\nw");
    EXPECT_EQ(output.err, "efg\r\nh\r\n");
}

TEST(ConsoleFileOutputTest, LiteralTextKeepsItsBytes) {
    bool written = false;
    const FileOutput output = RunWithFiles(
        [&] { written = Console::WriteLiteral("a" + kEsc + "[2J" + kEsc + "[31mred\n" + kEsc + "]0;t\a" + kEsc); });
    EXPECT_TRUE(written);
    // The line feed is the one byte that changes. Write would have dropped both bracket sequences
    // and the escape at the end.
    EXPECT_EQ(output.out, "a" + kEsc + "[2J" + kEsc + "[31mred\r\n" + kEsc + "]0;t\a" + kEsc);
    EXPECT_EQ(output.err, "");
}

// The other writes may swallow a failure; the literal one reports it.
TEST(ConsoleFileOutputTest, LiteralTextReportsAFailedWrite) {
    // Linux opens this device normally and then fails each write with "no space left", so the
    // failure comes from the write itself.
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    // Both flags start as true, so the test passes only if the calls really answer false.
    bool toFullDevice = true;
    bool toClosedOutput = true;
    {
        Redirect stdoutToFull(STDOUT_FILENO, full);
        toFullDevice = Console::WriteLiteral("Title: x\n");
    }
    {
        Redirect closedStdout(STDOUT_FILENO, -1);
        toClosedOutput = Console::WriteLiteral("x");
    }
    ::close(full);
    // Checked after the redirects have ended, since a failure message printed earlier would go to
    // the redirected output and be lost.
    EXPECT_FALSE(toFullDevice);
    EXPECT_FALSE(toClosedOutput);
}

TEST(ConsoleFileOutputTest, ProgressLineIsCarriageReturnAndPercentage) {
    // The argument type sets the meaning: 7 is an integer and means 7 percent, 3.0 is a fraction
    // and is held at 1. NaN counts as 0.
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"quarter", [] { Console::ProgressBar(0.25); }},
        {"below zero", [] { Console::ProgressBar(-2.0); }},
        {"above one", [] { Console::ProgressBar(3.0); }},
        {"not a number", [] { Console::ProgressBar(std::nan("")); }},
        {"whole percent", [] { Console::ProgressBar(100); }},
        {"percent rounds down", [] { Console::ProgressBar(7); }},
    };
    // Matched to `cases` by index, so both lists need the same order. The number is padded to
    // three places, so after the carriage return a new line covers the old one completely.
    const std::vector<std::string> expected = {"\r 25%", "\r  0%", "\r100%", "\r  0%", "\r100%", "\r  7%"};
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(RunWithFiles(cases[i].second).out, expected[i]) << cases[i].first;
    }
}

TEST(ConsoleFileOutputTest, TerminalOperationsWriteNothingAndReportNoTerminal) {
    // Each variable starts with a value other than the expected one, so a call that never stored
    // its answer is noticed.
    bool tty = true;
    bool canonical = true;
    bool setCanonical = true;
    bool echo = true;
    bool setEcho = true;
    bool signals = false;
    std::pair<int32_t, int32_t> size{-1, -1};
    // Standard input is not redirected here. The answers must be the same whether the test run has
    // a terminal, a file or nothing there.
    const FileOutput output = RunWithFiles([&] {
        tty = Console::IsTTY();
        canonical = Console::GetCanonical();
        setCanonical = Console::SetCanonical(false);
        echo = Console::GetEcho();
        setEcho = Console::SetEcho(false);
        signals = Console::GetSignals();
        size = Console::GetSize();
        Console::SetForegroundColor(ConsoleColor::Red, /*bright=*/true);
        Console::SetBackgroundColor(ConsoleColor::Blue, /*bright=*/false);
        Console::SetInvertedColors(true);
        Console::Reset();
        Console::SetPosition(3, 4);
        Console::MoveToHome();
        Console::Clear();
        Console::ClearRetainPosition(ClearBehaviour::Entire);
    });
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, "");
    EXPECT_FALSE(tty);
    EXPECT_FALSE(canonical);
    EXPECT_FALSE(setCanonical);
    EXPECT_FALSE(echo);
    EXPECT_FALSE(setEcho);
    EXPECT_TRUE(signals);
    // Called after the redirects have ended, so the refusal has to hold for whatever standard
    // output the test run has.
    EXPECT_FALSE(Console::SetSignals(true));
    EXPECT_EQ(size, std::make_pair(0, 0));
}

TEST(ConsoleWriterTest, WritesThroughTheTranslatorToItsStream) {
    const FileOutput output = RunWithFiles([] {
        TextStreams::StdOut().WriteLine(std::string("a") + kEsc + "[31mb");
        TextStreams::ConsoleWriter lineFeedWriter = TextStreams::StdOut();
        // With a bare line feed as its ending, the writer gets exactly one CRLF out of the
        // translator.
        lineFeedWriter.newline.assign(1, '\n');
        lineFeedWriter.WriteLine(int64_t{-42});
        TextStreams::StdErr().Write("e");
        TextStreams::ConsoleWriter(/*isError=*/true).WriteLine();
    });
    // The writer's own "\r\n" passes the translator, which turns its line feed into another CRLF.
    EXPECT_EQ(output.out, "ab\r\r\n-42\r\n");
    // StdErr and a writer built with `isError` reach the same stream, so the lone line ending
    // follows the e.
    EXPECT_EQ(output.err, "e\r\r\n");
}

// ---- Output to a terminal ------------------------------------------------------------------

TEST(ConsoleTerminalOutputTest, CarriesOutSequencesAndDefusesOtherControls) {
    // Colour values are applied to the console's own state and the outcome goes out as one
    // rendition that starts from 0, so 31 arrives as 0;31. A sequence made up of unknown values,
    // such as 99, sends nothing, while a bad piece among good ones is skipped. Numbers are not cut
    // to 32 bits: 4294967327 is 2 to the 32nd plus 31 and would otherwise turn into red. Erasing
    // looks at the first character of its parameter, so 25 acts as 2.
    const std::vector<TranslationCase> cases = {
        {"line feed becomes CRLF", "a\nb", "a\r\nb"},
        {"carriage return before line feed stays", "a\r\n", "a\r\r\n"},
        {"red text", "x" + kEsc + "[31my", "x" + kEsc + "[0;31my"},
        {"bold after red has no effect", kEsc + "[31;1m", kEsc + "[0;31m"},
        {"bright background", kEsc + "[106m", kEsc + "[0;106m"},
        {"no parameters resets", kEsc + "[m", kEsc + "[0m"},
        {"unknown rendition value", "a" + kEsc + "[99mb", "ab"},
        {"letter ends the sequence and is dropped", "a" + kEsc + "[xmb", "amb"},
        {"blank piece is skipped", kEsc + "[;31m", kEsc + "[0;31m"},
        {"leading blanks, sign and zeros", kEsc + "[ +031m", kEsc + "[0;31m"},
        {"trailing junk after digits ignored", kEsc + "[32:5m", kEsc + "[0;32m"},
        {"negative value has no effect", kEsc + "[-31m", ""},
        {"value beyond 32 bits is not truncated", kEsc + "[4294967327m", ""},
        {"value just beyond 32 bits", kEsc + "[2147483648m", ""},
        {"value beyond 64 bits", kEsc + "[99999999999999999999999999m", ""},
        {"bad piece leaves the rest", kEsc + "[4294967296;34m", kEsc + "[0;34m"},
        {"erase without parameter does nothing", "a" + kEsc + "[Jb", "ab"},
        {"erase entire", kEsc + "[2J", kEsc + "[2J"},
        {"erase by first byte only", kEsc + "[25J", kEsc + "[2J"},
        {"erase to cursor", kEsc + "[1J", kEsc + "[1J"},
        {"erase from cursor", kEsc + "[0J", kEsc + "[0J"},
        {"erase with unknown region", kEsc + "[3J", ""},
        {"cursor with row and column goes home", kEsc + "[3;4H", kEsc + "[H"},
        {"unfinished sequence is dropped", "ab" + kEsc + "[31", "ab"},
        {"escape as last byte is dropped", "ab" + kEsc, "ab"},
        {"title change is shown, not obeyed", "a" + kEsc + "]0;owned\ab", "a^[]0;owned\ab"},
        {"terminal reset is shown, not obeyed", kEsc + "c", "^[c"},
        {"escape before an introducer", kEsc + kEsc + "[31m", "^[^[[31m"},
        {"C1 introducer is shown, not obeyed",
         "\xc2\x9b"
         "31m",
         "^[[31m"},
        {"C1 range ends", "\xc2\x80\xc2\x9f", "^[@^[_"},
        {"ill-formed byte becomes U+FFFD",
         "a\x9b"
         "b",
         "a\xef\xbf\xbd"
         "b"},
        {"well-formed UTF-8 unchanged", "\xc3\xa9\xf0\x9f\x98\x80", "\xc3\xa9\xf0\x9f\x98\x80"},
    };
    // The visible form is a caret and one character. Escape, 0x1B, is shown with 0x1B + 0x40 =
    // 0x5B, a bracket; U+009B is shown with 0x9B - 0x40, which is the same bracket. So both ways
    // to introduce a sequence look alike, and U+0080 gives "^@".
    for (const auto& c : cases) {
        // A new terminal and a reset for each row, so red from one row cannot reach the next.
        EXPECT_EQ(RunOnTerminal([&] { Console::Write(c.text); }), c.expected) << c.name;
    }
}

// Text from outside cannot clear the screen or change colours; the console's own colours still
// work around it.
TEST(ConsoleTerminalOutputTest, LiteralTextCannotDriveTheTerminal) {
    const std::vector<TranslationCase> cases = {
        {"clear screen and colour", "a" + kEsc + "[2J" + kEsc + "[31mred", "a^[[2J^[[31mred"},
        {"cursor home and line end", kEsc + "[H\n", "^[[H\r\n"},
        {"escape as last byte", "ab" + kEsc, "ab^["},
        {"title change", kEsc + "]0;owned\a", "^[]0;owned\a"},
        {"C1 introducer",
         "\xc2\x9b"
         "2J",
         "^[[2J"},
    };
    for (const auto& c : cases) {
        bool written = false;
        EXPECT_EQ(RunOnTerminal([&] { written = Console::WriteLiteral(c.text); }), c.expected) << c.name;
        EXPECT_TRUE(written) << c.name;
    }
    // The literal "[0m" appears as text and leaves the console's state alone, and the escape that
    // Write sends right after it is still carried out.
    const std::string around = RunOnTerminal([] {
        Console::SetForegroundColor(ConsoleColor::Green, /*bright=*/false);
        EXPECT_TRUE(Console::WriteLiteral(kEsc + "[0m"));
        Console::Write(kEsc + "[31mx");
    });
    EXPECT_EQ(around, kEsc + "[0;32m^[[0m" + kEsc + "[0;31mx");
}

// What goes out is the state after a whole call or sequence, not its steps: "[0;7;27;33;44m"
// inverts and reverts on the way but sends just 0;33;44. Inverting when already inverted sends
// nothing.
TEST(ConsoleTerminalOutputTest, ColourOperationsEmitTheResultingRendition) {
    struct Case {
        const char* name;
        std::function<void()> action;
        std::string expected;
    };
    const auto sgr = [](const std::string& parameters) { return kEsc + "[" + parameters + "m"; };
    // Text colours count from 30, bright ones from 90; backgrounds from 40 and 100. Red adds 1,
    // green 2 and blue 4, so yellow is 30 + 1 + 2 = 33 and bright cyan behind the text is 100 + 2
    // + 4 = 106. A colour outside the range becomes black but keeps its brightness, hence 90.
    const std::vector<Case> cases = {
        {"red text", [] { Console::SetForegroundColor(ConsoleColor::Red, /*bright=*/false); }, sgr("0;31")},
        {"bright red text", [] { Console::SetForegroundColor(ConsoleColor::Red, /*bright=*/true); }, sgr("0;91")},
        {"yellow is red and green", [] { Console::SetForegroundColor(ConsoleColor::Yellow, /*bright=*/false); },
         sgr("0;33")},
        {"magenta is red and blue", [] { Console::SetForegroundColor(ConsoleColor::Magenta, /*bright=*/false); },
         sgr("0;35")},
        {"blue background", [] { Console::SetBackgroundColor(ConsoleColor::Blue, /*bright=*/false); }, sgr("0;44")},
        {"bright cyan background", [] { Console::SetBackgroundColor(ConsoleColor::Cyan, /*bright=*/true); },
         sgr("0;106")},
        {"colour above 7 is black", [] { Console::SetForegroundColor(static_cast<ConsoleColor>(9), /*bright=*/true); },
         sgr("0;90")},
        {"both planes",
         [] {
             Console::SetForegroundColor(ConsoleColor::White, /*bright=*/false);
             // The second call repeats 37 beside its own 42, because a rendition that starts from
             // 0 would otherwise lose the text colour.
             Console::SetBackgroundColor(ConsoleColor::Green, /*bright=*/false);
         },
         sgr("0;37") + sgr("0;37;42")},
        {"inverting default colours uses reverse video", [] { Console::SetInvertedColors(true); }, sgr("0;7")},
        {"inverting twice exchanges once",
         [] {
             Console::SetInvertedColors(true);
             Console::SetInvertedColors(true);
         },
         sgr("0;7")},
        {"uninverting when not inverted does nothing", [] { Console::SetInvertedColors(false); }, ""},
        {"text colour while inverted colours the background",
         [] {
             Console::SetInvertedColors(true);
             // The background is still the default and has no number to exchange, so reverse video
             // stays on: 31 with 7 shows red behind the text.
             Console::SetForegroundColor(ConsoleColor::Red, /*bright=*/false);
         },
         sgr("0;7") + sgr("0;31;7")},
        {"background colour while inverted colours the text",
         [] {
             Console::SetInvertedColors(true);
             Console::SetBackgroundColor(ConsoleColor::Red, /*bright=*/false);
         },
         sgr("0;7") + sgr("0;41;7")},
        {"explicit colours are exchanged",
         [] {
             Console::SetForegroundColor(ConsoleColor::Red, /*bright=*/false);
             Console::SetBackgroundColor(ConsoleColor::Blue, /*bright=*/true);
             // With both colours set, they are exchanged by number and 7 is not needed: text 31 on
             // 104 becomes 94 on 41. Brightness moves with its colour, and the next call puts both
             // back.
             Console::SetInvertedColors(true);
             Console::SetInvertedColors(false);
         },
         sgr("0;31") + sgr("0;31;104") + sgr("0;94;41") + sgr("0;31;104")},
        {"reset restores the start colours and clears inversion",
         [] {
             Console::SetInvertedColors(true);
             Console::Reset();
             // Had the inversion survived the reset, this would arrive as 0;31;7.
             Console::SetForegroundColor(ConsoleColor::Red, /*bright=*/false);
         },
         sgr("0;7") + sgr("0") + sgr("0;31")},
        {"rendition 7 and 27 invert like the calls",
         [] { Console::Write(kEsc + "[7m" + kEsc + "[7m" + kEsc + "[32m" + kEsc + "[27m"); },
         sgr("0;7") + sgr("0;32;7") + sgr("0;32")},
        {"one sequence, one rendition", [] { Console::Write(kEsc + "[0;7;27;33;44m"); }, sgr("0;33;44")},
        {"bar colours sit on the start background",
         [] {
             // The 0 in the written sequence goes back to the start colours, not to this blue, so
             // 44 is missing from the output that follows.
             Console::SetBackgroundColor(ConsoleColor::Blue, /*bright=*/false);
             Console::Write(kEsc + "[0;32mX" + kEsc + "[0m");
         },
         sgr("0;44") + sgr("0;32") + "X" + sgr("0")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RunOnTerminal(c.action), c.expected) << c.name;
    }
}

TEST(ConsoleTerminalOutputTest, CursorAndClearingBecomeControlSequences) {
    struct Case {
        const char* name;
        std::function<void()> action;
        std::string expected;
    };
    // Calls take a zero-based column and row, while the terminal wants row first and counts from
    // 1: (4, 2) becomes "[3;5H". Coordinates keep their low 16 bits, so 65539 is column 3 and is
    // sent as 4. A negative coordinate or an unknown region sends nothing at all.
    const std::vector<Case> cases = {
        {"position is 1-based row then column", [] { Console::SetPosition(4, 2); }, kEsc + "[3;5H"},
        {"coordinates are 16-bit", [] { Console::SetPosition(65536 + 3, 65536); }, kEsc + "[1;4H"},
        {"negative coordinate moves nothing", [] { Console::SetPosition(-1, 0); }, ""},
        {"home", [] { Console::MoveToHome(); }, kEsc + "[H"},
        {"clear clears all and goes home", [] { Console::Clear(); }, kEsc + "[2J" + kEsc + "[H"},
        {"clear from cursor", [] { Console::ClearRetainPosition(ClearBehaviour::FromCursorToEnd); }, kEsc + "[0J"},
        {"clear to cursor", [] { Console::ClearRetainPosition(ClearBehaviour::FromStartToCursor); }, kEsc + "[1J"},
        {"clear entire", [] { Console::ClearRetainPosition(ClearBehaviour::Entire); }, kEsc + "[2J"},
        {"clear unknown region", [] { Console::ClearRetainPosition(static_cast<ClearBehaviour>(3)); }, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RunOnTerminal(c.action), c.expected) << c.name;
    }
}

TEST(ConsoleTerminalOutputTest, ProgressBarFitsTheWindow) {
    // The bar is green between its brackets, and the colour is reset before the closing one, so
    // the percentage has the start colours.
    const std::string open = "[" + kEsc + "[0;32m";
    const std::string close = kEsc + "[0m] ";
    struct Case {
        const char* name;
        unsigned short columns;
        double fraction;
        std::string expected;
    };
    // The bar is ten columns narrower than the window: 70 cells at 80 columns, one cell at 11 and
    // none at 10, where the percentage stands alone. Brackets, blank and percentage take 7
    // columns, so the line ends 3 short of the edge and does not wrap. Filled cells round down:
    // 0.99 of a single cell is still blank.
    const std::vector<Case> cases = {
        {"half of 80 columns", 80, 0.5, "\r" + open + Repeat('=', 35) + Repeat(' ', 35) + close + " 50%"},
        {"complete", 80, 1.0, "\r" + open + Repeat('=', 70) + close + "100%"},
        {"clamped above", 80, 3.0, "\r" + open + Repeat('=', 70) + close + "100%"},
        {"empty", 80, 0.0, "\r" + open + Repeat(' ', 70) + close + "  0%"},
        {"smallest window with a bar", 11, 0.99, "\r" + open + " " + close + " 99%"},
        {"window too narrow for a bar", 10, 0.5, "\r 50%"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RunOnTerminal([&] { Console::ProgressBar(c.fraction); }, c.columns), c.expected) << c.name;
    }
}

TEST(ConsoleTerminalOutputTest, ErrorTextGoesToStandardErrorButColoursStandardOutput) {
    CaptureFile err;
    std::string terminalBytes;
    {
        Redirect stderrToFile(STDERR_FILENO, err.Fd());
        // RunOnTerminal redirects standard output alone, so standard error stays on the file for
        // the whole action.
        terminalBytes = RunOnTerminal([] { Console::ErrorLine("e" + kEsc + "[31mf"); });
    }
    // The sequence is cut out of the error text as for any file, yet its colour takes effect on
    // the terminal behind standard output.
    EXPECT_EQ(err.Contents(), "ef\r\n");
    EXPECT_EQ(terminalBytes, kEsc + "[0;31m");
}

TEST(ConsoleTerminalOutputTest, MissingStreamWritesNothingAndCarriesOutNothing) {
    const std::string terminalBytes = RunOnTerminal([] {
        // Closed inside the action, so the terminal is already set up on standard output. With
        // standard error gone, neither the colour nor the erase may reach that terminal, unlike in
        // the test above, where standard error was a file.
        Redirect closedStderr(STDERR_FILENO, -1);
        Console::Error("e" + kEsc + "[31m" + kEsc + "[2J");
    });
    EXPECT_EQ(terminalBytes, "");
}

TEST(ConsoleTerminalOutputTest, ReportsTheTerminal) {
    bool tty = false;
    bool signals = true;
    std::pair<int32_t, int32_t> size;
    RunOnTerminal([&] {
        tty = Console::IsTTY();
        signals = Console::GetSignals();
        size = Console::GetSize();
    });
    EXPECT_TRUE(tty);
    EXPECT_FALSE(signals);
    // Columns come first, then rows.
    EXPECT_EQ(size, std::make_pair(80, 25));
}

// ---- Input modes ---------------------------------------------------------------------------

TEST(ConsoleModesTest, LineInputAndEchoFollowTheTerminal) {
    PseudoTerminal terminal;
    Redirect stdinToTerminal(STDIN_FILENO, terminal.Slave());
    Redirect stdoutToTerminal(STDOUT_FILENO, terminal.Slave());
    // Answers are stored while the streams are redirected and checked later, so that failure
    // messages reach the normal output.
    const bool canonicalAtStart = Console::GetCanonical();
    const bool echoAtStart = Console::GetEcho();
    const bool canonicalCleared = Console::SetCanonical(false);
    const bool canonicalAfter = Console::GetCanonical();
    const bool echoCleared = Console::SetEcho(false);
    const bool echoAfter = Console::GetEcho();
    // Read from the terminal itself: getters and setters that merely agreed with each other would
    // not pass.
    const tcflag_t modesCleared = terminal.LocalModes();
    const bool canonicalSet = Console::SetCanonical(true);
    const bool echoSet = Console::SetEcho(true);
    const tcflag_t modesSet = terminal.LocalModes();
    // Restored by hand, in reverse order of creation, because the checks below are in the same
    // scope as the redirects.
    stdoutToTerminal.Restore();
    stdinToTerminal.Restore();

    EXPECT_TRUE(canonicalAtStart);
    EXPECT_TRUE(echoAtStart);
    EXPECT_TRUE(canonicalCleared);
    EXPECT_FALSE(canonicalAfter);
    EXPECT_TRUE(echoCleared);
    EXPECT_FALSE(echoAfter);
    // Both flags are off together, so switching echo off did not bring line input back.
    EXPECT_EQ(modesCleared & (ICANON | ECHO), 0u);
    EXPECT_TRUE(canonicalSet);
    EXPECT_TRUE(echoSet);
    EXPECT_EQ(modesSet & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
}

TEST(ConsoleModesTest, StandardInputThatIsNotATerminal) {
    PseudoTerminal terminal;
    CaptureFile input;
    bool echoFromFile = false;
    bool setEchoFromFile = true;
    bool canonicalFromFile = true;
    bool echoWithoutInput = true;
    {
        // Standard output has to be a terminal here; with a file there, GetEcho answers false and
        // the cases below could not be told apart.
        Redirect stdoutToTerminal(STDOUT_FILENO, terminal.Slave());
        {
            Redirect stdinFromFile(STDIN_FILENO, input.Fd());
            echoFromFile = Console::GetEcho();
            setEchoFromFile = Console::SetEcho(false);
            canonicalFromFile = Console::GetCanonical();
        }
        // The inner block has ended, so the file is no longer standard input when this closes it.
        Redirect closedStdin(STDIN_FILENO, -1);
        echoWithoutInput = Console::GetEcho();
    }
    // The two getters differ on such input: it counts as echoing but not as line input. Changing
    // the echo is refused all the same.
    EXPECT_TRUE(echoFromFile) << "open but not a terminal";
    EXPECT_FALSE(setEchoFromFile);
    EXPECT_FALSE(canonicalFromFile);
    EXPECT_FALSE(echoWithoutInput) << "no standard input at all";
}

// ---- Start-up and exit ---------------------------------------------------------------------

// The exit test runs this program again ("threadsafe" death test) with standard input and output
// on a terminal, so that the console's start-up code sees the terminal. The child inherits this
// variable and so knows to use the terminal it was given rather than open one of its own.
constexpr const char* kExitChildVariable = "VELMOR_CONSOLE_EXIT_CHILD";

void RunExitChild(const std::function<void()>& action, PseudoTerminal* terminal) {
    // Empty in the child, which already has the terminal on both streams. They sit at function
    // level because they must last until the child has ended.
    std::optional<Redirect> stdinToTerminal;
    std::optional<Redirect> stdoutToTerminal;
    // Both processes come through here. The parent finds the variable unset, redirects and sets
    // it; the child inherits it and skips the block.
    if (std::getenv(kExitChildVariable) == nullptr) {
        stdinToTerminal.emplace(STDIN_FILENO, terminal->Slave());
        stdoutToTerminal.emplace(STDOUT_FILENO, terminal->Slave());
        ::setenv(kExitChildVariable, "1", 1);
    }
    // This style starts the program anew up to the death test. The "fast" style would just fork,
    // and the console's start-up code would not run again on the terminal.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child leaves through std::exit, which runs exit handlers and static destructors, so the
    // console can restore the terminal. An action that exits with another code fails the test.
    EXPECT_EXIT(
        {
            action();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    ::unsetenv(kExitChildVariable);
}

TEST(ConsoleLifecycleTest, ExitRestoresModesAndColoursFoundAtStart) {
    // The child runs this line too, but RunExitChild leaves its terminal unused; what counts is
    // the parent's, which the child has inherited.
    PseudoTerminal terminal;
    RunExitChild(
        [] {
            // A switch the terminal refused would leave nothing for the exit to restore.
            if (!Console::SetCanonical(false) || !Console::SetEcho(false)) std::exit(2);
            // Left set on purpose, so that the exit has a colour to undo.
            Console::SetForegroundColor(ConsoleColor::Red, /*bright=*/false);
            Console::Write("child");
        },
        &terminal);
    const std::string bytes = terminal.Received();
    // The modes belong to the terminal and outlive the child, so the parent can see that both
    // flags were switched back on.
    EXPECT_EQ(terminal.LocalModes() & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
    // Searched from the end, as other output may come before the child's text on the same
    // terminal.
    const size_t red = bytes.rfind(kEsc + "[0;31mchild");
    ASSERT_NE(red, std::string::npos) << bytes;
    // Compares everything up to the end: exactly one reset follows the text and nothing after it.
    EXPECT_EQ(bytes.substr(red), kEsc + "[0;31mchild" + kEsc + "[0m");
}

TEST(ConsoleLifecycleTest, ExitSendsNothingWhenNothingChanged) {
    PseudoTerminal terminal;
    RunExitChild([] { Console::Write("quiet"); }, &terminal);
    const std::string bytes = terminal.Received();
    const size_t quiet = bytes.rfind("quiet");
    ASSERT_NE(quiet, std::string::npos) << bytes;
    // No reset follows the text, because the child changed neither colours nor modes.
    EXPECT_EQ(bytes.substr(quiet), "quiet");
    EXPECT_EQ(terminal.LocalModes() & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
}

}  // namespace
