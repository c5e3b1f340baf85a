#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

namespace Velmor::Framework::TextStreams {

// Abstract writer of text (bytes: no encoding, no byte-order mark, no buffering). Every
// Write and WriteLine turns its argument into text first and hands all of it, for WriteLine
// with `newline` appended, to WriteData in exactly one call, so a failing write never
// leaves a value half-converted. Implementations supply WriteData. One thread at a time.
class TextWriter {
public:
    TextWriter();
    virtual ~TextWriter();

    // Takes `length` bytes of text; failures are the implementation's to throw.
    virtual void WriteData(const char* data, uint64_t length) = 0;

    // Decimal digits, "-" first when negative.
    void Write(int64_t n);
    void Write(uint64_t n);
    // "0x" and exactly 16 lowercase hexadecimal digits of the address.
    void Write(const void* p);
    // The bytes up to the terminating zero.
    void Write(const char* text);
    void Write(char ch);
    // Fixed notation with six decimals, as "%f": 3.14 gives "3.140000".
    void Write(double x);
    void Write(std::string text);

    // Other integer types (int, unsigned, long long, ...) write as the 64-bit forms above.
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>) void Write(T n) {
        if constexpr (std::is_signed_v<T>) {
            Write(static_cast<int64_t>(n));
        } else {
            Write(static_cast<uint64_t>(n));
        }
    }

    // As Write, followed by `newline`, still in one WriteData call.
    void WriteLine();
    void WriteLine(int64_t n);
    void WriteLine(uint64_t n);
    void WriteLine(const void* p);
    void WriteLine(const char* text);
    void WriteLine(char ch);
    void WriteLine(double x);
    void WriteLine(std::string text);

    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>) void WriteLine(T n) {
        if constexpr (std::is_signed_v<T>) {
            WriteLine(static_cast<int64_t>(n));
        } else {
            WriteLine(static_cast<uint64_t>(n));
        }
    }

    // The line end of every WriteLine; owners may replace it (a single "\n", for instance).
    std::string newline;

private:
    void WriteText(std::string_view text);
    void WriteLineText(std::string_view text);
};

}  // namespace Velmor::Framework::TextStreams
