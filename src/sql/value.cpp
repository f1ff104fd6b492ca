// Column values by storage class and declared type, their conversions into
// text and integer destinations, and the reading of a row into destinations.
#include "sql/value.h"

#include <charconv>
#include <system_error>

#include "text/ascii.h"
#include "text/quote.h"

namespace sql {
namespace {

// Lower-cases the declared type. ASCII letters fold as usual; the one other
// character whose lower case is ASCII and can spell one of our words is
// U+0130 (capital I with dot above), whose lower case is "i".
std::string lowerType(std::string_view type) {
    std::string out;
    out.reserve(type.size());
    for (size_t i = 0; i < type.size(); ++i) {
        const char c = type[i];
        if (text::isAsciiUpper(c)) {
            out += text::asciiLower(c);
        } else if (c == '\xC4' && i + 1 < type.size() && type[i + 1] == '\xB0') {
            out += 'i';
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

std::string decimal(int64_t v) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

// The text form of every non-NULL value.
std::string textForm(const Value& v) {
    switch (v.index()) {
        case 1: return decimal(std::get<int64_t>(v));
        case 2: return formatReal(std::get<double>(v));
        case 3: return std::get<Text>(v).bytes;
        case 4: return std::get<Bytes>(v).bytes;
        case 5: return std::get<bool>(v) ? "true" : "false";
        case 6: return formatRFC3339(std::get<Time>(v));
        default: return {};
    }
}

// The word that names the kind of a non-NULL value in conversion failures.
const char* typeName(const Value& v) {
    switch (v.index()) {
        case 1: return "integer";
        case 2: return "real";
        case 3: return "text";
        case 4: return "bytes";
        case 5: return "boolean";
        case 6: return "time";
        default: return "NULL";
    }
}

// Reads a base-10 integer: an optional sign, then one or more ASCII digits and
// nothing else, leading zeros allowed. Returns the reason on failure.
const char* parseInteger(std::string_view s, int64_t& out) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return "invalid syntax";
    for (char c : s) {
        if (c < '0' || c > '9') return "invalid syntax";
    }
    uint64_t magnitude = 0;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    constexpr uint64_t maxPositive = 9223372036854775807ULL;
    if (res.ec == std::errc::result_out_of_range || magnitude > maxPositive + (negative ? 1 : 0)) {
        return "value out of range";
    }
    // Negating in unsigned arithmetic reaches -2^63 without signed overflow.
    out = static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
    return nullptr;
}

}  // namespace

DeclKind declKind(std::string_view declaredType) {
    const std::string t = lowerType(declaredType);
    if (t == "boolean") return DeclKind::Boolean;
    if (t == "date" || t == "datetime" || t == "timestamp") return DeclKind::Time;
    return DeclKind::Other;
}

Value integerValue(int64_t v, DeclKind k) {
    switch (k) {
        case DeclKind::Boolean: return v > 0;
        case DeclKind::Time: return timeFromInteger(v);
        case DeclKind::Other: break;
    }
    return v;
}

Value realValue(double v) { return v; }

Value textValue(std::string_view bytes, DeclKind k) {
    if (k == DeclKind::Time) return parseTime(bytes);
    return Text{std::string(bytes)};
}

Value blobValue(std::string_view bytes) { return Bytes{std::string(bytes)}; }

Value nullValue() { return std::monostate{}; }

std::string convertToText(const Value& v, std::string& out) {
    if (std::holds_alternative<std::monostate>(v)) return "converting NULL to string is unsupported";
    out = textForm(v);
    return {};
}

std::string convertToInt(const Value& v, int64_t& out) {
    if (std::holds_alternative<std::monostate>(v)) return "converting NULL to int is unsupported";
    if (const auto* i = std::get_if<int64_t>(&v)) {
        out = *i;
        return {};
    }
    // A real, text or bytes converts through its text form. A truth value or a
    // point in time goes the same way and always fails: "true", "false" and RFC 3339
    // texts are never base-10 integers.
    const std::string form = textForm(v);
    int64_t parsed = 0;
    const char* reason = parseInteger(form, parsed);
    if (reason == nullptr) {
        out = parsed;
        return {};
    }
    return std::string("converting ") + typeName(v) + " " + text::quote(form) + " to int: " + reason;
}

std::string scanRow(std::span<const Value> row, std::span<const std::string> columnNames, std::span<const Dest> dests) {
    if (row.size() != dests.size()) {
        return "sql: expected " + std::to_string(row.size()) + " destination arguments in Scan, not " +
               std::to_string(dests.size());
    }
    for (size_t i = 0; i < row.size(); ++i) {
        std::string err;
        if (auto* const* s = std::get_if<std::string*>(&dests[i])) {
            err = convertToText(row[i], **s);
        } else {
            err = convertToInt(row[i], *std::get<int64_t*>(dests[i]));
        }
        if (!err.empty()) {
            const std::string_view name = i < columnNames.size() ? std::string_view(columnNames[i]) : "";
            return "sql: Scan error on column index " + std::to_string(i) + ", name " + text::quote(name) + ": " + err;
        }
    }
    return {};
}

}  // namespace sql
