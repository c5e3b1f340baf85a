#include "framework/core/internal/Terminal.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "framework/core/StringConverter.hpp"

namespace Velmor::Framework::internal {
namespace {

static_assert(kStandardInput == STDIN_FILENO && kStandardOutput == STDOUT_FILENO && kStandardError == STDERR_FILENO);

tcflag_t LocalFlag(InputMode mode) { return mode == InputMode::LineInput ? ICANON : ECHO; }

}  // namespace

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

bool BothAreTerminals() { return IsTerminal(STDOUT_FILENO) && IsTerminal(STDIN_FILENO); }

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        // A signal arrived before any byte was written, so the same bytes are tried again.
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        // A write may take only part of the bytes, as a nearly full non-blocking pipe does; the
        // loop goes on with the rest.
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

void SendToTerminal(std::string_view sequence) {
    if (IsTerminal(STDOUT_FILENO)) {
        WriteAll(STDOUT_FILENO, sequence);
    }
}

std::optional<bool> GetInputMode(InputMode mode) {
    termios modes{};
    if (::tcgetattr(STDIN_FILENO, &modes) != 0) {
        return std::nullopt;
    }
    return (modes.c_lflag & LocalFlag(mode)) != 0;
}

// A mode that already has the value is not written back: a background process that sets
// terminal modes is stopped by SIGTTOU.
bool SetInputMode(InputMode mode, bool on) {
    termios modes{};
    if (::tcgetattr(STDIN_FILENO, &modes) != 0) {
        return false;
    }
    const tcflag_t flag = LocalFlag(mode);
    if (((modes.c_lflag & flag) != 0) == on) {
        return true;
    }
    // Only this one bit changes; the other modes go back as they were just read.
    modes.c_lflag = on ? (modes.c_lflag | flag) : (modes.c_lflag & ~flag);
    return ::tcsetattr(STDIN_FILENO, TCSANOW, &modes) == 0;
}

std::optional<std::pair<int, int>> GetWindowSize() {
    winsize window{};
    if (!IsTerminal(STDOUT_FILENO) || ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &window) != 0) {
        return std::nullopt;
    }
    // A terminal that has not been told its size can report 0 columns and 0 rows, which are passed
    // on.
    return std::make_pair(static_cast<int>(window.ws_col), static_cast<int>(window.ws_row));
}

std::string ToTerminalText(std::string_view segment) {
    // Working on UTF-16 units makes a C1 control one value; as UTF-8 bytes, 0x80 to 0x9F also
    // occur inside ordinary characters.
    std::u16string units;
    Text::StringConverter::UTF16::FromUTF8(units, segment);
    std::u16string shown;
    shown.reserve(units.size());
    for (const char16_t unit : units) {
        if (unit == kEscape) {
            shown += u"^[";
        } else if (unit >= 0x80 && unit <= 0x9F) {
            shown += u"^[";
            // U+009B less 0x40 is 0x5B, so that control shows as "^[[".
            shown += static_cast<char16_t>(unit - 0x40);
        } else {
            shown += unit;
        }
    }
    std::string bytes;
    Text::StringConverter::UTF8::FromUTF16(bytes, shown);
    return bytes;
}

}  // namespace Velmor::Framework::internal
