// Points in time: the date texts of date columns, the integers of date
// columns, and the RFC 3339 form written to text fields.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "sql/value.h"

namespace {

// The text is a std::string so that a case can carry a NUL byte, as the last one does by giving
// its length of 11. From a plain literal it would end at the date and be accepted.
struct ParseCase {
    const char* name;
    std::string text;
    const char* want;  // formatted result; "zero" stands for the zero time
};

// An accepted text is checked through its formatted result, so these cases depend on formatRFC3339
// too. The result is normalized: the fraction loses trailing zeros, a missing clock becomes
// midnight, and a zero offset of either sign is written "Z".
TEST(SqlTimeParse, FormsAndRejections) {
    const ParseCase cases[] = {
        // The nine forms, with and without the dropped trailing "Z".
        {"space clock fraction offset", "2023-05-16 12:36:15.25-05:30", "2023-05-16T12:36:15.25-05:30"},
        {"T clock fraction offset", "2023-05-16T12:36:15.500+02:00", "2023-05-16T12:36:15.5+02:00"},
        {"space clock fraction", "2023-05-16 12:36:15.5", "2023-05-16T12:36:15.5Z"},
        {"T clock fraction Z", "2023-05-16T12:36:15.5Z", "2023-05-16T12:36:15.5Z"},
        {"space clock", "2023-05-16 12:36:15", "2023-05-16T12:36:15Z"},
        {"T clock", "2023-05-16T12:36:15", "2023-05-16T12:36:15Z"},
        {"space hour minute", "2023-05-16 12:36", "2023-05-16T12:36:00Z"},
        {"T hour minute", "2023-05-16T12:36", "2023-05-16T12:36:00Z"},
        {"date", "2023-05-16", "2023-05-16T00:00:00Z"},
        {"date Z", "2023-05-16Z", "2023-05-16T00:00:00Z"},
        {"offset without fraction", "2023-05-16T12:36:15+02:00", "2023-05-16T12:36:15+02:00"},
        {"offset then Z", "2023-05-16T12:36:15+02:00Z", "2023-05-16T12:36:15+02:00"},
        {"minus zero offset is UTC", "2023-05-16T12:36:15-00:00", "2023-05-16T12:36:15Z"},
        {"plus zero offset is UTC", "2023-05-16 12:36:15+00:00", "2023-05-16T12:36:15Z"},
        {"comma fraction", "2023-05-16T12:36:15,125", "2023-05-16T12:36:15.125Z"},
        {"nanosecond", "2023-05-16T12:36:15.000000001", "2023-05-16T12:36:15.000000001Z"},
        {"tenth digit dropped not rounded", "2023-05-16T12:36:15.9999999999", "2023-05-16T12:36:15.999999999Z"},
        {"all zero fraction", "2023-05-16T12:36:15.000", "2023-05-16T12:36:15Z"},
        {"one-digit hour", "2023-05-16T1:02:03", "2023-05-16T01:02:03Z"},
        {"one-digit hour no seconds", "2023-05-16 7:05", "2023-05-16T07:05:00Z"},
        {"run of spaces", "2023-05-16   12:36:15", "2023-05-16T12:36:15Z"},
        {"last moments", "2023-05-16T23:59:59.999999999", "2023-05-16T23:59:59.999999999Z"},
        {"leap day in leap year", "2024-02-29", "2024-02-29T00:00:00Z"},
        {"leap day in 400th year", "2000-02-29", "2000-02-29T00:00:00Z"},
        {"year zero", "0000-01-01", "0000-01-01T00:00:00Z"},
        {"last representable year", "9999-12-31T23:59:59", "9999-12-31T23:59:59Z"},

        // Texts that match no form.
        {"empty", "", "zero"},
        {"only Z", "Z", "zero"},
        {"two Z", "2023-05-16ZZ", "zero"},
        {"not leap year", "2023-02-29", "zero"},
        {"century not leap", "1900-02-29", "zero"},
        {"day past month end", "2023-04-31", "zero"},
        {"day zero", "2023-05-00", "zero"},
        {"month zero", "2023-00-10", "zero"},
        {"month thirteen", "2023-13-01", "zero"},
        {"other date order", "16/05/2023", "zero"},
        {"one-digit month", "2023-5-16", "zero"},
        {"five-digit year", "02023-05-16", "zero"},
        {"lower-case t", "2023-05-16t12:36:15", "zero"},
        {"space before offset", "2023-05-16 12:36:15 +02:00", "zero"},
        {"offset without seconds", "2023-05-16T12:36+02:00", "zero"},
        {"offset without colon", "2023-05-16T12:36:15+0200", "zero"},
        {"offset hour one digit", "2023-05-16T12:36:15+2:00", "zero"},
        {"Z before offset", "2023-05-16T12:36:15Z+02:00", "zero"},
        {"fraction without digits", "2023-05-16T12:36:15.", "zero"},
        {"fraction after minutes", "2023-05-16T12:36.5", "zero"},
        {"hour 24", "2023-05-16T24:00:00", "zero"},
        {"three-digit hour", "2023-05-16T123:00:00", "zero"},
        {"minute 60", "2023-05-16T23:60:00", "zero"},
        {"second 60", "2023-05-16T23:59:60", "zero"},
        {"one-digit minute", "2023-05-16T12:5:00", "zero"},
        {"leading space", " 2023-05-16", "zero"},
        {"trailing space", "2023-05-16 ", "zero"},
        {"hour only", "2023-05-16T12", "zero"},
        {"nul inside", std::string("2023-05-16\0", 11), "zero"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const sql::Time t = sql::parseTime(c.text);
        // Wrapping the pointer in a std::string compares the characters. Comparing two const char
        // pointers would compare addresses.
        if (std::string(c.want) == "zero") {
            // parseTime returns no error, so a rejected text shows only as the zero time.
            // Comparing the Time itself covers seconds, nanoseconds and offset together.
            EXPECT_EQ(t, sql::zeroTime);
        } else {
            EXPECT_EQ(sql::formatRFC3339(t), c.want);
        }
    }
}

// The three fields are seconds since the start of 1970 in UTC, nanoseconds within the second, and
// the offset in seconds east of UTC. The round brackets around each Time keep the macro from
// splitting its arguments at the commas in the braces.
TEST(SqlTimeParse, InstantAndOffset) {
    EXPECT_EQ(sql::parseTime("1970-01-01"), (sql::Time{0, 0, 0}));
    EXPECT_EQ(sql::parseTime("2023-05-16 12:36:15"), (sql::Time{1684240575, 0, 0}));
    EXPECT_EQ(sql::parseTime("2023-05-16T12:36:15.5"), (sql::Time{1684240575, 500000000, 0}));
    // Local time at the offset: the instant moves, the offset is kept.
    EXPECT_EQ(sql::parseTime("2023-05-16T14:36:15+02:00"), (sql::Time{1684240575, 0, 7200}));
    // 07:06:15 at five and a half hours behind UTC is 12:36:15 UTC, the same instant as above. The
    // offset is -(5 * 3600 + 30 * 60) = -19800.
    EXPECT_EQ(sql::parseTime("2023-05-16T07:06:15-05:30"), (sql::Time{1684240575, 0, -19800}));
    // An offset that moves the instant across midnight and into the previous year.
    EXPECT_EQ(sql::parseTime("2023-01-01T00:30:00+01:00").seconds, sql::parseTime("2022-12-31T23:30:00").seconds);
    // Formatting adds the offset back, so an instant that lies in 2022 in UTC is still written
    // with its local date in 2023.
    EXPECT_EQ(sql::formatRFC3339(sql::parseTime("2023-01-01T00:30:00+01:00")), "2023-01-01T00:30:00+01:00");
}

// The offset is added to the seconds before the date is worked out: 86340 + 60 = 86400, which is
// midnight of the next day. Years have at least four digits, grow when they need more, and carry a
// minus sign before year zero.
TEST(SqlTimeFormat, Layout) {
    const struct {
        sql::Time t;
        const char* want;
    } cases[] = {
        {sql::zeroTime, "0001-01-01T00:00:00Z"},
        {{0, 0, 0}, "1970-01-01T00:00:00Z"},
        {{-1, 0, 0}, "1969-12-31T23:59:59Z"},
        {{0, 1, 0}, "1970-01-01T00:00:00.000000001Z"},
        {{0, 100000000, 0}, "1970-01-01T00:00:00.1Z"},
        {{0, 0, 19800}, "1970-01-01T05:30:00+05:30"},
        {{0, 0, -3600}, "1969-12-31T23:00:00-01:00"},
        {{86340, 0, 60}, "1970-01-02T00:00:00+00:01"},  // the offset carries into the next day
        {{-62167219200, 0, 0}, "0000-01-01T00:00:00Z"},
        {{-62167219201, 0, 0}, "-0001-12-31T23:59:59Z"},
        {{253402300800, 0, 0}, "10000-01-01T00:00:00Z"},
        {{std::numeric_limits<int64_t>::max(), 0, 0}, "292277026596-12-04T15:30:07Z"},
        {{std::numeric_limits<int64_t>::min(), 0, 0}, "-292277022657-01-27T08:29:52Z"},
        // The extremes with an offset: the wall time is past the 64-bit range of
        // seconds, and must still come out right.
        {{std::numeric_limits<int64_t>::max(), 0, 3600}, "292277026596-12-04T16:30:07+01:00"},
        {{std::numeric_limits<int64_t>::min(), 0, -3600}, "-292277022657-01-27T07:29:52-01:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(sql::formatRFC3339(c.t), c.want);
    }
}

// Every calendar day of the four-digit years survives formatting and parsing,
// which checks the day count against its inverse and the month lengths against
// the date validation, leap days included.
TEST(SqlTimeFormat, RoundTripsEveryDay) {
    // Dividing seconds by 86400 gives a day number counted from 1970. Integer division truncates
    // towards zero, which would be wrong for most negative times, but midnight in UTC divides
    // exactly: -62167219200 / 86400 = -719528.
    const int64_t first = sql::parseTime("0000-01-01").seconds / 86400;
    const int64_t last = sql::parseTime("9999-12-31").seconds / 86400;
    // The range is checked first because a wrong bound could make the loop below skip days or run
    // no times, and the test would still pass. 3652425 is 25 cycles of 400 years with 146097 days
    // each.
    ASSERT_EQ(last - first + 1, 3652425);  // 10,000 Gregorian years
    for (int64_t day = first; day <= last; ++day) {
        // The last second of the day is used, 23:59:59, so that rounding the wrong way shows up as
        // a different date. Day -1 gives -86400 + 86399 = -1, which must still fall on 1969-12-31.
        const sql::Time t{day * 86400 + 86399, 0, 0};
        const std::string text = sql::formatRFC3339(t);
        if (sql::parseTime(text) != t) {
            // FAIL returns from the test, so a broken conversion reports its first bad day instead
            // of up to millions of them.
            FAIL() << "day " << day << " formatted as " << text;
        }
    }
}

// Magnitudes up to and including 1000000000000 count seconds and larger ones count milliseconds,
// on both sides of zero. One step past the threshold therefore jumps from the year 33658 back to
// 2001. Negative milliseconds round down to the earlier second: -1000000000001 ends in 19.999, not
// in 20 with a negative fraction.
TEST(SqlTimeFromInteger, SecondsOrMilliseconds) {
    const struct {
        int64_t v;
        const char* want;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {1684240575, "2023-05-16T12:36:15Z"},
        {1000000000000, "33658-09-27T01:46:40Z"},  // the threshold itself counts seconds
        {1000000000001, "2001-09-09T01:46:40.001Z"},
        {-1000000000000, "-29719-04-05T22:13:20Z"},
        {-1000000000001, "1938-04-24T22:13:19.999Z"},
        // Beyond about 9.2e12 milliseconds a nanosecond count would overflow; the
        // instant is still exact.
        {std::numeric_limits<int64_t>::max(), "292278994-08-17T07:12:55.807Z"},
        {std::numeric_limits<int64_t>::min(), "-292275055-05-16T16:47:04.192Z"},
    };
    for (const auto& c : cases) {
        // The trace shows the input integer, which tells a threshold mistake from a formatting one
        // more readily than the expected text would.
        SCOPED_TRACE(c.v);
        const sql::Time t = sql::timeFromInteger(c.v);
        // An integer carries no zone, so the result must be in UTC whichever unit was chosen.
        EXPECT_EQ(t.offset, 0);
        EXPECT_EQ(sql::formatRFC3339(t), c.want);
    }
}

}  // namespace
