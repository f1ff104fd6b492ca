// The shortest text form of a real, as text fields receive it.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "sql/value.h"

namespace {

TEST(SqlFormatReal, Table) {
    const struct {
        double v;
        const char* want;
    } cases[] = {
        {0.0, "0"},
        {-0.0, "-0"},  // "0" would read back as a different double
        {1.0, "1"},
        {100.0, "100"},
        {12.5, "12.5"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {0.0001, "0.0001"},
        {0.000123, "0.000123"},
        {0.00001, "1e-05"},
        {0.000015, "1.5e-05"},
        {0.00001234, "1.234e-05"},
        {100000.0, "100000"},
        {123456.0, "123456"},
        {123456.7, "123456.7"},
        {999999.0, "999999"},
        {-999999.0, "-999999"},
        {999999.9999999999, "999999.9999999999"},
        {1000000.0, "1e+06"},
        {-1000000.0, "-1e+06"},
        {1234567.0, "1.234567e+06"},
        {1e21, "1e+21"},
        {1e100, "1e+100"},
        {1e-100, "1e-100"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::infinity(), "+Inf"},
        {-std::numeric_limits<double>::infinity(), "-Inf"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(sql::formatReal(c.v), c.want);
    }
}

// The decimal exponent of the first significant digit, from the digits alone.
int decimalExponent(const std::string& s) {
    const size_t e = s.find('e');
    if (e != std::string::npos) return std::stoi(s.substr(e + 1));
    const size_t start = s.find_first_not_of("-0.");
    const size_t point = s.find('.');
    if (point == std::string::npos || start < point) {
        return static_cast<int>((point == std::string::npos ? s.size() : point) - start) - 1;
    }
    return -static_cast<int>(start - point);
}

// Every finite value reads back bit for bit, and carries an exponent exactly
// when its decimal exponent is below -4 or at least 6. Random bit patterns cover
// the whole range; random magnitudes around the notation limits cover the plain
// form, which bit patterns seldom reach.
TEST(SqlFormatReal, RoundTripsAndChoosesNotation) {
    const auto check = [](double v) {
        const std::string s = sql::formatReal(v);
        double back = 0;
        const auto res = std::from_chars(s.data(), s.data() + s.size(), back);
        ASSERT_EQ(res.ptr, s.data() + s.size()) << s;
        ASSERT_EQ(std::memcmp(&back, &v, sizeof v), 0) << s;
        const bool exponentForm = s.find('e') != std::string::npos;
        const int e = decimalExponent(s);
        ASSERT_EQ(exponentForm, e < -4 || e >= 6) << s;
        if (!exponentForm && s.find('.') != std::string::npos) {
            ASSERT_NE(s.back(), '0') << s;
        }
    };
    std::mt19937_64 rng(20230516);
    for (int n = 0; n < 100000; ++n) {
        const uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (std::isfinite(v) && v != 0) check(v);
    }
    std::uniform_real_distribution<double> exponent(-6.0, 8.0);
    for (int n = 0; n < 100000; ++n) {
        const double v = std::pow(10.0, exponent(rng));
        check(n % 2 ? v : -v);
        if (std::round(v) != 0) check(std::round(v));  // whole numbers, where trailing zeros must stay
    }
}

}  // namespace
