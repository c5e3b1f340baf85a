#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Velmor::Framework::Date {

// A duration as one signed count of whole seconds. A plain value: copy freely.
// Parts (days, hours, minutes, seconds) truncate toward zero, so every part of a
// negative span is zero or negative. Text forms: M:SS, H:MM:SS and D.HH:MM:SS.
// Arithmetic wraps around at the 64-bit range instead of failing.
class TimeSpan {
public:
    TimeSpan() = default;
    TimeSpan(int64_t totalSeconds) : totalSeconds(totalSeconds) {}  // NOLINT: implicit on purpose
    TimeSpan(int hours, int minutes, int seconds);
    TimeSpan(int days, int hours, int minutes, int seconds);

    void Set(int hours, int minutes, int seconds);
    void Set(int days, int hours, int minutes, int seconds);

    int Days() const;
    int Hours() const;
    int Minutes() const;
    int Seconds() const;

    int64_t TotalSeconds() const { return totalSeconds; }
    int64_t TotalMinutes() const;
    int64_t TotalHours() const;

    // Each replaces one part and keeps the other three as their getters report them.
    void SetDays(int days);
    void SetHours(int hours);
    void SetMinutes(int minutes);
    void SetSeconds(int seconds);

    void AddSeconds(int64_t n);
    void AddMinutes(int64_t n);
    void AddHours(int64_t n);
    void AddDays(int64_t n);

    void SetTotalSeconds(int64_t n);
    void SetTotalMinutes(int64_t n);
    void SetTotalHours(int64_t n);
    void SetTotalDays(int64_t n);

    static TimeSpan FromSeconds(int64_t n);
    static TimeSpan FromMinutes(int64_t n);
    static TimeSpan FromHours(int64_t n);
    static TimeSpan FromDays(int64_t n);

    // D.HH:MM:SS, the days only from one day up. With `slim`, a span under ten hours is
    // written H:MM:SS, or M:SS under one hour. A negative span gets one leading "-".
    std::string ToString(bool slim) const;
    // Reads what ToString writes (pieces may carry their own sign or leading blanks, and
    // digits end a piece). Fails on a result outside the 64-bit range.
    // On success writes the span to `result`; on failure leaves it untouched.
    [[nodiscard]] static bool TryParse(std::string_view text, TimeSpan& result);
    [[nodiscard]] bool TryParse(std::string_view text);

private:
    int64_t totalSeconds = 0;
};

}  // namespace Velmor::Framework::Date
