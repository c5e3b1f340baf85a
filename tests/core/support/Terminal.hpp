#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace Velmor::Tests {

// Points a standard descriptor somewhere else until destroyed (or Restore), flushing the C
// library's buffers on both sides so that the test runner's own output stays where it belongs.
// A negative target closes the descriptor instead.
class Redirect {
public:
    Redirect(int fd, int target) : fd_(fd), saved_(::dup(fd)) {
        std::fflush(nullptr);
        if (target < 0) {
            ::close(fd);
        } else {
            ::dup2(target, fd);
        }
    }
    Redirect(const Redirect&) = delete;
    Redirect& operator=(const Redirect&) = delete;
    ~Redirect() { Restore(); }

    void Restore() {
        if (saved_ >= 0) {
            std::fflush(nullptr);
            ::dup2(saved_, fd_);
            ::close(saved_);
            saved_ = -1;
        }
    }

private:
    int fd_;
    int saved_;
};

// An unnamed temporary file standing in for a redirected stream.
class CaptureFile {
public:
    CaptureFile() {
        char name[] = "/tmp/velmor-console-XXXXXX";
        fd_ = ::mkstemp(name);
        ::unlink(name);
    }
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;
    ~CaptureFile() { ::close(fd_); }

    int Fd() const { return fd_; }

    std::string Contents() const {
        std::string bytes;
        char buffer[4096];
        ssize_t got = 0;
        for (off_t offset = 0; (got = ::pread(fd_, buffer, sizeof buffer, offset)) > 0; offset += got) {
            bytes.append(buffer, static_cast<size_t>(got));
        }
        return bytes;
    }

private:
    int fd_;
};

// A pseudo-terminal with output post-processing off, so that the bytes read from its master side
// are exactly those written to the slave side.
class PseudoTerminal {
public:
    explicit PseudoTerminal(unsigned short columns = 80, unsigned short rows = 25) {
        winsize size{};
        size.ws_col = columns;
        size.ws_row = rows;
        ::openpty(&master_, &slave_, nullptr, nullptr, &size);
        termios modes{};
        ::tcgetattr(slave_, &modes);
        modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        ::tcsetattr(slave_, TCSANOW, &modes);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;
    ~PseudoTerminal() {
        ::close(slave_);
        Hangup();
    }

    int Slave() const { return slave_; }

    tcflag_t LocalModes() const {
        termios modes{};
        ::tcgetattr(slave_, &modes);
        return modes.c_lflag;
    }

    void SetLocalModes(tcflag_t flags) {
        termios modes{};
        ::tcgetattr(slave_, &modes);
        modes.c_lflag = flags;
        ::tcsetattr(slave_, TCSANOW, &modes);
    }

    // Closes the terminal's far side, as a closed terminal window does: reads of the slave side
    // then fail, and nothing more can be typed or received.
    void Hangup() {
        if (master_ >= 0) {
            ::close(master_);
            master_ = -1;
        }
    }

    // Sends `keys` as typed at the terminal's keyboard, in one write.
    void Type(std::string_view keys) { (void)!::write(master_, keys.data(), keys.size()); }

    // Everything the terminal has received since the last call. A marker written behind it says
    // where it ends, so nothing here waits on a clock.
    std::string Received() {
        static const std::string kMarker = "\x7f<end of output>\x7f";
        (void)!::write(slave_, kMarker.data(), kMarker.size());
        return ReceivedUpTo(kMarker);
    }

    // Reads what the terminal shows until it ends with `ending`; answers it without `ending`.
    std::string ReceivedUpTo(std::string_view ending) {
        std::string bytes;
        char buffer[4096];
        while (bytes.size() < ending.size() ||
               bytes.compare(bytes.size() - ending.size(), ending.size(), ending) != 0) {
            const ssize_t got = ::read(master_, buffer, sizeof buffer);
            if (got <= 0) {
                return bytes;
            }
            bytes.append(buffer, static_cast<size_t>(got));
        }
        bytes.resize(bytes.size() - ending.size());
        return bytes;
    }

private:
    int master_ = -1;
    int slave_ = -1;
};

}  // namespace Velmor::Tests
