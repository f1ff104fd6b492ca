// Column values and row scanning: what one fetched column becomes, and how a
// row of such values fills text and integer destinations.
//
// Everything here is a pure function over values already copied out of
// SQLite; nothing calls SQLite. The result set fetches each column by its
// storage class and hands it to the matching *Value function below, with the
// DeclKind of its column's declared type; scanRow then fills the caller's
// destinations. Failures are returned as their exact texts, never thrown.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace sql {

// ---- Kinds of column value -------------------------------------------------

// A point in time to the nanosecond with its UTC offset in seconds.
// Holds 0 <= nanos < 1'000'000'000; seconds count the instant itself, so two
// Times with different offsets may name the same instant.
struct Time {
    int64_t seconds;  // since 1970-01-01T00:00:00 UTC
    int32_t nanos;
    int32_t offset;  // seconds east of UTC; written back when formatted
    friend bool operator==(const Time&, const Time&) = default;
};

// A TEXT value: its bytes as stored, not necessarily valid UTF-8.
struct Text {
    std::string bytes;
    friend bool operator==(const Text&, const Text&) = default;
};

// A BLOB value: a copy of its bytes (empty for a blob of length zero).
struct Bytes {
    std::string bytes;
    friend bool operator==(const Bytes&, const Bytes&) = default;
};

// One column of one fetched row; std::monostate is NULL, bool a truth value.
using Value = std::variant<std::monostate, int64_t, double, Text, Bytes, bool, Time>;

// The zero point in time, 0001-01-01T00:00:00Z: what a date text that matches no form gives.
inline constexpr Time zeroTime{-62135596800, 0, 0};

// ---- Column value from a fetched column ------------------------------------

// What a column's declared type changes in reading its values.
enum class DeclKind { Other, Boolean, Time };

// Boolean for "boolean", Time for "date", "datetime" or "timestamp", Other for
// anything else; the type is lower-cased and compared whole ("DATETIME(3)" is Other).
DeclKind declKind(std::string_view declaredType);

// An INTEGER: a truth value (v > 0) in a Boolean column, a point in time in a
// Time column (timeFromInteger), the integer itself otherwise.
Value integerValue(int64_t v, DeclKind k);

// A REAL: always the real itself, whatever the declared type.
Value realValue(double v);

// A TEXT: a point in time read by parseTime in a Time column, the text otherwise.
Value textValue(std::string_view bytes, DeclKind k);

// A BLOB: a copy of its bytes, whatever the declared type.
Value blobValue(std::string_view bytes);

// NULL.
Value nullValue();

// ---- Points in time ----------------------------------------------------------

// An integer of a Time column at offset zero: milliseconds since the epoch when
// |v| > 10^12, seconds otherwise (10^12 itself counts seconds). Exact for every v.
Time timeFromInteger(int64_t v);

// The first of the accepted date and time forms that the text matches, after one
// trailing "Z" is dropped: date, then optionally a run of spaces or "T", the clock
// (hour, minute, optional seconds with a fraction, then an optional offset).
// zeroTime when no form matches or the date or clock does not exist.
Time parseTime(std::string_view text);

// RFC 3339 at the time's own offset, e.g. 2023-05-16T12:36:15.5+02:00; the
// fraction appears only when nanos is non-zero, "Z" stands for offset zero.
std::string formatRFC3339(const Time& t);

// ---- Text forms --------------------------------------------------------------

// The shortest decimal form that reads back as the same double, with an exponent
// when the decimal exponent is below -4 or at least 6: 1e+06, 1.5e-05,
// 0.30000000000000004, 100, 0.0001, -0, +Inf, -Inf, NaN.
std::string formatReal(double v);

// ---- Conversions into destinations ---------------------------------------------

// The text a text destination receives: "" on success with `out` set, or the
// failure text ("converting NULL to string is unsupported") with `out` untouched.
std::string convertToText(const Value& v, std::string& out);

// The integer an integer destination receives: "" on success with `out` set, or the
// failure text with `out` untouched. A real, text or bytes converts only when its text
// form is an optional sign and decimal digits within the 64-bit range; NULL, truth
// values and points in time never convert.
std::string convertToInt(const Value& v, int64_t& out);

// A scan destination: a text field or a 64-bit integer field; never null.
using Dest = std::variant<std::string*, int64_t*>;

// Reads one row into the destinations, left to right. Returns "" on success, or
//   "sql: expected C destination arguments in Scan, not D" when the counts differ
//     (nothing is converted then), or
//   "sql: Scan error on column index I, name \"N\": <conversion failure>" for the
//     first column that does not convert; the destinations before it keep what they
//     received and the rest are untouched.
// columnNames[i] names column i (a missing name is written as "").
std::string scanRow(std::span<const Value> row, std::span<const std::string> columnNames, std::span<const Dest> dests);

}  // namespace sql
