// The shortest text form of a real.
#include "sql/value.h"

#include <charconv>
#include <cmath>

namespace sql {

std::string formatReal(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";

    // Scientific notation without a precision gives the shortest digits that
    // read back as the same double, and an exponent of at least two digits,
    // e.g. "-1.5e-05"; that is already the exponent form we write.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    const size_t e = sci.find('e');
    const char* expText = sci.data() + e + 1;
    if (*expText == '+') ++expText;  // from_chars reads a "-" but not a "+"
    int exp = 0;
    std::from_chars(expText, res.ptr, exp);
    if (exp < -4 || exp >= 6) return std::string(sci);

    // Plain notation from the significant digits and the exponent.
    std::string out;
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c == '-') {
            out += '-';
        } else if (c != '.') {
            digits += c;
        }
    }
    if (exp < 0) {
        out += "0.";
        out.append(static_cast<size_t>(-exp - 1), '0');
        out += digits;
    } else {
        const auto whole = static_cast<size_t>(exp) + 1;
        if (digits.size() <= whole) {
            out += digits;
            out.append(whole - digits.size(), '0');
        } else {
            out.append(digits, 0, whole);
            out += '.';
            out.append(digits, whole);
        }
    }
    return out;
}

}  // namespace sql
