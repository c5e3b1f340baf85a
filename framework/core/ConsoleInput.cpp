#include "framework/core/Console.hpp"

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "framework/core/StringConverter.hpp"
#include "framework/core/internal/Terminal.hpp"

namespace Velmor::Framework {
namespace {

using internal::IsFinalByte;
using internal::IsTerminal;
using internal::kEscape;

constexpr int kEndOfInput = -1;
constexpr int kEnter = 10;
constexpr int kBackspace = 8;
constexpr int kDeleteByte = 0x7F;  // what a terminal's Backspace key sends
// What List returns when no item was chosen.
constexpr uint64_t kNoChoice = UINT64_MAX;

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kEscapeKey = "\x1b";
constexpr std::string_view kDeleteKey = "\x1b[3~";
constexpr std::string_view kPasswordVisibleWarning = "\nWARN: the password will be visible: ";

// A terminal sends the bytes of one key together; an escape with nothing behind it for this long
// is the Esc key itself.
constexpr int kEscapeSequenceWaitMs = 50;

// The arrow keys, by the final byte of the sequence a terminal sends for them.
struct ArrowKey {
    char finalByte;
    std::string_view sequence;
};
constexpr ArrowKey kArrowKeys[] = {
    {'A', "\x1b[A"},  // up
    {'B', "\x1b[B"},  // down
    {'C', "\x1b[C"},  // right
    {'D', "\x1b[D"},  // left
};

// The part of a key not yet handed out, per thread.
thread_local std::string key;
thread_local int keyOffset = -1;
// A terminal byte read ahead that belongs to the next key.
thread_local int lookahead = -1;

// ---- Terminal bytes --------------------------------------------------------------------------

// A failed or interrupted read ends the input as a closed one does.
int ReadByte() {
    if (lookahead >= 0) {
        const int byte = lookahead;
        lookahead = -1;
        return byte;
    }
    unsigned char byte = 0;
    return ::read(STDIN_FILENO, &byte, 1) == 1 ? byte : kEndOfInput;
}

// The next byte if one arrives within the escape wait; kEndOfInput otherwise.
int ReadByteSoon() {
    if (lookahead >= 0) {
        return ReadByte();
    }
    pollfd input{STDIN_FILENO, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&input, 1, kEscapeSequenceWaitMs);
    } while (ready < 0 && errno == EINTR);
    return ready == 1 ? ReadByte() : kEndOfInput;
}

// Returns the first byte of `bytes` and keeps the rest for the following calls.
int HandOut(std::string_view bytes) {
    if (bytes.empty()) {
        return kEndOfInput;
    }
    key.assign(bytes);
    keyOffset = 1;
    return static_cast<signed char>(key.front());
}

size_t Utf8Length(int leadByte) {
    if (leadByte >= 0xC2 && leadByte <= 0xDF) return 2;
    if (leadByte >= 0xE0 && leadByte <= 0xEF) return 3;
    if (leadByte >= 0xF0 && leadByte <= 0xF4) return 4;
    return 1;  // ASCII, or a byte that starts no character
}

// The UTF-8 character that `leadByte` starts, well-formed: whatever the terminal sent that is not
// UTF-8 becomes U+FFFD, so no 0xFF byte ever comes back as the end of input.
std::string ReadCharacter(int leadByte) {
    std::string bytes(1, static_cast<char>(leadByte));
    const size_t length = Utf8Length(leadByte);
    while (bytes.size() < length) {
        const int next = ReadByte();
        if (next == kEndOfInput) {
            break;
        }
        if ((next & 0xC0) != 0x80) {
            lookahead = next;  // starts the next character
            break;
        }
        bytes += static_cast<char>(next);
    }
    std::u16string units;
    Text::StringConverter::UTF16::FromUTF8(units, bytes);
    std::string wellFormed;
    Text::StringConverter::UTF8::FromUTF16(wellFormed, units);
    return wellFormed;
}

// ---- Line input ------------------------------------------------------------------------------

// Lines come as the terminal's line discipline edited them; each ends in "\r\n".
int ReadFromLine() {
    const int byte = ReadByte();
    if (byte == kEndOfInput) {
        return kEndOfInput;
    }
    if (byte == '\n') {
        return HandOut(kLineEnd);
    }
    if (byte < 0x80) {
        return byte;
    }
    return HandOut(ReadCharacter(byte));
}

// ---- Key input -------------------------------------------------------------------------------

// Standard input's terminal delivering each key as it is pressed, without echo, for as long as
// this lives; its modes as they were afterwards, whatever happens in between.
class KeyByKey {
public:
    KeyByKey() {
        if (::tcgetattr(STDIN_FILENO, &saved_) != 0) {
            return;
        }
        termios raw = saved_;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        // Modes already right are not written: a background process that sets them is stopped.
        if (raw.c_lflag != saved_.c_lflag || raw.c_cc[VMIN] != saved_.c_cc[VMIN] ||
            raw.c_cc[VTIME] != saved_.c_cc[VTIME]) {
            changed_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
        }
    }
    KeyByKey(const KeyByKey&) = delete;
    KeyByKey& operator=(const KeyByKey&) = delete;
    ~KeyByKey() {
        if (changed_) {
            ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
        }
    }

private:
    termios saved_{};
    bool changed_ = false;
};

// What the key sequence introduced by `introducer` ("[" or "O") with `parameters` and
// `finalByte` stands for: one of our key sequences, or nothing for keys without a character.
// Modifiers (Ctrl+Up sends "\033[1;5A") do not change the key.
std::string_view KeyForSequence(int introducer, std::string_view parameters, int finalByte) {
    for (const ArrowKey& arrow : kArrowKeys) {
        if (finalByte == arrow.finalByte) {
            return arrow.sequence;
        }
    }
    const std::string_view firstParameter = parameters.substr(0, parameters.find(';'));
    if (introducer == '[' && finalByte == '~' && firstParameter == "3") {
        return kDeleteKey;
    }
    return {};
}

// Reads what follows an escape from the terminal: the Esc key alone, or a CSI or SS3 key
// sequence. An escape before any other byte is the Esc key, and that byte starts the next key.
std::string_view ReadEscape() {
    const int introducer = ReadByteSoon();
    if (introducer == kEndOfInput) {
        return kEscapeKey;
    }
    if (introducer != '[' && introducer != 'O') {
        lookahead = introducer;
        return kEscapeKey;
    }
    // Only the first parameter matters; longer parameter text is read and dropped.
    constexpr size_t kKeptParameterBytes = 8;
    std::string parameters;
    for (;;) {
        const int byte = ReadByteSoon();
        if (byte == kEndOfInput) {
            return {};  // cut off: no key
        }
        if (IsFinalByte(byte)) {
            return KeyForSequence(introducer, parameters, byte);
        }
        if (parameters.size() < kKeptParameterBytes) {
            parameters += static_cast<char>(byte);
        }
    }
}

int ReadKey() {
    if (!IsTerminal(STDIN_FILENO)) {
        return kEndOfInput;
    }
    const KeyByKey keyByKey;
    for (;;) {
        const int byte = ReadByte();
        switch (byte) {
            case kEndOfInput: return kEndOfInput;
            case '\r':
            case '\n': return kEnter;
            case kDeleteByte: return kBackspace;
            case kEscape: {
                const std::string_view sequence = ReadEscape();
                if (!sequence.empty()) {
                    return HandOut(sequence);
                }
                continue;  // a key without a character
            }
            default:
                if (byte < 0x80) {
                    return byte;
                }
                return HandOut(ReadCharacter(byte));
        }
    }
}

// ---- The menu --------------------------------------------------------------------------------

void DrawMenu(const std::vector<std::string>& items, uint64_t selection) {
    Console::Clear();
    const int32_t rows = Console::GetSize().second;
    if (rows > 0) {
        const auto pageRows = static_cast<uint64_t>(rows);
        const uint64_t first = selection / pageRows * pageRows;
        const uint64_t highlighted = selection % pageRows;
        for (uint64_t row = 0; row < pageRows; ++row) {
            Console::SetInvertedColors(row == highlighted);
            if (first < items.size() && row < items.size() - first) {
                // Nothing ends the window's last row, so the screen does not scroll.
                if (row + 1 == pageRows) {
                    Console::WriteView(items[first + row]);
                } else {
                    Console::WriteLineView(items[first + row]);
                }
            }
        }
    }
    Console::SetInvertedColors(false);
}

// The selection moves with unsigned arithmetic: Up from 0 selects the last item, and all bits
// set when there are none.
uint64_t MovedUp(uint64_t selection, uint64_t count) {
    const uint64_t moved = selection - 1;
    return moved < count ? moved : count - 1;
}

uint64_t MovedDown(uint64_t selection, uint64_t count) {
    const uint64_t moved = selection + 1;
    return moved >= count ? 0 : moved;
}

// Echo and line input as the menu found them, and colours not inverted, however it ends.
class MenuModes {
public:
    // Off a terminal the modes cannot be switched, and the menu reads its keys line by line
    // all the same: a refused switch changes nothing to be undone or told.
    MenuModes() : echo_(Console::GetEcho()), canonical_(Console::GetCanonical()) {
        static_cast<void>(Console::SetEcho(false));
        static_cast<void>(Console::SetCanonical(false));
    }
    MenuModes(const MenuModes&) = delete;
    MenuModes& operator=(const MenuModes&) = delete;
    ~MenuModes() {
        static_cast<void>(Console::SetEcho(echo_));
        static_cast<void>(Console::SetCanonical(canonical_));
        Console::SetInvertedColors(false);
    }

private:
    bool echo_;
    bool canonical_;
};

}  // namespace

int Console::Read() {
    if (keyOffset >= 0 && static_cast<size_t>(keyOffset) < key.size()) {
        return static_cast<signed char>(key[static_cast<size_t>(keyOffset++)]);
    }
    keyOffset = -1;
    return GetCanonical() ? ReadFromLine() : ReadKey();
}

std::string Console::ReadLine() {
    std::string line;
    for (int byte = Read(); byte != kEnter && byte != kEndOfInput; byte = Read()) {
        line += static_cast<char>(byte);
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

std::string Console::ReadPassword() {
    std::string line;
    {
        const bool echo = GetEcho();
        struct EchoRestorer {
            bool echo;
            // Where echo could not be turned off there is nothing to turn back on.
            ~EchoRestorer() { static_cast<void>(Console::SetEcho(echo)); }
        } restorer{echo};
        if (!SetEcho(false)) {
            WriteView(kPasswordVisibleWarning);
        }
        line = ReadLine();
    }
    WriteView("\n");
    return line;
}

uint64_t Console::List(const std::vector<std::string>& items) {
    if (!IsTTY()) {
        return kNoChoice;
    }
    const MenuModes modes;
    uint64_t selection = 0;
    for (;;) {
        DrawMenu(items, selection);
        const int pressed = Read();
        if (pressed == kEnter) {
            // An empty menu offers nothing to pick, whatever the selection became.
            return selection < items.size() ? selection : kNoChoice;
        }
        if (pressed == kEndOfInput) {
            return kNoChoice;  // nobody chose: the terminal went away
        }
        if (pressed != kEscape) {
            continue;
        }
        const int introducer = Read();
        if (introducer == kEndOfInput) {
            return kNoChoice;
        }
        if (introducer != '[') {
            continue;
        }
        const int finalByte = Read();
        if (finalByte == kEndOfInput) {
            return kNoChoice;
        }
        if (finalByte == 'A') {
            selection = MovedUp(selection, items.size());
        } else if (finalByte == 'B') {
            selection = MovedDown(selection, items.size());
        }
    }
}

}  // namespace Velmor::Framework
