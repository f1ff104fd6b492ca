// Column values and row scanning: what a stored value becomes under its
// column's declared type, what text and integer fields receive from it, and
// the failure texts of a row that cannot be read.
#include "sql/value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// A value as SQLite hands it over: its storage class and payload.
struct Stored {
    // The class says which payload counts: i for Integer, r for Real, s for Text and Blob. The
    // other payloads keep their zero or empty defaults, and Null uses none of them.
    enum Class { Integer, Real, Text, Blob, Null } cls;
    int64_t i = 0;
    double r = 0;
    std::string s;
};
// These makers fill Stored by position, in the order class, i, r, s, so integer(42) is {Integer,
// 42, 0, ""}. Reordering the fields of Stored would break them or silently put a number in the
// wrong payload.
Stored integer(int64_t v) { return {Stored::Integer, v, 0, {}}; }
Stored real(double v) { return {Stored::Real, 0, v, {}}; }
// The parameter is a std::string and not a C string, so a value with a NUL inside, such as the
// "raw bytes" case below, keeps the bytes after it.
Stored text(std::string v) { return {Stored::Text, 0, 0, std::move(v)}; }
Stored blob(std::string v) { return {Stored::Blob, 0, 0, std::move(v)}; }
Stored null() { return {Stored::Null, 0, 0, {}}; }

// What the result set makes of a stored value in a column of the given declared type.
sql::Value fetch(const Stored& v, std::string_view declared) {
    // The declared type is reduced to a kind first, and just the integer and text branches receive
    // it. A real or a blob therefore cannot change with the column: real(5.0) in a "date" column
    // stays the number 5.
    const sql::DeclKind k = sql::declKind(declared);
    switch (v.cls) {
        case Stored::Integer: return sql::integerValue(v.i, k);
        case Stored::Real: return sql::realValue(v.r);
        case Stored::Text: return sql::textValue(v.s, k);
        case Stored::Blob: return sql::blobValue(v.s);
        // Null leaves the switch for the return below it. With no default label, a compiler can
        // warn when a storage class is added to the enum but not handled here.
        case Stored::Null: break;
    }
    return sql::nullValue();
}

// The match ignores case but needs the whole declared type. "DateTime" is a time, while
// "DATETIME(3)", "BOOL" and " date" fall to Other because of an extra or missing character, so
// their values keep their stored form.
TEST(SqlDeclKind, WholeLowerCasedWords) {
    const struct {
        const char* type;
        sql::DeclKind want;
    } cases[] = {
        {"boolean", sql::DeclKind::Boolean},
        {"BOOLEAN", sql::DeclKind::Boolean},
        {"Boolean", sql::DeclKind::Boolean},
        {"date", sql::DeclKind::Time},
        {"DATE", sql::DeclKind::Time},
        {"datetime", sql::DeclKind::Time},
        {"DateTime", sql::DeclKind::Time},
        {"TIMESTAMP", sql::DeclKind::Time},
        {"DATET\xC4\xB0ME", sql::DeclKind::Time},  // capital I with dot above lower-cases to "i"
        {"", sql::DeclKind::Other},
        {"INTEGER", sql::DeclKind::Other},
        {"TEXT", sql::DeclKind::Other},
        {"BOOL", sql::DeclKind::Other},
        {"DATETIME(3)", sql::DeclKind::Other},
        {"DATE_TIME", sql::DeclKind::Other},
        {" date", sql::DeclKind::Other},
        {"date ", sql::DeclKind::Other},
        {"timestamp with time zone", sql::DeclKind::Other},
        {"\xC4\xB0", sql::DeclKind::Other},
    };
    // The trace puts the declared type into the failure message, since all cases share one
    // assertion line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(sql::declKind(c.type), c.want);
    }
}

// The kind of value matters beyond its text form: it decides what converts
// to an integer and how failures name it.
TEST(SqlColumnValue, KindByStorageClassAndDeclaredType) {
    // A boolean column turns integers above zero into true and the rest into false: 3 gives true,
    // while 0 and the smallest integer give false. It is not the usual C++ rule, under which a
    // negative number would be true.
    EXPECT_EQ(fetch(integer(3), "boolean"), sql::Value(true));
    EXPECT_EQ(fetch(integer(1), "boolean"), sql::Value(true));
    EXPECT_EQ(fetch(integer(0), "boolean"), sql::Value(false));
    EXPECT_EQ(fetch(integer(std::numeric_limits<int64_t>::min()), "boolean"), sql::Value(false));
    // An integer in a date column becomes a point in time, here five seconds after the start of
    // 1970 with no nanoseconds and no offset. "BOOL" on the next line is not a recognized word, so
    // the same 5 stays an integer.
    EXPECT_EQ(fetch(integer(5), "date"), sql::Value(sql::Time{5, 0, 0}));
    EXPECT_EQ(fetch(integer(5), "BOOL"), sql::Value(int64_t{5}));
    // REAL, BLOB and NULL ignore the declared type; "boolean" leaves TEXT alone.
    EXPECT_EQ(fetch(real(1.0), "boolean"), sql::Value(1.0));
    EXPECT_EQ(fetch(real(0.0), "datetime"), sql::Value(0.0));
    // The bytes would parse as a date, yet a blob stays bytes in a date column. Only a value
    // stored as text goes through the parser.
    EXPECT_EQ(fetch(blob("2023-05-16"), "date"), sql::Value(sql::Bytes{"2023-05-16"}));
    EXPECT_EQ(fetch(blob(""), ""), sql::Value(sql::Bytes{}));
    EXPECT_EQ(fetch(null(), "date"), sql::Value());
    EXPECT_EQ(fetch(text("1"), "boolean"), sql::Value(sql::Text{"1"}));
    // The expected value comes from parseTime itself, so this line checks only that text in a
    // timestamp column is routed there. What the parser makes of each form is checked in the time
    // tests.
    EXPECT_EQ(fetch(text("2023-05-16"), "timestamp"), sql::Value(sql::parseTime("2023-05-16")));
}

// What a text field and an integer field receive from one column, by stored
// value and declared type. std::nullopt means the read fails.
struct FieldCase {
    // The name appears in the failure trace only and plays no part in the conversion.
    const char* name;
    Stored stored;
    const char* declared;
    // An empty string and std::nullopt are different expectations: empty text reads successfully
    // as "", while NULL cannot be read into a string at all.
    std::optional<std::string> wantText;
    std::optional<int64_t> wantInt;
};

// Each stored value is fetched once and then scanned twice, into a string and into an integer.
// Numbers reach the integer field by way of their text form, which explains pairs that look odd:
// -999999.0 is written "-999999" and is accepted, but 1000000.0 is written "1e+06" and is refused.
TEST(SqlScanRow, WhatFieldsReceive) {
    constexpr int64_t maxInt = std::numeric_limits<int64_t>::max();
    constexpr int64_t minInt = std::numeric_limits<int64_t>::min();
    // Both constants are empty optionals that make the table readable. Two are needed because the
    // text and integer columns of the table have different optional types.
    const std::optional<int64_t> fails;
    const std::optional<std::string> failsText;
    const FieldCase cases[] = {
        {"integer, INTEGER", integer(42), "INTEGER", "42", 42},
        {"integer, TEXT", integer(42), "TEXT", "42", 42},
        {"integer, no type", integer(42), "", "42", 42},
        {"negative integer", integer(-7), "int", "-7", -7},
        {"largest integer", integer(maxInt), "", "9223372036854775807", maxInt},
        {"smallest integer", integer(minInt), "", "-9223372036854775808", minInt},
        {"integer, BOOL", integer(1), "BOOL", "1", 1},
        {"integer, DATETIME(3)", integer(1), "DATETIME(3)", "1", 1},
        {"true", integer(3), "BOOLEAN", "true", fails},
        {"false from zero", integer(0), "boolean", "false", fails},
        {"false from negative", integer(-3), "boolean", "false", fails},
        {"epoch", integer(0), "DATETIME", "1970-01-01T00:00:00Z", fails},
        {"second before epoch", integer(-1), "date", "1969-12-31T23:59:59Z", fails},
        {"milliseconds", integer(1000000000001), "timestamp", "2001-09-09T01:46:40.001Z", fails},
        {"whole real", real(5.0), "", "5", 5},
        {"whole real, boolean", real(5.0), "boolean", "5", 5},
        {"whole real, date", real(5.0), "date", "5", 5},
        {"negative whole real", real(-999999.0), "REAL", "-999999", -999999},
        {"negative zero", real(-0.0), "REAL", "-0", 0},
        {"fractional real", real(2.5), "REAL", "2.5", fails},
        {"million", real(1000000.0), "REAL", "1e+06", fails},
        {"inexact sum", real(0.1 + 0.2), "REAL", "0.30000000000000004", fails},
        {"infinity", real(std::numeric_limits<double>::infinity()), "REAL", "+Inf", fails},
        {"text with plus", text("+42"), "", "+42", 42},
        {"text with plus, boolean", text("+42"), "boolean", "+42", 42},
        {"leading zeros", text("007"), "TEXT", "007", 7},
        {"leading space", text(" 42"), "TEXT", " 42", fails},
        {"trailing space", text("42 "), "TEXT", "42 ", fails},
        {"two to the 63", text("9223372036854775808"), "TEXT", "9223372036854775808", fails},
        {"smallest as text", text("-9223372036854775808"), "TEXT", "-9223372036854775808", minInt},
        {"word, boolean", text("yes"), "boolean", "yes", fails},
        {"date text", text("2023-05-16 12:36:15"), "date", "2023-05-16T12:36:15Z", fails},
        {"date text, DATETIME(6)", text("2023-05-16 12:36:15"), "DATETIME(6)", "2023-05-16 12:36:15", fails},
        {"date text with offset", text("2023-05-16T12:36:15.500+02:00"), "datetime", "2023-05-16T12:36:15.5+02:00",
         fails},
        {"bare date", text("2023-05-16"), "timestamp", "2023-05-16T00:00:00Z", fails},
        {"no such day", text("2023-02-29"), "date", "0001-01-01T00:00:00Z", fails},
        {"other date order", text("16/05/2023"), "date", "0001-01-01T00:00:00Z", fails},
        {"number text, date", text("17"), "date", "0001-01-01T00:00:00Z", fails},
        {"blob digits", blob("17"), "", "17", 17},
        {"blob digits, date", blob("17"), "date", "17", 17},
        {"empty blob", blob(""), "", "", fails},
        {"empty text", text(""), "TEXT", "", fails},
        {"raw bytes", text("a\0\xff\xfe"s), "TEXT", "a\0\xff\xfe"s, fails},
        {"null", null(), "TEXT", failsText, fails},
        {"null, date", null(), "date", failsText, fails},
    };
    const std::vector<std::string> names{"c"};
    // scanRow puts this prefix before the reason for a failed conversion. The index counts from
    // zero and the name is the single entry of names.
    const std::string failPrefix = "sql: Scan error on column index 0, name \"c\": ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const sql::Value row[] = {fetch(c.stored, c.declared)};

        // No case expects this word, so it shows both that a successful scan wrote the field and
        // that a failed one left it alone.
        std::string s = "untouched";
        const sql::Dest toText[] = {&s};
        const std::string textErr = sql::scanRow(row, names, toText);
        if (c.wantText) {
            EXPECT_EQ(textErr, "");
            EXPECT_EQ(s, *c.wantText);
        } else {
            // NULL is the only value in the table that a string field refuses, so the whole
            // message can be compared here.
            EXPECT_EQ(textErr, failPrefix + "converting NULL to string is unsupported");
            EXPECT_EQ(s, "untouched");
        }

        // No case expects 12345, so a conversion that reports success without storing its result
        // is caught as well.
        int64_t n = 12345;
        const sql::Dest toInt[] = {&n};
        const std::string intErr = sql::scanRow(row, names, toInt);
        if (c.wantInt) {
            EXPECT_EQ(intErr, "");
            EXPECT_EQ(n, *c.wantInt);
        } else {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test. The reason after the prefix depends on the kind of value, and its exact
            // wording is covered by the FailureTexts test.
            EXPECT_EQ(intErr.rfind(failPrefix, 0), 0u) << intErr;
            EXPECT_EQ(n, 12345);
        }
    }
}

// Calling the conversion directly gives the bare reason, without the column prefix that scanRow
// adds. The reason names the kind of value (text, real, bytes, boolean, time) and quotes its text
// form with control characters escaped, so a newline appears as a backslash and an n.
TEST(SqlConvertToInt, FailureTexts) {
    const struct {
        sql::Value v;
        const char* want;
    } cases[] = {
        {sql::nullValue(), "converting NULL to int is unsupported"},
        {sql::Text{"2.5"}, "converting text \"2.5\" to int: invalid syntax"},
        {sql::Text{""}, "converting text \"\" to int: invalid syntax"},
        {sql::Text{"+"}, "converting text \"+\" to int: invalid syntax"},
        {sql::Text{"-"}, "converting text \"-\" to int: invalid syntax"},
        {sql::Text{"+-1"}, "converting text \"+-1\" to int: invalid syntax"},
        {sql::Text{"4_2"}, "converting text \"4_2\" to int: invalid syntax"},
        {sql::Text{"1e3"}, "converting text \"1e3\" to int: invalid syntax"},
        {sql::Text{"0x10"}, "converting text \"0x10\" to int: invalid syntax"},
        {sql::Text{"a\nb"}, "converting text \"a\\nb\" to int: invalid syntax"},
        {sql::Text{"9223372036854775808"}, "converting text \"9223372036854775808\" to int: value out of range"},
        {sql::Text{"-9223372036854775809"}, "converting text \"-9223372036854775809\" to int: value out of range"},
        {sql::Text{"123456789012345678901234567890"},
         "converting text \"123456789012345678901234567890\" to int: value out of range"},
        // Out of range wins over nothing but syntax: a bad character anywhere is a syntax error.
        {sql::Text{"99999999999999999999x"}, "converting text \"99999999999999999999x\" to int: invalid syntax"},
        {sql::realValue(2.5), "converting real \"2.5\" to int: invalid syntax"},
        {sql::realValue(1e6), "converting real \"1e+06\" to int: invalid syntax"},
        {sql::realValue(-std::numeric_limits<double>::infinity()), "converting real \"-Inf\" to int: invalid syntax"},
        {sql::Bytes{}, "converting bytes \"\" to int: invalid syntax"},
        {sql::Value(true), "converting boolean \"true\" to int: invalid syntax"},
        {sql::Value(false), "converting boolean \"false\" to int: invalid syntax"},
        {sql::zeroTime, "converting time \"0001-01-01T00:00:00Z\" to int: invalid syntax"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        // The output starts at a value that no conversion here would produce, to prove that a
        // failure leaves it unchanged.
        int64_t out = 99;
        EXPECT_EQ(sql::convertToInt(c.v, out), c.want);
        EXPECT_EQ(out, 99);
    }
}

// One optional sign followed by decimal digits is accepted. Leading zeros do not count towards the
// range, so the long last text still yields the smallest integer. The negative side reaches one
// further than the positive: 9223372036854775808 fits only with a minus sign.
TEST(SqlConvertToInt, AcceptedTexts) {
    const struct {
        const char* text;
        int64_t want;
    } cases[] = {
        {"0", 0},
        {"-0", 0},
        {"+0", 0},
        {"0009", 9},
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"+9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"-00000000000000000000009223372036854775808", std::numeric_limits<int64_t>::min()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        int64_t out = 99;
        EXPECT_EQ(sql::convertToInt(sql::Text{c.text}, out), "");
        EXPECT_EQ(out, c.want);
    }
}

// A users row and an activities row, as the handlers read them.
TEST(SqlScanRow, FillsLeftToRightAndStopsAtFirstFailure) {
    const std::vector<std::string> userCols{"name", "password", "uid", "role"};
    // A dash marks a field that has not been written, so the joined strings below show exactly how
    // far a scan got.
    std::string name = "-", password = "-", uid = "-", role = "-";
    // The destinations hold pointers to the strings, so this one array serves all three scans and
    // the strings must outlive it.
    const sql::Dest user[] = {&name, &password, &uid, &role};

    // The uid is an integer here but its field is a string, so it arrives as "7".
    const sql::Value full[] = {sql::Text{"ann"}, sql::Text{"pw"}, int64_t{7}, sql::Text{"admin"}};
    EXPECT_EQ(sql::scanRow(full, userCols, user), "");
    EXPECT_EQ(name + "|" + password + "|" + uid + "|" + role, "ann|pw|7|admin");

    // Without this reset, values left by the previous scan would pass for fields written by the
    // next one.
    name = password = uid = role = "-";
    // The NULL is at index 2, so name and password are already stored when the scan fails. The
    // role at index 3 could be read but is not reached.
    const sql::Value nullUid[] = {sql::Text{"ann"}, sql::Text{"pw"}, sql::nullValue(), sql::Text{"admin"}};
    EXPECT_EQ(sql::scanRow(nullUid, userCols, user),
              "sql: Scan error on column index 2, name \"uid\": converting NULL to string is unsupported");
    EXPECT_EQ(name + "|" + password + "|" + uid + "|" + role, "ann|pw|-|-");

    name = password = uid = role = "-";
    // With NULLs at indexes 1 and 3, just the first is reported, and the readable uid between them
    // stays unwritten.
    const sql::Value twoNulls[] = {sql::Text{"ann"}, sql::nullValue(), sql::Text{"7"}, sql::nullValue()};
    EXPECT_EQ(sql::scanRow(twoNulls, userCols, user),
              "sql: Scan error on column index 1, name \"password\": converting NULL to string is unsupported");
    EXPECT_EQ(name + "|" + password + "|" + uid + "|" + role, "ann|-|-|-");

    const std::vector<std::string> taskCols{"tid", "name", "points"};
    std::string tid = "-", taskName = "-";
    int64_t points = -1;
    const sql::Dest task[] = {&tid, &taskName, &points};
    const sql::Value halfPoint[] = {int64_t{1}, sql::Text{"walk"}, sql::Text{"2.5"}};
    EXPECT_EQ(sql::scanRow(halfPoint, taskCols, task),
              "sql: Scan error on column index 2, name \"points\": converting text \"2.5\" to int: invalid syntax");
    // A failed scan does not undo earlier columns: tid and name hold the new row's values while
    // points keeps its old one. A caller must check the returned text before using any field.
    EXPECT_EQ(tid + "|" + taskName, "1|walk");
    EXPECT_EQ(points, -1);

    // The fields are deliberately not reset, so this scan must replace "1" and "walk". The real
    // 30.0 has the text form "30" and so fits the integer field.
    const sql::Value good[] = {sql::Text{"t1"}, sql::Text{"run"}, sql::realValue(30.0)};
    EXPECT_EQ(sql::scanRow(good, taskCols, task), "");
    EXPECT_EQ(tid + "|" + taskName, "t1|run");
    EXPECT_EQ(points, 30);
}

// The count that matters is the number of values in the row. The second call passes three values
// with five names, and the message says 3, not 5.
TEST(SqlScanRow, ColumnCountCheckedBeforeAnyColumn) {
    std::string a = "-", b = "-", c = "-", d = "-";
    const sql::Dest four[] = {&a, &b, &c, &d};
    const std::vector<std::string> cols{"a", "b", "c", "d", "e"};

    // The NULL in the first column is never reached.
    const sql::Value five[] = {sql::nullValue(), sql::Text{"x"}, sql::Text{"x"}, sql::Text{"x"}, sql::Text{"x"}};
    EXPECT_EQ(sql::scanRow(five, cols, four), "sql: expected 5 destination arguments in Scan, not 4");
    const sql::Value three[] = {sql::Text{"x"}, sql::Text{"x"}, sql::Text{"x"}};
    EXPECT_EQ(sql::scanRow(three, cols, four), "sql: expected 3 destination arguments in Scan, not 4");
    // The three-value row held nothing but readable text, so untouched fields show that a wrong
    // count stores nothing, not even the columns that have a destination.
    EXPECT_EQ(a + b + c + d, "----");

    // Zero values for zero destinations is a matching count and therefore succeeds.
    EXPECT_EQ(sql::scanRow({}, {}, {}), "");
}

TEST(SqlScanRow, ColumnNameIsQuoted) {
    std::string s;
    const sql::Dest dest[] = {&s};
    // The column name shows up only in failure texts, so a NULL is used to force one.
    const sql::Value row[] = {sql::nullValue()};
    // The name holds a quote, a backslash, a tab and a newline. Each must come out as a backslash
    // escape, which keeps the message on one line and its closing quote unambiguous.
    const std::vector<std::string> odd{"we\"ird\\\tname\n"};
    EXPECT_EQ(sql::scanRow(row, odd, dest),
              "sql: Scan error on column index 0, name \"we\\\"ird\\\\\\tname\\n\": "
              "converting NULL to string is unsupported");
    // A caller that has no name for the column still gets a well-formed text.
    EXPECT_EQ(sql::scanRow(row, {}, dest),
              "sql: Scan error on column index 0, name \"\": converting NULL to string is unsupported");
}

}  // namespace
