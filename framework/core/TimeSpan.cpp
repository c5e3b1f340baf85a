#include "framework/core/TimeSpan.hpp"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <vector>

#include "framework/core/HttpUtils.hpp"

namespace Velmor::Framework::Date {

namespace {

using Http::HttpUtils;

constexpr int64_t kSecondsPerMinute = 60;
constexpr int64_t kSecondsPerHour = 3600;
constexpr int64_t kSecondsPerDay = 86400;

// Spans are plain 64-bit counts; these wrap at the range the way the hardware does, so that
// a huge argument gives a defined (if meaningless) span instead of undefined behaviour.
int64_t WrappingAdd(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

int64_t WrappingMultiply(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

int64_t Sum(int days, int hours, int minutes, int seconds) {
    // 32-bit parts cannot overflow 64 bits here.
    return int64_t{days} * kSecondsPerDay + int64_t{hours} * kSecondsPerHour + int64_t{minutes} * kSecondsPerMinute +
           seconds;
}

std::string Pad2(uint64_t value) { return HttpUtils::LeftPad(std::to_string(value), 2, '0'); }

// Reads one piece as strtoll does: leading blanks and a sign allowed, the digits end at the
// first other character. False when no digit was read or the value is out of range.
bool ReadPiece(const std::string& piece, int64_t& value) {
    const char* start = piece.c_str();
    char* end = nullptr;
    errno = 0;
    const long long read = std::strtoll(start, &end, 10);
    if (end == start || errno == ERANGE) return false;
    value = read;
    return true;
}

}  // namespace

TimeSpan::TimeSpan(int hours, int minutes, int seconds) : totalSeconds(Sum(0, hours, minutes, seconds)) {}

TimeSpan::TimeSpan(int days, int hours, int minutes, int seconds) : totalSeconds(Sum(days, hours, minutes, seconds)) {}

void TimeSpan::Set(int hours, int minutes, int seconds) { totalSeconds = Sum(0, hours, minutes, seconds); }

void TimeSpan::Set(int days, int hours, int minutes, int seconds) { totalSeconds = Sum(days, hours, minutes, seconds); }

// Parts wider than 32 bits (days of a span beyond some six million years) keep their low bits.
int TimeSpan::Days() const { return static_cast<int>(totalSeconds / kSecondsPerDay); }

int TimeSpan::Hours() const {
    return static_cast<int>(totalSeconds / kSecondsPerHour - (totalSeconds / kSecondsPerDay) * 24);
}

int TimeSpan::Minutes() const {
    return static_cast<int>(totalSeconds / kSecondsPerMinute - (totalSeconds / kSecondsPerHour) * 60);
}

int TimeSpan::Seconds() const { return static_cast<int>(totalSeconds % kSecondsPerMinute); }

int64_t TimeSpan::TotalMinutes() const { return totalSeconds / kSecondsPerMinute; }
int64_t TimeSpan::TotalHours() const { return totalSeconds / kSecondsPerHour; }

void TimeSpan::SetDays(int days) { Set(days, Hours(), Minutes(), Seconds()); }
void TimeSpan::SetHours(int hours) { Set(Days(), hours, Minutes(), Seconds()); }
void TimeSpan::SetMinutes(int minutes) { Set(Days(), Hours(), minutes, Seconds()); }
void TimeSpan::SetSeconds(int seconds) { Set(Days(), Hours(), Minutes(), seconds); }

void TimeSpan::AddSeconds(int64_t n) { totalSeconds = WrappingAdd(totalSeconds, n); }
void TimeSpan::AddMinutes(int64_t n) { AddSeconds(WrappingMultiply(n, kSecondsPerMinute)); }
void TimeSpan::AddHours(int64_t n) { AddSeconds(WrappingMultiply(n, kSecondsPerHour)); }
void TimeSpan::AddDays(int64_t n) { AddSeconds(WrappingMultiply(n, kSecondsPerDay)); }

void TimeSpan::SetTotalSeconds(int64_t n) { totalSeconds = n; }
void TimeSpan::SetTotalMinutes(int64_t n) { totalSeconds = WrappingMultiply(n, kSecondsPerMinute); }
void TimeSpan::SetTotalHours(int64_t n) { totalSeconds = WrappingMultiply(n, kSecondsPerHour); }
void TimeSpan::SetTotalDays(int64_t n) { totalSeconds = WrappingMultiply(n, kSecondsPerDay); }

TimeSpan TimeSpan::FromSeconds(int64_t n) { return TimeSpan(n); }
TimeSpan TimeSpan::FromMinutes(int64_t n) { return TimeSpan(WrappingMultiply(n, kSecondsPerMinute)); }
TimeSpan TimeSpan::FromHours(int64_t n) { return TimeSpan(WrappingMultiply(n, kSecondsPerHour)); }
TimeSpan TimeSpan::FromDays(int64_t n) { return TimeSpan(WrappingMultiply(n, kSecondsPerDay)); }

std::string TimeSpan::ToString(bool slim) const {
    // The magnitude in unsigned arithmetic, so that the most negative span has one too.
    const bool negative = totalSeconds < 0;
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(totalSeconds) : static_cast<uint64_t>(totalSeconds);
    const uint64_t days = magnitude / kSecondsPerDay;
    const uint64_t hours = magnitude / kSecondsPerHour % 24;
    const uint64_t minutes = magnitude / kSecondsPerMinute % 60;
    const uint64_t seconds = magnitude % kSecondsPerMinute;

    std::string text = negative ? "-" : "";
    if (slim && magnitude < 10 * kSecondsPerHour) {
        if (magnitude >= kSecondsPerHour) text += std::to_string(magnitude / kSecondsPerHour) + ":" + Pad2(minutes);
        else text += std::to_string(magnitude / kSecondsPerMinute);
        return text + ":" + Pad2(seconds);
    }
    if (days != 0) text += std::to_string(days) + ".";
    return text + Pad2(hours) + ":" + Pad2(minutes) + ":" + Pad2(seconds);
}

bool TimeSpan::TryParse(std::string_view text, TimeSpan& result) {
    if (text.empty()) return false;
    const bool negative = text.front() == '-';
    if (negative) text.remove_prefix(1);

    // A fourth piece already fails, so a text of many colons is never split further.
    std::vector<std::string> pieces = HttpUtils::SplitString(text, ":", 4);
    if (pieces.size() != 2 && pieces.size() != 3) return false;

    // Each piece may be near the 64-bit limit; the 128-bit sum cannot overflow, so the range
    // is checked once at the end.
    __int128 sum = 0;
    std::string& first = pieces.front();
    if (const size_t dot = first.find('.'); dot != std::string::npos) {
        int64_t days = 0;
        if (!ReadPiece(first.substr(0, dot), days)) return false;
        sum += static_cast<__int128>(days) * kSecondsPerDay;
        first.erase(0, dot + 1);
    }
    const int64_t kThreePieceScale[] = {kSecondsPerHour, kSecondsPerMinute, 1};
    const int64_t* scale = pieces.size() == 3 ? kThreePieceScale : kThreePieceScale + 1;
    for (const std::string& piece : pieces) {
        int64_t value = 0;
        if (!ReadPiece(piece, value)) return false;
        sum += static_cast<__int128>(value) * *scale++;
    }

    if (negative) sum = -sum;
    if (sum < std::numeric_limits<int64_t>::min() || sum > std::numeric_limits<int64_t>::max()) return false;
    result = TimeSpan(static_cast<int64_t>(sum));
    return true;
}

bool TimeSpan::TryParse(std::string_view text) { return TryParse(text, *this); }

}  // namespace Velmor::Framework::Date
