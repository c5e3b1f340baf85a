/*
 * Checks the DateTime calendar type and the zone helpers beside it. Plain tests fix the mapping
 * between epoch seconds and date fields, the pattern formatter, and the writing and parsing of
 * HTTP dates; the fixture-based ones switch the process time zone and check conversion between UTC
 * and local clock fields. Most expectations go through Describe, which turns a value into text
 * holding its fields and its local/UTC mark, so a wrong mark fails as loudly as a wrong field.
 * Tables of named cases drive the loops, and SCOPED_TRACE adds the case name to a failure. The
 * zone is process-wide state, so a test that depends on it has to select one before converting.
 */
#include "framework/core/Date.hpp"

#include <gtest/gtest.h>

#include <time.h>

#include <cstdlib>
#include <limits>
#include <random>
#include <string>

namespace {

using Velmor::Framework::Date::DateTime;
namespace Date = Velmor::Framework::Date;

// A plain aggregate, so table rows and calls can give a date as a braced list such as {2024, 3,
// 10, 6, 30, 0} without repeating the local/UTC flag.
struct Fields {
    int32_t year, month, day, hour, minute, second;
};

// Attaches the UTC mark to the fields without converting them. Utc and Local given the same fields
// therefore show the same clock but name different instants whenever the zone has an offset.
DateTime Utc(Fields f) { return DateTime(f.year, f.month, f.day, f.hour, f.minute, f.second, /*isLocal=*/false); }
DateTime Local(Fields f) { return DateTime(f.year, f.month, f.day, f.hour, f.minute, f.second, /*isLocal=*/true); }

// "YYYY-MM-DD HH:MM:SS L" with L the local/UTC mark, so one comparison covers all fields.
std::string Describe(const DateTime& date) {
    // ToString prints the fields as held and applies no zone shift, so the mark has to be appended
    // separately to tell 08:00 local from 08:00 UTC.
    return date.ToString("%Y-%m-%d %H:%M:%S ") + (date.IsLocal() ? "local" : "UTC");
}

// Puts the process in one time zone for a test and restores the previous setting after it.
class ZoneTest : public ::testing::Test {
protected:
    // Saves the setting as a copy, because the pointer from getenv may stop being valid once
    // setenv changes the variable. The separate flag keeps an unset TZ distinct from one set to an
    // empty string, which the C library treats differently.
    void SetUp() override {
        const char* previous = std::getenv("TZ");
        hadZone = previous != nullptr;
        if (hadZone) savedZone = previous;
    }
    // Runs even when a fatal assertion ends the test body early, so a failing test does not pass
    // its zone on to the next one.
    void TearDown() override {
        if (hadZone) {
            setenv("TZ", savedZone.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        // Changing the environment alone does not refresh the zone data the C library already
        // holds; tzset makes it read TZ again.
        tzset();
    }
    // The zone is in POSIX form, where the number counts hours west of UTC: EST5 is five hours
    // behind and JST-9 nine hours ahead. The last argument of setenv makes it replace an existing
    // value. This changes the whole process, so it must not run alongside other threads that use
    // the zone.
    static void UseZone(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }

private:
    bool hadZone = false;
    std::string savedZone;
};

// Each row is checked in both directions. Negative seconds must round down to the earlier day: -1
// is 23:59:59 on 1969-12-31, not a negative time on 1970-01-01. The rows around February cover the
// century rule, with 2000 a leap year and 2100 not, so the day after 2100-02-28 is March 1. The
// outermost rows are the first and last second of the years -32768 and 32767.
TEST(DateTimeTest, ConvertsSecondsToFieldsAndBack) {
    struct Case {
        const char* name;
        int64_t seconds;
        std::string fields;
        // Counted from Sunday as 0, so the epoch, a Thursday, is 4.
        int weekday;
    };
    const Case cases[] = {
        {"epoch", 0, "1970-01-01 00:00:00 UTC", 4},
        {"second before the epoch", -1, "1969-12-31 23:59:59 UTC", 3},
        {"leap day of a 400-year", 951782400, "2000-02-29 00:00:00 UTC", 2},
        {"day after 2100-02-28", 4107456000 + 86400, "2100-03-01 00:00:00 UTC", 1},
        {"beyond 32-bit seconds", 2208988800, "2040-01-01 00:00:00 UTC", 0},
        {"HTTP example", 784111777, "1994-11-06 08:49:37 UTC", 0},
        {"before 1970 at noon", -2203848000, "1900-03-01 12:00:00 UTC", 4},
        {"first of the era", -62135596800, "0001-01-01 00:00:00 UTC", 1},
        {"year zero leap day", -62162121600, "0000-02-29 00:00:00 UTC", 2},
        {"last of 9999", 253402300799, "9999-12-31 23:59:59 UTC", 5},
        {"last supported second", 971890963199, "32767-12-31 23:59:59 UTC", 0},
        {"first supported second", -1096225401600, "-32768-01-01 00:00:00 UTC", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DateTime date(c.seconds);
        EXPECT_EQ(Describe(date), c.fields);
        EXPECT_EQ(date.DayOfWeek(), c.weekday);
        EXPECT_EQ(date.ToEpochNoConvert(), c.seconds);
        EXPECT_EQ(date.ToEpoch(), c.seconds);

        // Starts from fields that are all nonzero, so a field that Set failed to overwrite would
        // show up in the comparison.
        DateTime reused(2001, 2, 3, 4, 5, 6, /*isLocal=*/false);
        reused.Set(c.seconds);
        EXPECT_EQ(Describe(reused), c.fields);
    }
}

TEST(DateTimeTest, DefaultsAndPlainAccess) {
    EXPECT_EQ(Describe(DateTime()), "1970-01-01 00:00:00 UTC");

    DateTime date(2024, 5, 6, 7, 8, 9, /*isLocal=*/true);
    EXPECT_EQ(date.Year(), 2024);
    EXPECT_EQ(date.Month(), 5);
    EXPECT_EQ(date.Day(), 6);
    EXPECT_EQ(date.Hour(), 7);
    EXPECT_EQ(date.Minute(), 8);
    EXPECT_EQ(date.Second(), 9);
    EXPECT_TRUE(date.IsLocal());

    // Setters store what they are given, unchecked, and SetLocal converts nothing.
    date.SetDay(99);
    date.SetHour(-3);
    date.SetLocal(false);
    EXPECT_EQ(date.Day(), 99);
    EXPECT_EQ(date.Hour(), -3);
    EXPECT_FALSE(date.IsLocal());
    // The hour of -3 borrows nothing from its neighbours: setters do not normalise, so the minute
    // is still the 8 given at construction.
    EXPECT_EQ(date.Minute(), 8);

    // The mark is kept by the conversion that ignores it.
    DateTime marked(2000, 1, 1, 0, 0, 0, /*isLocal=*/true);
    marked.FromEpochNoConvert(86400);
    EXPECT_EQ(Describe(marked), "1970-01-02 00:00:00 local");
    EXPECT_EQ(marked.ToEpochNoConvert(), 86400);
}

// The rows fix padding, the 12-hour clock and the handling of malformed patterns. Hour 0 prints as
// 12 AM and hour 12 as 12 PM, while 23 becomes 11PM. An unknown directive disappears together with
// its letter, so "a%qb" gives "ab", and a lone percent at the end is dropped. %w counts from
// Sunday as 0 and %u is one more, so Thursday gives 4 and 5.
TEST(DateTimeTest, FormatsPatterns) {
    const DateTime early(5, 3, 7, 9, 5, 1, /*isLocal=*/false);       // a Monday
    const DateTime sunday(2024, 11, 3, 0, 0, 0, /*isLocal=*/false);  // a Sunday
    const DateTime noon(2024, 2, 29, 12, 30, 0, /*isLocal=*/false);  // a Thursday
    const DateTime evening(1999, 12, 31, 23, 59, 58, /*isLocal=*/true);
    struct Case {
        const char* name;
        // Refers to the dates declared above instead of copying them, so those must outlive the
        // table.
        const DateTime& date;
        std::string pattern;
        std::string text;
    };
    const Case cases[] = {
        {"full numeric", early, "%Y-%m-%d %H:%M:%S", "0005-03-07 09:05:01"},
        {"empty pattern", evening, "", ""},
        {"space-padded day", early, "[%e]", "[ 7]"},
        {"midnight 12-hour", sunday, "%I %p", "12 AM"},
        {"noon 12-hour", noon, "%I %p", "12 PM"},
        {"late 12-hour", evening, "%I%p", "11PM"},
        {"Sunday counts 1", sunday, "%u %w", "1 0"},
        {"Thursday", noon, "%u %w %a %A", "5 4 Thu Thursday"},
        {"unknown directive", early, "a%qb", "ab"},
        {"trailing percent", early, "abc%", "abc"},
        {"percent", early, "100%%", "100%"},
        {"month names", noon, "%B %b %h", "February Feb Feb"},
        {"century and short year", evening, "%C %y", "19 99"},
        {"century padded", early, "%C|%y", "00|05"},
        {"c", sunday, "%c", "Sun Nov  3 00:00:00 2024"},
        {"D", evening, "%D", "12/31/99"},
        {"F", noon, "%F", "2024-02-29"},
        {"R and T", evening, "%R %T", "23:59 23:59:58"},
        {"r", noon, "%r", "12:30:00 PM"},
        {"r morning", early, "%r", "09:05:01 AM"},
        {"tab and newline", early, "%t%n", "\t\n"},
        {"bytes copied", early, "\xc3\xa9 %d.", "\xc3\xa9 07."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.date.ToString(c.pattern), c.text);
    }
    // Without an argument the default pattern applies, which separates the date with slashes, not
    // dashes.
    EXPECT_EQ(evening.ToString(), "1999/12/31 23:59:58");
}

TEST(DateTimeTest, FormatsNumbersOutsideTheirWidths) {
    DateTime date(-5, 1, 1, 0, 0, 0, /*isLocal=*/false);
    // Padding counts the minus sign as part of the width, so -5 in four places is "00-5". The
    // short year is the remainder -5 and the century the quotient 0, both truncated towards zero.
    EXPECT_EQ(date.ToString("%Y|%y|%C"), "00-5|-5|00");
    date.SetYear(12345);
    // Widths are minimums: a longer number is written in full, never cut.
    EXPECT_EQ(date.ToString("%Y"), "12345");
    date.SetHour(123);
    EXPECT_EQ(date.ToString("%H"), "123");
}

TEST(DateTimeTest, NamesStayInsideTheirTables) {
    EXPECT_STREQ(Date::months_long[1], "February");
    EXPECT_STREQ(Date::months_short[11], "Dec");
    EXPECT_STREQ(Date::weekday_long[6], "Saturday");
    EXPECT_STREQ(Date::weekday_short[0], "Sun");

    // 0 and 13 sit just outside the valid months. The integer limits catch index arithmetic done
    // before the range check, since subtracting one from the smallest value would overflow.
    const int32_t extremes[] = {0, 13, -1, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
    for (int32_t month : extremes) {
        SCOPED_TRACE(month);
        DateTime date(2024, month, 1, 0, 0, 0, /*isLocal=*/false);
        // A month outside 1 to 12 gives an empty name, and the brackets make that visible in the
        // result.
        EXPECT_EQ(date.ToString("[%B][%b][%h]"), "[][][]");
        // No particular weekday is expected for a month that does not exist, only one that can
        // still index the seven-entry name tables.
        int weekday = date.DayOfWeek();
        EXPECT_GE(weekday, 0);
        EXPECT_LE(weekday, 6);
        EXPECT_FALSE(date.ToHttpDate().empty());
    }
}

TEST(DateTimeTest, ExtremeFieldsFormatAndConvertSafely) {
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    // Holds each directive that the pattern table expects to produce text, so one call sends the
    // extreme fields through all of those formatting branches.
    const std::string allDirectives = "%%%A%a%B%b%C%c%D%d%e%F%H%h%I%M%m%n%p%R%r%S%T%t%u%w%Y%y";
    for (int32_t value : {kMax, kMin}) {
        SCOPED_TRACE(value);
        DateTime date(value, value, value, value, value, value, /*isLocal=*/false);
        EXPECT_FALSE(date.ToString(allDirectives).empty());
        EXPECT_FALSE(date.ToHttpDate().empty());
        (void)date.ToEpoch();
        // The value starts as UTC, so this call takes the converting path, and the next one then
        // starts from a local value and converts back. No result is asserted, because the point is
        // that the arithmetic on extreme fields completes.
        date.SetToLocal();
        date.SetToUTC();
    }
    // The years for these instants do not fit in 32 bits, so only the presence of some text is
    // checked, not its content.
    DateTime far(std::numeric_limits<int64_t>::max());
    DateTime before(std::numeric_limits<int64_t>::min());
    EXPECT_FALSE(far.ToString().empty());
    EXPECT_FALSE(before.ToString().empty());
}

TEST(DateTimeTest, WritesHttpDates) {
    EXPECT_EQ(Utc({1994, 11, 6, 8, 49, 37}).ToHttpDate(), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(Utc({5, 1, 2, 3, 4, 5}).ToHttpDate(), "Sun, 02 Jan 0005 03:04:05 GMT");
    EXPECT_EQ(DateTime(0).ToHttpDate(), "Thu, 01 Jan 1970 00:00:00 GMT");
}

// The parser is strict about layout and lenient about numbers. A number is read from the front of
// its piece and the rest is ignored, so "1994x" is 1994 and "37:99" is 37 seconds. Values are not
// checked against the calendar, which is why day 99 and hour -1 are stored as given. The year rows
// are the exact limits of a 32-bit integer.
TEST(DateTimeTest, ParsesHttpDates) {
    struct Case {
        const char* name;
        std::string text;
        std::string fields;
    };
    const Case cases[] = {
        {"the written form", "Sun, 06 Nov 1994 08:49:37 GMT", "1994-11-06 08:49:37 UTC"},
        {"December", "Sun, 06 Dec 1994 08:49:37 GMT", "1994-12-06 08:49:37 UTC"},
        {"weekday not checked", "Mon, 06 Nov 1994 08:49:37 GMT", "1994-11-06 08:49:37 UTC"},
        {"day not range checked", "Sun, 99 Nov 1994 08:49:37 GMT", "1994-11-99 08:49:37 UTC"},
        {"signs and trailing bytes", "Sun, +6 Nov 1994x 08:49:37z GMT", "1994-11-06 08:49:37 UTC"},
        {"extra colon kept in seconds", "Sun, 06 Nov 1994 08:49:37:99 GMT", "1994-11-06 08:49:37 UTC"},
        {"unpadded", "Sat, 1 Jan 2000 0:0:0 GMT", "2000-01-01 00:00:00 UTC"},
        {"negative hour", "Sat, 01 Jan 2000 -1:00:00 GMT", "2000-01-01 -1:00:00 UTC"},
        {"space-led number", "Sat, 01 Jan 2000 \t5:00:00 GMT", "2000-01-01 05:00:00 UTC"},
        {"largest year", "Sat, 01 Jan 2147483647 00:00:00 GMT", "2147483647-01-01 00:00:00 UTC"},
        {"smallest year", "Sat, 01 Jan -2147483648 00:00:00 GMT", "-2147483648-01-01 00:00:00 UTC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Begins as local, so a successful parse must also switch the mark to UTC, not just fill
        // in the fields.
        DateTime date(2000, 1, 1, 0, 0, 0, /*isLocal=*/true);
        ASSERT_TRUE(DateTime::TryParseHttpDate(c.text, date));
        EXPECT_EQ(Describe(date), c.fields);

        DateTime self;
        // The one-argument form parses into the object itself and has to agree with the static
        // form above.
        ASSERT_TRUE(self.TryParseHttpDate(c.text));
        EXPECT_EQ(Describe(self), c.fields);
    }
}

TEST(DateTimeTest, RejectsOtherTextsAndKeepsTheTarget) {
    struct Case {
        const char* name;
        std::string text;
    };
    // Rows break the layout, the case of a name or a number. Years one past either 32-bit limit
    // are refused, not wrapped. The row with an embedded nul gives its length, 30, because a
    // string built from the bare literal would stop at the nul and become the valid 29-character
    // date.
    const Case cases[] = {
        {"empty", ""},
        {"zone UTC", "Sun, 06 Nov 1994 08:49:37 UTC"},
        {"long weekday", "Sunday, 06 Nov 1994 08:49:37 GMT"},
        {"no seconds", "Sun, 06 Nov 1994 08:49 GMT"},
        {"lowercase month", "Sun, 06 nov 1994 08:49:37 GMT"},
        {"no comma", "Sun 06 Nov 1994 08:49:37 GMT"},
        {"lowercase weekday", "sun, 06 Nov 1994 08:49:37 GMT"},
        {"trailing text", "Sun, 06 Nov 1994 08:49:37 GMT "},
        {"too few pieces", "Sun, 06 Nov 1994 GMT"},
        {"doubled space", "Sun,  06 Nov 1994 08:49:37 GMT"},
        {"day not a number", "Sun, xx Nov 1994 08:49:37 GMT"},
        {"sign alone", "Sun, - Nov 1994 08:49:37 GMT"},
        {"two signs", "Sun, +-6 Nov 1994 08:49:37 GMT"},
        {"year too large", "Sun, 06 Nov 2147483648 08:49:37 GMT"},
        {"year too small", "Sun, 06 Nov -2147483649 08:49:37 GMT"},
        {"huge digits", "Sun, 06 Nov 99999999999999999999999999 08:49:37 GMT"},
        {"empty minute", "Sun, 06 Nov 1994 08::37 GMT"},
        {"only a comma", ", "},
        {"nul inside", std::string("Sun, 06 Nov 1994 08:49:37 GMT\0", 30)},
        {"rfc 850 form", "Sunday, 06-Nov-94 08:49:37 GMT"},
        {"asctime form", "Sun Nov  6 08:49:37 1994"},
    };
    // Differs from the dates in the texts in its fields and is marked local, so a parser that
    // stored some fields before finding an error would be noticed.
    const DateTime original(2012, 3, 4, 5, 6, 7, /*isLocal=*/true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DateTime date = original;
        EXPECT_FALSE(DateTime::TryParseHttpDate(c.text, date));
        EXPECT_FALSE(date.TryParseHttpDate(c.text));
        // Compared after both forms have failed, so one check covers the target of each.
        EXPECT_EQ(Describe(date), Describe(original));
    }
}

// Whatever the text, a failed parse leaves the date alone, and a date that was read is
// written back as a text that reads as the same instant.
TEST(DateTimeTest, SurvivesArbitraryHttpDateInput) {
    const std::string alphabet = "SunMoGT, 0123456789:+-\t \xff";
    // The fixed seed makes a failure repeatable with the same standard library.
    std::mt19937 random(12345);
    // The distribution includes its upper bound, hence the last index and not the size.
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> length(0, 40);
    const std::string valid = "Sun, 06 Nov 1994 08:49:37 GMT";
    const DateTime untouched(2012, 3, 4, 5, 6, 7, /*isLocal=*/true);
    int parsed = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        // Even rounds build random text of 0 to 40 characters, which tests rejection. Odd rounds
        // replace one character of a valid date, which keeps many inputs close enough to parse.
        if (round % 2 == 0) {
            int n = length(random);
            for (int i = 0; i < n; ++i) text += alphabet[pick(random)];
        } else {
            text = valid;
            text[random() % text.size()] = alphabet[pick(random)];
        }
        SCOPED_TRACE(text);
        DateTime date = untouched;
        if (!DateTime::TryParseHttpDate(text, date)) {
            ASSERT_EQ(Describe(date), Describe(untouched));
            continue;
        }
        ++parsed;
        // Reset to the local value so that the second parse cannot succeed on fields left from the
        // first.
        DateTime again = untouched;
        ASSERT_TRUE(DateTime::TryParseHttpDate(date.ToHttpDate(), again)) << date.ToHttpDate();
        // Compares instants, not fields, because a parsed day may lie outside its month and need
        // not be written back in the same form.
        ASSERT_EQ(again.ToEpoch(), date.ToEpoch()) << date.ToHttpDate();
    }
    // Single-character changes of a valid date still read often enough to test the round trip.
    EXPECT_GT(parsed, 1000);
}

TEST(DateTimeTest, HttpDateRoundTrips) {
    const int64_t instants[] = {0, 784111777, 951782400, 2208988800, 253402300799};
    for (int64_t seconds : instants) {
        SCOPED_TRACE(seconds);
        DateTime parsed;
        ASSERT_TRUE(DateTime::TryParseHttpDate(DateTime(seconds).ToHttpDate(), parsed));
        EXPECT_EQ(parsed.ToEpoch(), seconds);
    }
}

// The helper returns standard-time seconds east of UTC, the opposite sign to the zone string:
// EST5EDT gives -5 * 3600 = -18000 and CET-1 gives 3600. Daylight saving support follows from the
// zone naming a second abbreviation.
TEST_F(ZoneTest, ReadsTheZone) {
    UseZone("EST5EDT");
    EXPECT_EQ(Date::GetTimeZone(), -18000);
    EXPECT_TRUE(Date::TimeZoneSupportDST());
    UseZone("UTC0");
    EXPECT_EQ(Date::GetTimeZone(), 0);
    EXPECT_FALSE(Date::TimeZoneSupportDST());
    UseZone("CET-1");
    EXPECT_EQ(Date::GetTimeZone(), 3600);
}

// Clocks change at 02:00 local time on the second Sunday of March and the first Sunday of
// November. In March that is 07:00 UTC, so 06:59:59 shows as 01:59:59 and the next second as
// 03:00:00. The 2026 and 2027 rows use the earliest second Sunday, the 8th, and the latest first
// Sunday, the 7th. UTC times from 05:00 to 05:59 on the November day are left out, because their
// local clock repeats and would not convert back to the same instant.
TEST_F(ZoneTest, ConvertsAcrossDaylightSavingBothWays) {
    UseZone("EST5EDT");
    struct Case {
        const char* name;
        Fields utc;
        Fields local;
    };
    const Case cases[] = {
        {"March before the change", {2024, 3, 10, 6, 30, 0}, {2024, 3, 10, 1, 30, 0}},
        {"last standard second", {2024, 3, 10, 6, 59, 59}, {2024, 3, 10, 1, 59, 59}},
        {"first daylight second", {2024, 3, 10, 7, 0, 0}, {2024, 3, 10, 3, 0, 0}},
        {"March after the change", {2024, 3, 10, 7, 30, 0}, {2024, 3, 10, 3, 30, 0}},
        {"day before the change", {2024, 3, 9, 12, 0, 0}, {2024, 3, 9, 7, 0, 0}},
        {"later in March", {2024, 3, 14, 12, 0, 0}, {2024, 3, 14, 8, 0, 0}},
        {"second Sunday on the 8th", {2026, 3, 8, 7, 0, 0}, {2026, 3, 8, 3, 0, 0}},
        {"early March", {2026, 3, 7, 12, 0, 0}, {2026, 3, 7, 7, 0, 0}},
        {"summer", {2024, 7, 1, 12, 0, 0}, {2024, 7, 1, 8, 0, 0}},
        {"November before the change", {2024, 11, 3, 4, 30, 0}, {2024, 11, 3, 0, 30, 0}},
        {"first standard second", {2024, 11, 3, 6, 0, 0}, {2024, 11, 3, 1, 0, 0}},
        {"repeated hour, standard", {2024, 11, 3, 6, 30, 0}, {2024, 11, 3, 1, 30, 0}},
        {"November after the change", {2024, 11, 3, 7, 30, 0}, {2024, 11, 3, 2, 30, 0}},
        {"day before November change", {2024, 11, 2, 12, 0, 0}, {2024, 11, 2, 8, 0, 0}},
        {"first Sunday on the 7th", {2027, 11, 7, 4, 59, 59}, {2027, 11, 7, 0, 59, 59}},
        {"first Sunday on the 7th, after", {2027, 11, 7, 6, 0, 0}, {2027, 11, 7, 1, 0, 0}},
        {"winter", {2024, 12, 1, 12, 0, 0}, {2024, 12, 1, 7, 0, 0}},
        {"across the year", {2024, 1, 1, 3, 0, 0}, {2023, 12, 31, 22, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DateTime date = Utc(c.utc);
        date.SetToLocal();
        EXPECT_EQ(Describe(date), Describe(Local(c.local)));
        // ToLocal returns the converted value, while SetToLocal above changes the object; both
        // must agree.
        EXPECT_EQ(Describe(Utc(c.utc).ToLocal()), Describe(Local(c.local)));

        // Continues from the local value produced above, making this a full round trip.
        date.SetToUTC();
        EXPECT_EQ(Describe(date), Describe(Utc(c.utc)));
        EXPECT_EQ(Local(c.local).ToEpoch(), Utc(c.utc).ToEpoch());
        EXPECT_EQ(Describe(Local(c.local).ToUTC()), Describe(Utc(c.utc)));
    }
}

TEST_F(ZoneTest, AmbiguousAndSkippedLocalHours) {
    UseZone("EST5EDT");
    // 01:30 daylight time on the day November repeats the hour shows the same clock as
    // 01:30 standard time; read back it names the later, standard instant.
    DateTime first = Utc({2024, 11, 3, 5, 30, 0}).ToLocal();
    EXPECT_EQ(Describe(first), "2024-11-03 01:30:00 local");
    // The trip therefore moves the instant by an hour, from 05:30 to 06:30 UTC, as the local
    // fields hold nothing that tells the two passes apart.
    EXPECT_EQ(Describe(first.ToUTC()), "2024-11-03 06:30:00 UTC");
    // 02:30 on the March day does not exist on the clock; it reads as daylight time.
    EXPECT_EQ(Describe(Local({2024, 3, 10, 2, 30, 0}).ToUTC()), "2024-03-10 06:30:00 UTC");
}

TEST_F(ZoneTest, ConversionsLeaveValuesOfTheirKindAlone) {
    UseZone("EST5EDT");
    DateTime local = Local({2024, 7, 1, 8, 0, 0});
    local.SetToLocal();
    EXPECT_EQ(Describe(local), "2024-07-01 08:00:00 local");
    DateTime utc = Utc({2024, 7, 1, 8, 0, 0});
    utc.SetToUTC();
    EXPECT_EQ(Describe(utc), "2024-07-01 08:00:00 UTC");
    // Formatting shows the fields as held; the HTTP date is always the UTC instant.
    EXPECT_EQ(local.ToString(), "2024/07/01 08:00:00");
    // The held 08:00 is daylight time, four hours behind UTC, so the header shows 12:00.
    EXPECT_EQ(local.ToHttpDate(), "Mon, 01 Jul 2024 12:00:00 GMT");
    // The unconverted count looks only at the fields, so equal clocks give equal numbers despite
    // different marks.
    EXPECT_EQ(local.ToEpochNoConvert(), utc.ToEpochNoConvert());
}

// EST5 names no daylight abbreviation, so its rows stay five hours behind even in July and at
// times when EST5EDT would change. The third row gives 02:30 on the March day, an hour that
// EST5EDT skips.
TEST_F(ZoneTest, ZonesWithoutDaylightSavingShiftOnlyByTheirOffset) {
    struct Case {
        const char* zone;
        Fields utc;
        Fields local;
    };
    const Case cases[] = {
        {"EST5", {2024, 7, 1, 12, 0, 0}, {2024, 7, 1, 7, 0, 0}},
        {"EST5", {2024, 11, 3, 5, 30, 0}, {2024, 11, 3, 0, 30, 0}},
        {"EST5", {2024, 3, 10, 7, 30, 0}, {2024, 3, 10, 2, 30, 0}},
        {"UTC0", {2024, 7, 1, 12, 0, 0}, {2024, 7, 1, 12, 0, 0}},
        {"JST-9", {2024, 12, 31, 20, 0, 0}, {2025, 1, 1, 5, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + Describe(Utc(c.utc)));
        // Selected for each row before any conversion, since the rows use different zones; the
        // fixture restores the original once, after the loop.
        UseZone(c.zone);
        EXPECT_EQ(Describe(Utc(c.utc).ToLocal()), Describe(Local(c.local)));
        EXPECT_EQ(Describe(Local(c.local).ToUTC()), Describe(Utc(c.utc)));
    }
}

// Both dates are well away from any clock change, so only the offsets matter: 12:00 UTC becomes
// 14:00 with daylight time and 13:00 without.
TEST_F(ZoneTest, ZonesEastOfUtcUseTheSameRule) {
    UseZone("CET-1CEST");
    EXPECT_EQ(Describe(Utc({2024, 7, 1, 12, 0, 0}).ToLocal()), "2024-07-01 14:00:00 local");
    EXPECT_EQ(Describe(Utc({2024, 1, 15, 12, 0, 0}).ToLocal()), "2024-01-15 13:00:00 local");
}

TEST_F(ZoneTest, TellsTheCurrentTime) {
    UseZone("JST-9");
    // Taken before and again after the four readings, so each must fall between the two whatever
    // the clock shows and however slowly the test runs.
    int64_t before = time(nullptr);
    DateTime utc = DateTime::NowUTC();
    DateTime local = DateTime::Now();
    // Starts with the local mark, while setLocal below starts as UTC, so each call has to change
    // the mark as well as the fields.
    DateTime setUtc(5, 5, 5, 5, 5, 5, /*isLocal=*/true);
    setUtc.SetToNowUTC();
    DateTime setLocal;
    setLocal.SetToNow();
    int64_t after = time(nullptr);

    EXPECT_FALSE(utc.IsLocal());
    EXPECT_FALSE(setUtc.IsLocal());
    EXPECT_TRUE(local.IsLocal());
    EXPECT_TRUE(setLocal.IsLocal());
    for (const DateTime& now : {utc, local, setUtc, setLocal}) {
        EXPECT_GE(now.ToEpoch(), before);
        EXPECT_LE(now.ToEpoch(), after);
    }
    // The same fields read as UTC and as local differ by exactly the zone offset, nine hours here
    // with no daylight time to vary it.
    EXPECT_EQ(local.ToEpochNoConvert() - local.ToEpoch(), 9 * 3600);
}

}  // namespace
