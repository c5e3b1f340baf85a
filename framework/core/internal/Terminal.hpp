#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace Velmor::Framework::internal {

// The console's reach into the process's standard descriptors and their terminals. Nothing here
// throws; what fails reports false or nothing. Unsynchronised, like the terminals themselves.

constexpr char kEscape = '\x1b';

// The byte that ends a control sequence (ECMA-48), both in text sent to a terminal and in the
// key sequences a terminal sends back.
constexpr bool IsFinalByte(int byte) { return byte >= 0x40 && byte <= 0x7E; }

// The process's standard descriptors.
constexpr int kStandardInput = 0;
constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

bool IsOpen(int fd);
bool IsTerminal(int fd);
// Standard output and standard input are both terminals.
bool BothAreTerminals();

// Writes `bytes` in as many calls as the descriptor needs; the first failing or empty write drops
// the rest and makes the result false.
bool WriteAll(int fd, std::string_view bytes);

// Sends a control sequence to standard output when it is a terminal: a file or a pipe never
// gets one.
void SendToTerminal(std::string_view sequence);

// The two input modes the console reads and sets on standard input.
enum class InputMode {
    LineInput,
    Echo,
};

// The mode of standard input's terminal; empty when standard input is no terminal.
std::optional<bool> GetInputMode(InputMode mode);
// Sets or clears the mode; false when standard input is no terminal or refused it.
bool SetInputMode(InputMode mode, bool on);

// (columns, rows) of standard output's terminal; empty when it is none.
std::optional<std::pair<int, int>> GetWindowSize();

// Text bound for a terminal: ill-formed UTF-8 becomes U+FFFD, and ESC and the C1 controls are
// spelled out ("^[" and "^[" with their 7-bit final byte), so that text from outside cannot
// retitle, reset or otherwise command the terminal.
std::string ToTerminalText(std::string_view segment);

}  // namespace Velmor::Framework::internal
