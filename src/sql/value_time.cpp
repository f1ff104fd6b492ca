// Points in time: reading the date texts of date columns, turning the integers
// of date columns into instants, and writing instants in RFC 3339.
//
// Calendar arithmetic is proleptic Gregorian on a day count from 1970-01-01,
// done in 64-bit integers so that every Time formats without overflow.
#include "sql/value.h"

#include <optional>

namespace sql {
namespace {

constexpr int64_t secondsPerDay = 86400;

// Quotient and remainder with the remainder in [0, d): instants before 1970
// must land on the day they fall in, not the day after.
struct DivMod {
    int64_t quot;
    int64_t rem;
};
DivMod floorDivMod(int64_t n, int64_t d) {
    int64_t q = n / d, r = n % d;
    if (r < 0) {
        r += d;
        --q;
    }
    return {q, r};
}

bool isLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int daysInMonth(int64_t y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Days from 1970-01-01 to the given date. Counts in 400-year eras (146097 days
// each) with years starting on 1 March, so that the leap day ends the year.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
    int64_t year;
    unsigned month;
    unsigned day;
};

// The inverse of daysFromCivil.
Civil civilFromDays(int64_t z) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

// A read position over the text of a date column.
struct Cursor {
    std::string_view s;
    size_t i = 0;

    bool done() const { return i == s.size(); }
    bool isDigit() const { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }
    bool eat(char c) {
        if (i == s.size() || s[i] != c) return false;
        ++i;
        return true;
    }
    // Exactly n ASCII digits.
    bool digits(int n, int& out) {
        out = 0;
        for (int k = 0; k < n; ++k) {
            if (!isDigit()) return false;
            out = out * 10 + (s[i++] - '0');
        }
        return true;
    }
};

// The accepted forms all share one shape, each later part optional only when
// everything after it is absent too:
//   date [ (spaces | "T") hour ":" minute [ ":" second [fraction] [offset] ] ]
// so one pass decides which form matches, and a text that fails it matches none.
std::optional<Time> parseForms(std::string_view text) {
    Cursor c{text};
    int year, month, day;
    if (!c.digits(4, year) || !c.eat('-') || !c.digits(2, month) || !c.eat('-') || !c.digits(2, day)) {
        return std::nullopt;
    }
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return std::nullopt;

    int hour = 0, minute = 0, second = 0, nanos = 0, offset = 0;
    if (!c.done()) {
        if (c.eat(' ')) {
            while (c.eat(' ')) {
            }
        } else if (!c.eat('T')) {
            return std::nullopt;
        }
        if (!c.digits(1, hour)) return std::nullopt;
        if (c.isDigit()) hour = hour * 10 + (c.s[c.i++] - '0');
        if (!c.eat(':') || !c.digits(2, minute)) return std::nullopt;
        if (c.eat(':')) {
            if (!c.digits(2, second)) return std::nullopt;
            if (c.eat('.') || c.eat(',')) {
                if (!c.isDigit()) return std::nullopt;
                // Nine digits reach the nanosecond; the rest are dropped, not rounded.
                int taken = 0;
                for (; c.isDigit(); ++c.i) {
                    if (taken < 9) {
                        nanos = nanos * 10 + (c.s[c.i] - '0');
                        ++taken;
                    }
                }
                for (; taken < 9; ++taken) nanos *= 10;
            }
            if (c.i < text.size() && (text[c.i] == '+' || text[c.i] == '-')) {
                const int sign = text[c.i++] == '-' ? -1 : 1;
                int oh, om;
                if (!c.digits(2, oh) || !c.eat(':') || !c.digits(2, om)) return std::nullopt;
                offset = sign * (oh * 3600 + om * 60);
            }
        }
        if (!c.done()) return std::nullopt;
        if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    }

    const int64_t local =
        daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * secondsPerDay + hour * 3600 +
        minute * 60 + second;
    return Time{local - offset, nanos, offset};
}

// Appends v in decimal, zero-padded to at least `width` digits; v >= 0.
void appendPadded(std::string& out, int64_t v, int width) {
    char buf[24];
    int n = 0;
    do {
        buf[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0);
    for (int k = n; k < width; ++k) out += '0';
    while (n > 0) out += buf[--n];
}

}  // namespace

Time timeFromInteger(int64_t v) {
    constexpr int64_t millisThreshold = 1'000'000'000'000;
    if (v > millisThreshold || v < -millisThreshold) {
        // Split before scaling: v * 1'000'000 would leave the 64-bit range for
        // |v| above about 9.2e12, and the instant is exact this way.
        const auto [secs, millis] = floorDivMod(v, 1000);
        return Time{secs, static_cast<int32_t>(millis * 1'000'000), 0};
    }
    return Time{v, 0, 0};
}

Time parseTime(std::string_view text) {
    if (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
    return parseForms(text).value_or(zeroTime);
}

std::string formatRFC3339(const Time& t) {
    // The local wall time is seconds + offset; day and second of day are taken
    // from each part apart so that no sum leaves the 64-bit range.
    auto [days, sod] = floorDivMod(t.seconds, secondsPerDay);
    const auto [offDays, offSod] = floorDivMod(t.offset, secondsPerDay);
    days += offDays;
    sod += offSod;
    if (sod >= secondsPerDay) {
        sod -= secondsPerDay;
        ++days;
    }
    const Civil date = civilFromDays(days);

    std::string out;
    out.reserve(35);
    if (date.year < 0) out += '-';
    appendPadded(out, date.year < 0 ? -date.year : date.year, 4);
    out += '-';
    appendPadded(out, date.month, 2);
    out += '-';
    appendPadded(out, date.day, 2);
    out += 'T';
    appendPadded(out, sod / 3600, 2);
    out += ':';
    appendPadded(out, sod / 60 % 60, 2);
    out += ':';
    appendPadded(out, sod % 60, 2);
    if (t.nanos != 0) {
        out += '.';
        appendPadded(out, t.nanos, 9);
        while (out.back() == '0') out.pop_back();
    }
    if (t.offset == 0) {
        out += 'Z';
    } else {
        const int64_t off = t.offset;
        const int64_t mag = off < 0 ? -off : off;
        out += off < 0 ? '-' : '+';
        appendPadded(out, mag / 3600, 2);
        out += ':';
        appendPadded(out, mag / 60 % 60, 2);
    }
    return out;
}

}  // namespace sql
