#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Velmor::Framework::Date {

// Names of the months (index month - 1) and of the weekdays (index 0 = Sunday).
extern const char* const months_long[12];
extern const char* const months_short[12];
extern const char* const weekday_long[7];
extern const char* const weekday_short[7];

// The local standard-time offset in seconds east of UTC (US Eastern gives -18000).
int32_t GetTimeZone();
// True when the local zone observes daylight saving.
bool TimeZoneSupportDST();

// A calendar date and time of day to the second, marked as local time or UTC. A plain
// value: copy freely; no locks. No operation checks the fields: setters store what they
// are given, and conversions take the year as a 16-bit and month and day as 8-bit values.
// Local time is the zone's standard offset plus one hour of daylight saving, when the
// zone observes it, from 02:00 on the second Sunday of March until 02:00 daylight time
// (01:00 standard) on the first Sunday of November. The hour that November repeats reads
// as standard time when converted to UTC; the hour that March skips reads as daylight
// time. Only TryParseHttpDate reports failure; nothing throws but allocation.
class DateTime {
public:
    // 1970-01-01 00:00:00 UTC.
    DateTime() = default;
    // The instant `seconds` after 1970-01-01 00:00:00 UTC, marked UTC.
    explicit DateTime(int64_t seconds);
    DateTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second, bool isLocal);

    void Set(int64_t seconds);
    void Set(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second, bool isLocal);

    int32_t Year() const { return year; }
    int32_t Month() const { return month; }
    int32_t Day() const { return day; }
    int32_t Hour() const { return hour; }
    int32_t Minute() const { return minute; }
    int32_t Second() const { return second; }
    bool IsLocal() const { return isLocal; }

    void SetYear(int32_t value) { year = value; }
    void SetMonth(int32_t value) { month = value; }
    void SetDay(int32_t value) { day = value; }
    void SetHour(int32_t value) { hour = value; }
    void SetMinute(int32_t value) { minute = value; }
    void SetSecond(int32_t value) { second = value; }
    // Changes only the mark; converts nothing.
    void SetLocal(bool value) { isLocal = value; }

    // The weekday of the date as held, 0 = Sunday to 6 = Saturday.
    int DayOfWeek() const;

    // Sets the six fields from a second count and keeps the local/UTC mark.
    void FromEpochNoConvert(int64_t seconds);
    // The fields read as UTC, whatever the mark says, as seconds since the epoch.
    int64_t ToEpochNoConvert() const;
    // The instant as seconds since the epoch (a local value converted to UTC first).
    int64_t ToEpoch() const;

    // Converts a UTC value to local time; a local value is left alone.
    void SetToLocal();
    DateTime ToLocal() const;
    // Converts a local value to UTC; a UTC value is left alone.
    void SetToUTC();
    DateTime ToUTC() const;

    static DateTime Now();
    void SetToNow();
    static DateTime NowUTC();
    void SetToNowUTC();

    // The fields as held, formatted by `pattern`: bytes are copied, "%" and the byte after
    // it form a directive (strftime-like: %Y %m %d %H %M %S %A %a %B %b %h %C %c %D %e %F %I
    // %n %p %R %r %T %t %u %w %y %%); an unknown directive and a trailing "%" give nothing.
    // Note %u counts from Sunday = 1. Names of a month or weekday out of range are empty.
    std::string ToString(std::string_view pattern) const;
    // As ToString("%Y/%m/%d %H:%M:%S").
    std::string ToString() const;
    // The instant in UTC as an HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT".
    std::string ToHttpDate() const;

    // Reads exactly the form ToHttpDate writes (names case-sensitive, fields not range
    // checked) into `out`, marked UTC; false and `out` untouched when the text is not of
    // that form. Safe on any input.
    [[nodiscard]] static bool TryParseHttpDate(std::string_view text, DateTime& out);
    [[nodiscard]] bool TryParseHttpDate(std::string_view text);

private:
    int32_t year = 1970;
    int32_t month = 1;
    int32_t day = 1;
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
    bool isLocal = false;
};

}  // namespace Velmor::Framework::Date
