/*
 * Pins down a span held as a signed 64-bit count of seconds: how it splits into parts, how it is
 * built and changed, what arithmetic past the range gives, and how its text is written and read.
 * The text tests belong together, since whatever ToString writes, slim or full, TryParse must read
 * back to the same total, up to both ends of the range. The last test turns to Stream and checks
 * how its time-out setters that take a span pass it on to those that take seconds.
 */
#include "framework/core/TimeSpan.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "framework/core/Stream.hpp"

namespace {

using Velmor::Framework::Date::TimeSpan;

// kMin has no positive counterpart in int64_t, so code that negates a span to handle its sign
// meets its hardest case here.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(TimeSpanTest, PartsTruncateTowardZero) {
    struct Case {
        const char* name;
        int64_t total;
        int days, hours, minutes, seconds;
    };
    // Every nonzero part carries the sign of the whole: -3700 is -(3600 + 60 + 40), hence -1 hour,
    // -1 minute and -40 seconds. Flooring would give -2 hours instead.
    const Case cases[] = {
        {"zero", 0, 0, 0, 0, 0},
        {"one of each", 90061, 1, 1, 1, 1},
        {"last second of a day", 86399, 0, 23, 59, 59},
        {"negative", -3700, 0, -1, -1, -40},
        {"negative with days", -90061, -1, -1, -1, -1},
    };
    for (const Case& c : cases) {
        const TimeSpan span(c.total);
        EXPECT_EQ(span.Days(), c.days) << c.name;
        EXPECT_EQ(span.Hours(), c.hours) << c.name;
        EXPECT_EQ(span.Minutes(), c.minutes) << c.name;
        EXPECT_EQ(span.Seconds(), c.seconds) << c.name;
    }
}

TEST(TimeSpanTest, ConstructionTotalsAndFactories) {
    EXPECT_EQ(TimeSpan().TotalSeconds(), 0);
    EXPECT_EQ(TimeSpan(1, 2, 3).TotalSeconds(), 3723);
    // With four arguments the first is days, with three it is hours: 93784 = 86400 + 7200 + 180 +
    // 4.
    EXPECT_EQ(TimeSpan(1, 2, 3, 4).TotalSeconds(), 93784);
    // The parts need not share a sign; they are simply summed, here -60 + 30.
    EXPECT_EQ(TimeSpan(0, -1, 30).TotalSeconds(), -30);
    // The parts must be widened before they are multiplied: this many days and hours make
    // 2147483647 * (86400 + 3600) seconds, far beyond an int.
    EXPECT_EQ(TimeSpan(std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), 0, 0).TotalSeconds(),
              int64_t{std::numeric_limits<int>::max()} * 90000);
    // Totals are cut toward zero: -3599 seconds are 59 whole minutes below zero, and 7199 seconds
    // are one short of two hours.
    EXPECT_EQ(TimeSpan(-3599).TotalMinutes(), -59);
    EXPECT_EQ(TimeSpan(7199).TotalHours(), 1);
    EXPECT_EQ(TimeSpan::FromSeconds(5).TotalSeconds(), 5);
    EXPECT_EQ(TimeSpan::FromMinutes(2).TotalSeconds(), 120);
    EXPECT_EQ(TimeSpan::FromHours(2).TotalSeconds(), 7200);
    EXPECT_EQ(TimeSpan::FromDays(1).TotalSeconds(), 86400);

    TimeSpan span;
    span.Set(1, 0, 0);
    EXPECT_EQ(span.TotalSeconds(), 3600);
    // Set replaces the whole span, so the 3600 from the call before plays no part: one day and one
    // second make 86401.
    span.Set(1, 0, 0, 1);
    EXPECT_EQ(span.TotalSeconds(), 86401);
}

TEST(TimeSpanTest, SinglePartSettersKeepTheOthers) {
    TimeSpan span(1, 2, 3, 4);
    // The span is carried from step to step, so each expected value also holds the parts set
    // before it.
    span.SetDays(3);
    EXPECT_EQ(span.TotalSeconds(), TimeSpan(3, 2, 3, 4).TotalSeconds());
    span.SetHours(0);
    EXPECT_EQ(span.TotalSeconds(), TimeSpan(3, 0, 3, 4).TotalSeconds());
    span.SetMinutes(59);
    EXPECT_EQ(span.TotalSeconds(), TimeSpan(3, 0, 59, 4).TotalSeconds());
    span.SetSeconds(0);
    EXPECT_EQ(span.TotalSeconds(), TimeSpan(3, 0, 59, 0).TotalSeconds());

    TimeSpan unlimited;
    // A part may exceed its usual limit: 90 minutes are neither refused nor cut to 59 but carry
    // over into an hour and a half.
    unlimited.SetMinutes(90);
    EXPECT_EQ(unlimited.TotalSeconds(), 5400);
}

TEST(TimeSpanTest, AddAndSetTotals) {
    TimeSpan span(10);
    span.AddSeconds(-20);
    EXPECT_EQ(span.TotalSeconds(), -10);
    span.AddMinutes(1);
    // The additions build on the -10 left above, while each SetTotal call further down discards
    // what was there.
    span.AddHours(1);
    span.AddDays(1);
    EXPECT_EQ(span.TotalSeconds(), -10 + 60 + 3600 + 86400);
    span.SetTotalMinutes(3);
    EXPECT_EQ(span.TotalSeconds(), 180);
    span.SetTotalHours(-1);
    EXPECT_EQ(span.TotalSeconds(), -3600);
    span.SetTotalDays(2);
    EXPECT_EQ(span.TotalSeconds(), 172800);
    span.SetTotalSeconds(kMin);
    EXPECT_EQ(span.TotalSeconds(), kMin);
}

TEST(TimeSpanTest, ArithmeticBeyondTheRangeWraps) {
    TimeSpan span(kMax);
    // Signed overflow is undefined in C++, so the wrap expected here cannot rest on a plain
    // int64_t addition.
    span.AddSeconds(1);
    EXPECT_EQ(span.TotalSeconds(), kMin);
    span.AddDays(kMax);                                     // must not be undefined; the value itself is of no use
    // The product has no bits left in the low 64 because 86400 is even, which makes it a multiple
    // of 2^64.
    EXPECT_EQ(TimeSpan::FromDays(kMin).TotalSeconds(), 0);  // 2^63 x 86400 wraps to 0
    // kMax / 3600 + 1 is the smallest count of hours whose seconds exceed kMax. The expected value
    // forms the same product in uint64_t, where wrapping is defined, and casts it back.
    EXPECT_EQ(TimeSpan::FromHours(kMax / 3600 + 1).TotalSeconds(),
              static_cast<int64_t>(static_cast<uint64_t>(kMax / 3600 + 1) * 3600));
}

TEST(TimeSpanTest, ToStringTable) {
    struct Case {
        const char* name;
        int64_t total;
        bool slim;
        std::string expected;
    };
    // Slim leaves out hours when days and hours are both zero, but keeps minutes, and does not pad
    // its first part: 65 is 1:05 and 3723 is 1:02:03, while full pads hours to two digits and
    // keeps them at zero. From ten hours on, the two forms agree. The kMin row ends in :08, one
    // second more than kMax, so its magnitude does not fit in int64_t.
    const Case cases[] = {
        {"slim zero", 0, true, "0:00"},
        {"slim minutes", 65, true, "1:05"},
        {"slim under an hour", 3599, true, "59:59"},
        {"slim one hour", 3600, true, "1:00:00"},
        {"slim hours", 3723, true, "1:02:03"},
        {"slim last under ten hours", 35999, true, "9:59:59"},
        {"slim ten hours is full", 36000, true, "10:00:00"},
        {"slim days", 90061, true, "1.01:01:01"},
        {"slim negative", -3723, true, "-1:02:03"},
        {"full zero", 0, false, "00:00:00"},
        {"full seconds", 59, false, "00:00:59"},
        {"full one day", 86400, false, "1.00:00:00"},
        {"full days", 90061, false, "1.01:01:01"},
        {"full negative days", -90061, false, "-1.01:01:01"},
        {"most negative", kMin, false, "-106751991167300.15:30:08"},
        {"most positive", kMax, false, "106751991167300.15:30:07"},
    };
    for (const Case& c : cases) EXPECT_EQ(TimeSpan(c.total).ToString(c.slim), c.expected) << c.name;
}

TEST(TimeSpanTest, TryParseTable) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        int64_t total;
    };
    // Pieces are counted from the right, even behind days: 1.5:00 is one day and five minutes,
    // 86400 + 300, not five hours. A leading minus applies to the whole text, while one inside a
    // piece applies to that piece, so 1:-5 is 60 - 5 = 55. The range is checked with the sign in
    // mind: a magnitude ending in :08 is accepted only when negative.
    const Case cases[] = {
        {"minutes and seconds", "1:05", true, 65},
        {"hours", "1:02:03", true, 3723},
        {"days with three pieces", "1.02:03:04", true, 93784},
        {"days with two pieces", "1.5:00", true, 86700},
        {"negative", "-1:02:03", true, -3723},
        {"sign inside a piece", "1:-5", true, 55},
        {"blank before a piece", " 7:08", true, 428},
        {"digits end a piece", "12abc:00", true, 720},
        {"unpadded large parts", "100:100", true, 6100},
        {"most negative", "-106751991167300.15:30:08", true, kMin},
        {"most positive", "106751991167300.15:30:07", true, kMax},
        {"empty", "", false, 0},
        {"only a sign", "-", false, 0},
        {"one piece", "42", false, 0},
        {"four pieces", "1:2:3:4", false, 0},
        {"empty piece", "1::2", false, 0},
        {"trailing colon", "1:2:", false, 0},
        {"letters", "a:b", false, 0},
        {"empty days", ".1:00", false, 0},
        {"piece out of range", "0:99999999999999999999", false, 0},
        {"sum beyond the range", "106751991167300.15:30:08", false, 0},
        {"sum below the range", "-106751991167300.15:30:09", false, 0},
        {"many colons", std::string(100000, ':'), false, 0},
    };
    for (const Case& c : cases) {
        // No row expects -777, so finding it again proves that a failed parse wrote nothing.
        TimeSpan result(-777);
        EXPECT_EQ(TimeSpan::TryParse(c.text, result), c.ok) << c.name;
        EXPECT_EQ(result.TotalSeconds(), c.ok ? c.total : -777) << c.name;
    }
}

TEST(TimeSpanTest, MemberTryParseWritesOnlyOnSuccess) {
    TimeSpan span(5);
    EXPECT_FALSE(span.TryParse("nonsense"));
    EXPECT_EQ(span.TotalSeconds(), 5);
    // A successful parse replaces the 5 seconds held so far; adding to them would give 125.
    EXPECT_TRUE(span.TryParse("2:00"));
    EXPECT_EQ(span.TotalSeconds(), 120);
}

TEST(TimeSpanTest, ToStringReadsBack) {
    // The totals lie where the text changes shape, such as 59 and 60, 3599 and 3600, or 35999 and
    // 36000, with negative spans and both ends of the range.
    const int64_t totals[] = {0,     1,     59, 60,  3599,   3600,   35999, 36000, 86399,
                              86400, 93784, -1, -65, -36000, -90061, kMin,  kMax};
    for (int64_t total : totals) {
        for (bool slim : {false, true}) {
            TimeSpan back;
            const std::string text = TimeSpan(total).ToString(slim);
            // Stops the test on failure, because back would still hold its default of 0, which
            // could pass for a correct result when the total is 0.
            ASSERT_TRUE(TimeSpan::TryParse(text, back)) << text;
            EXPECT_EQ(back.TotalSeconds(), total) << text;
        }
    }
}

// Records what the seconds form of the time-outs receives.
class TimeoutProbe : public Velmor::Framework::Streams::Stream {
public:
    using Stream::SetRecvTimeout;
    using Stream::SetSendTimeout;
    // Overriding one overload hides the others of that name in the base class, so the using
    // declarations above are what lets a TimeSpan be passed to the probe.
    void SetSendTimeout(uint64_t seconds) override { send = seconds; }
    void SetRecvTimeout(uint64_t seconds) override { recv = seconds; }
    // 99 is none of the values expected below, so a call that never arrives shows up.
    uint64_t send = 99;
    uint64_t recv = 99;
};

TEST(TimeSpanTest, StreamTimeoutsClampNegativeSpansToZero) {
    TimeoutProbe probe;
    // Converted straight to uint64_t, -5 would become 2^64 - 5 seconds, so the clamp has to come
    // before the conversion.
    probe.SetSendTimeout(TimeSpan(-5));
    probe.SetRecvTimeout(TimeSpan(kMin));
    EXPECT_EQ(probe.send, 0u);
    EXPECT_EQ(probe.recv, 0u);
    probe.SetSendTimeout(TimeSpan(0, 1, 30));
    EXPECT_EQ(probe.send, 90u);
}

}  // namespace
