#include "framework/core/Date.hpp"

#include <time.h>

#include <optional>
#include <vector>

#include "framework/core/HttpUtils.hpp"
#include "framework/core/internal/DecimalInt.hpp"

namespace Velmor::Framework::Date {

// Indexed by month - 1, so the order is part of the contract; the weekday tables start at Sunday
// to match DayOfWeek.
const char* const months_long[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};
// HTTP dates are both written and parsed with these short names, so changing a spelling changes
// that format too.
const char* const months_short[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const weekday_long[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const weekday_short[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

namespace {

using Http::HttpUtils;

constexpr int64_t kSecondsPerDay = 86400;
constexpr int32_t kSecondsPerHour = 3600;
constexpr int32_t kDaylightShift = 3600;
// Daylight saving starts at 02:00 standard time and ends at 02:00 daylight time, which is
// 01:00 on the standard clock and on the clock after it has been put back.
constexpr int32_t kDaylightStart = 2 * kSecondsPerHour;
constexpr int32_t kDaylightEnd = 1 * kSecondsPerHour;
constexpr int kMarch = 3;
constexpr int kNovember = 11;
constexpr char kHttpDateWeekdaySeparator[] = ", ";
constexpr char kHttpDateZone[] = "GMT";
constexpr int kHttpDateParts = 5;
constexpr int kClockParts = 3;

// The runtime's zone variables are loaded once, on first use, and read at every call, so
// a process that reloads them (tzset) is followed.
void LoadTimeZone() {
    // The comma expression runs tzset for its effect and yields true; initialising a
    // function-local static happens once, even when threads arrive together.
    static const bool loaded = (tzset(), true);
    (void)loaded;
}

// Seconds west of UTC of local standard time.
int64_t StandardOffsetWest() {
    LoadTimeZone();
    return timezone;
}

bool ObservesDaylightSaving() {
    LoadTimeZone();
    return daylight == 1;
}

// Division rounding down, for a positive divisor. C++ rounds toward zero, which would put days
// before the epoch in the wrong era: -1 / 400 gives 0 with remainder -1, corrected here to -1.
int64_t FloorDiv(int64_t value, int64_t divisor) {
    int64_t quotient = value / divisor;
    if (value % divisor < 0) --quotient;
    return quotient;
}

// Days since 1970-01-01 of a proleptic Gregorian date (eras of 400 years from 0000-03-01,
// years counted from March).
int64_t DaysFromCivil(int16_t yearValue, uint8_t monthValue, uint8_t dayValue) {
    int64_t y = yearValue;
    int64_t m = monthValue;
    int64_t d = dayValue;
    // January and February count as the end of the previous year, so a leap day is the last day of
    // its year and shifts no later month.
    y -= m <= 2 ? 1 : 0;
    int64_t era = FloorDiv(y, 400);
    int64_t yearOfEra = y - era * 400;
    // Months run from March = 0 to February = 11, and (153 * m + 2) / 5 gives the days before
    // each: 0, 31, 61, 92 and so on. January is 10, giving 306.
    int64_t dayOfYear = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era has 146097 days, and 719468 days separate 0000-03-01 from 1970-01-01. For 1970-01-01
    // the era is 4 and the day of the era 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

struct CivilDate {
    int32_t year;
    int32_t month;
    int32_t day;
};

// The inverse of DaysFromCivil, using the same eras and March-based years; the two must change
// together.
CivilDate CivilFromDays(int32_t dayNumber) {
    int64_t z = int64_t{dayNumber} + 719468;
    int64_t era = FloorDiv(z, 146097);
    int64_t dayOfEra = z - era * 146097;
    // Takes out the leap days passed so far, so that dividing by 365 cannot run into the next year
    // early. Day 135080 becomes 135080 - 92 + 3 - 0 = 134991, which gives year 369 of the era.
    int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Inverts the month formula: day 306 gives (1530 + 2) / 153 = 10, which is January, and the
    // next line leaves day 1.
    int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    int64_t day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    int64_t month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    return {static_cast<int32_t>(year), static_cast<int32_t>(month), static_cast<int32_t>(day)};
}

int64_t DayNumberOf(const DateTime& date) {
    return DaysFromCivil(static_cast<int16_t>(date.Year()), static_cast<uint8_t>(date.Month()),
                         static_cast<uint8_t>(date.Day()));
}

int64_t SecondOfDay(const DateTime& date) {
    return int64_t{date.Hour()} * kSecondsPerHour + int64_t{date.Minute()} * 60 + date.Second();
}

// Whether a wall-clock date and time lies in daylight saving, by the rule of the United
// States since 2007. For a clock reading standard time (a UTC value shifted by the
// standard offset) and for a local clock alike, daylight saving ends at 01:00 on the first
// Sunday of November: that is 02:00 daylight time, and on the local clock the repeated
// hour after it reads as standard time.
bool IsDaylightSaving(const DateTime& clock) {
    int month = clock.Month();
    int day = clock.Day();
    // April to October lie wholly inside daylight saving, so only March and November need the
    // weekday.
    if (month > kMarch && month < kNovember) return true;
    if (month == kMarch) {
        // The second Sunday falls on the 8th to the 14th, which settles the days outside that
        // range.
        if (day >= 15) return true;
        if (day < 8) return false;
        // Steps back to the latest Sunday, then a week on if that was the first one. Friday 8
        // March 2024 gives 8 - 5 = 3, then 10, so the 8th is still standard time.
        int secondSunday = day - clock.DayOfWeek();
        if (secondSunday < 8) secondSunday += 7;
        return secondSunday < day || (secondSunday == day && SecondOfDay(clock) >= kDaylightStart);
    }
    if (month == kNovember && day >= 1 && day <= 7) {
        int weekday = clock.DayOfWeek();
        // The comparison is strict because a Monday the 1st would otherwise give day 0; it gives 1
        // - 1 + 7 = 7. Friday 1 November 2024 gives 1 - 5 + 7 = 3.
        int firstSunday = weekday < day ? day - weekday : day - weekday + 7;
        return day < firstSunday || (day == firstSunday && SecondOfDay(clock) < kDaylightEnd);
    }
    return false;
}

// A name from one of the tables, or an empty text for an index outside it.
template <size_t N>
std::string_view NameAt(const char* const (&table)[N], int64_t index) {
    if (index < 0 || index >= static_cast<int64_t>(N)) return {};
    return table[index];
}

void AppendPadded(std::string& out, int64_t value, int width, char fill) {
    out += HttpUtils::LeftPad(std::to_string(value), width, fill);
}

void AppendNumber(std::string& out, int64_t value) { out += std::to_string(value); }

// Leaves `value` untouched when the text is not read as a number.
bool TryReadInt(std::string_view text, int32_t& value) {
    const std::optional<int32_t> read = Velmor::Framework::internal::ReadDecimalInt32(text);
    if (!read) return false;
    value = *read;
    return true;
}

// The 1-based position of `name` in a name table, or 0 when it is none of them.
template <size_t N>
int PositionIn(const char* const (&table)[N], std::string_view name) {
    // Matching is exact, including case. Counting from 1 makes the result a month number directly
    // and frees 0 to mean not found.
    for (size_t i = 0; i < N; ++i) {
        if (name == table[i]) return static_cast<int>(i) + 1;
    }
    return 0;
}

}  // namespace

// Seconds east of UTC, hence the changed sign: a zone five hours west gives -18000. The daylight
// hour is not included.
int32_t GetTimeZone() { return static_cast<int32_t>(-StandardOffsetWest()); }

bool TimeZoneSupportDST() { return ObservesDaylightSaving(); }

DateTime::DateTime(int64_t seconds) { Set(seconds); }

DateTime::DateTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second, bool isLocal)
    : year(year), month(month), day(day), hour(hour), minute(minute), second(second), isLocal(isLocal) {}

void DateTime::Set(int64_t seconds) {
    FromEpochNoConvert(seconds);
    isLocal = false;
}

// The parameters hide the members of the same names, so a whole new value is built and assigned.
void DateTime::Set(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
                   bool isLocal) {
    *this = DateTime(year, month, day, hour, minute, second, isLocal);
}

int DateTime::DayOfWeek() const {
    // 1970-01-01 was a Thursday, day 4 counting from Sunday = 0. The remainder is negative for
    // earlier dates: day -5 gives -1, corrected to 6, a Saturday.
    int64_t weekday = (DayNumberOf(*this) + 4) % 7;
    return static_cast<int>(weekday < 0 ? weekday + 7 : weekday);
}

// Fills the fields without touching isLocal, so callers set the flag themselves.
void DateTime::FromEpochNoConvert(int64_t seconds) {
    int64_t secondOfDay = seconds % kSecondsPerDay;
    int64_t dayNumber = seconds / kSecondsPerDay;
    // Borrows a day for times before 1970: -1 becomes second 86399 of day -1, 1969-12-31 23:59:59.
    if (secondOfDay < 0) {
        secondOfDay += kSecondsPerDay;
        --dayNumber;
    }
    CivilDate date = CivilFromDays(static_cast<int32_t>(dayNumber));
    year = date.year;
    month = date.month;
    day = date.day;
    hour = static_cast<int32_t>(secondOfDay / kSecondsPerHour);
    minute = static_cast<int32_t>(secondOfDay / 60 % 60);
    second = static_cast<int32_t>(secondOfDay % 60);
}

int64_t DateTime::ToEpochNoConvert() const { return DayNumberOf(*this) * kSecondsPerDay + SecondOfDay(*this); }

// Goes through UTC first, so a local value and its UTC counterpart give the same seconds;
// ToEpochNoConvert would count the fields as they stand.
int64_t DateTime::ToEpoch() const { return ToUTC().ToEpochNoConvert(); }

void DateTime::SetToLocal() {
    if (isLocal) return;
    // The standard offset must come first, because the daylight test then reads the standard
    // clock. With an offset of five hours west, 12:00 UTC on 1 July becomes 07:00, then 08:00.
    FromEpochNoConvert(ToEpochNoConvert() - StandardOffsetWest());
    if (ObservesDaylightSaving() && IsDaylightSaving(*this)) FromEpochNoConvert(ToEpochNoConvert() + kDaylightShift);
    isLocal = true;
}

DateTime DateTime::ToLocal() const {
    DateTime copy = *this;
    copy.SetToLocal();
    return copy;
}

void DateTime::SetToUTC() {
    if (!isLocal) return;
    int64_t utc = ToEpochNoConvert() + StandardOffsetWest();
    // The daylight test needs the local fields, so it runs before FromEpochNoConvert overwrites
    // them. In the same zone 08:00 on 1 July gives 13:00, less the hour 12:00 UTC.
    if (ObservesDaylightSaving() && IsDaylightSaving(*this)) utc -= kDaylightShift;
    FromEpochNoConvert(utc);
    isLocal = false;
}

DateTime DateTime::ToUTC() const {
    DateTime copy = *this;
    copy.SetToUTC();
    return copy;
}

DateTime DateTime::Now() { return NowUTC().ToLocal(); }

void DateTime::SetToNow() { *this = Now(); }

DateTime DateTime::NowUTC() { return DateTime(static_cast<int64_t>(time(nullptr))); }

void DateTime::SetToNowUTC() { *this = NowUTC(); }

// Expands strftime-like letters from the fields as they stand, without a zone conversion and with
// English names whatever the locale. A letter without a case is dropped together with its percent
// sign.
std::string DateTime::ToString(std::string_view pattern) const {
    const int weekday = DayOfWeek();
    std::string out;
    out.reserve(pattern.size() + 16);
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            out += pattern[i];
            continue;
        }
        // Steps onto the letter after the percent sign; a lone one at the end of the pattern
        // yields nothing.
        if (++i == pattern.size()) break;
        switch (pattern[i]) {
            case '%': out += '%'; break;
            case 'A': out += NameAt(weekday_long, weekday); break;
            case 'a': out += NameAt(weekday_short, weekday); break;
            // A month outside 1 to 12 adds no text, since NameAt checks the index.
            case 'B': out += NameAt(months_long, int64_t{month} - 1); break;
            case 'b':
            case 'h': out += NameAt(months_short, int64_t{month} - 1); break;
            case 'C': AppendPadded(out, year / 100, 2, '0'); break;
            // Composite letters expand through a nested call whose pattern holds only simple
            // letters, so the recursion stops after one level.
            case 'c': out += ToString("%a %b %e %H:%M:%S %Y"); break;
            case 'D': out += ToString("%m/%d/%y"); break;
            case 'd': AppendPadded(out, day, 2, '0'); break;
            case 'e': AppendPadded(out, day, 2, ' '); break;
            case 'F': out += ToString("%Y-%m-%d"); break;
            case 'H': AppendPadded(out, hour, 2, '0'); break;
            // Hours 0 and 12 both show as 12, and 13 shows as 01.
            case 'I': AppendPadded(out, hour % 12 == 0 ? 12 : hour % 12, 2, '0'); break;
            case 'M': AppendPadded(out, minute, 2, '0'); break;
            case 'm': AppendPadded(out, month, 2, '0'); break;
            case 'n': out += '\n'; break;
            case 'p': out += hour >= 12 ? "PM" : "AM"; break;
            case 'R': out += ToString("%H:%M"); break;
            case 'r': out += ToString("%I:%M:%S %p"); break;
            case 'S': AppendPadded(out, second, 2, '0'); break;
            case 'T': out += ToString("%H:%M:%S"); break;
            case 't': out += '\t'; break;
            case 'u': AppendNumber(out, weekday + 1); break;
            case 'w': AppendNumber(out, weekday); break;
            case 'Y': AppendPadded(out, year, 4, '0'); break;
            case 'y': AppendPadded(out, year % 100, 2, '0'); break;
            default: break;
        }
    }
    return out;
}

std::string DateTime::ToString() const { return ToString("%Y/%m/%d %H:%M:%S"); }

std::string DateTime::ToHttpDate() const {
    // The text is labelled GMT, so a local value is converted first, on a copy.
    DateTime utc = ToUTC();
    std::string out;
    // The usual length, as in "Sun, 06 Nov 1994 08:49:37 GMT".
    out.reserve(29);
    out += NameAt(weekday_short, utc.DayOfWeek());
    out += kHttpDateWeekdaySeparator;
    AppendPadded(out, utc.day, 2, '0');
    out += ' ';
    out += NameAt(months_short, int64_t{utc.month} - 1);
    out += ' ';
    AppendPadded(out, utc.year, 4, '0');
    out += ' ';
    out += utc.ToString("%H:%M:%S");
    out += ' ';
    out += kHttpDateZone;
    return out;
}

bool DateTime::TryParseHttpDate(std::string_view text, DateTime& out) {
    std::vector<std::string> halves = HttpUtils::SplitString(text, kHttpDateWeekdaySeparator, 2);
    if (halves.size() < 2) return false;
    if (PositionIn(weekday_short, halves[0]) == 0) return false;

    std::vector<std::string> parts = HttpUtils::SplitString(halves[1], " ", kHttpDateParts);
    // The parts are day, month name, year, clock and zone, and GMT is the one zone accepted.
    if (parts.size() != kHttpDateParts || parts[4] != kHttpDateZone) return false;

    std::vector<std::string> clock = HttpUtils::SplitString(parts[3], ":", kClockParts);
    if (clock.size() != kClockParts) return false;

    int32_t parsedDay = 0;
    int32_t parsedYear = 0;
    int32_t parsedHour = 0;
    int32_t parsedMinute = 0;
    int32_t parsedSecond = 0;
    int parsedMonth = PositionIn(months_short, parts[1]);
    if (!TryReadInt(parts[0], parsedDay) || parsedMonth == 0 || !TryReadInt(parts[2], parsedYear) ||
        !TryReadInt(clock[0], parsedHour) || !TryReadInt(clock[1], parsedMinute) ||
        !TryReadInt(clock[2], parsedSecond)) {
        return false;
    }
    // Reached only after every part was read, so a failed parse leaves `out` as it was. The
    // overload below relies on this to keep its own value.
    out.Set(parsedYear, parsedMonth, parsedDay, parsedHour, parsedMinute, parsedSecond, /*isLocal=*/false);
    return true;
}

bool DateTime::TryParseHttpDate(std::string_view text) { return TryParseHttpDate(text, *this); }

}  // namespace Velmor::Framework::Date
