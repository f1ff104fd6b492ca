// ASCII letters and digits as protocol texts use them: letter case is folded
// for A-Z only, and a byte from 0x80 up is never a letter, whatever the locale.
#pragma once

#include <string_view>

namespace text {

// Whether `c` is one of A-Z.
constexpr bool isAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }

// Whether `c` is one of a-z.
constexpr bool isAsciiLower(char c) { return c >= 'a' && c <= 'z'; }

// Whether `c` is one of 0-9.
constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Whether `c` is an ASCII letter or digit.
constexpr bool isAsciiAlnum(char c) { return isAsciiUpper(c) || isAsciiLower(c) || isAsciiDigit(c); }

// Whether `c` is an ASCII control character: below 0x20, or DEL (0x7F).
constexpr bool isAsciiControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// `c` in lower case when it is one of A-Z; any other byte as it is.
constexpr char asciiLower(char c) { return isAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// `c` in upper case when it is one of a-z; any other byte as it is.
constexpr char asciiUpper(char c) { return isAsciiLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether the two texts are the same once A-Z are folded to lower case.
constexpr bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

// Whether `s` begins with `prefix` once A-Z are folded to lower case.
constexpr bool startsWithIgnoringAsciiCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equalsIgnoringAsciiCase(s.substr(0, prefix.size()), prefix);
}

}  // namespace text
