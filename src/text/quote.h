// Texts in double quotes, as our log lines and error messages show them: the
// quoted form is always one line of printable characters, whatever the text
// holds, and says exactly which bytes it held.
#pragma once

#include <string>
#include <string_view>

namespace text {

// True for the characters of Unicode general categories L, M, N, P and S, and
// for U+0020. Generated from the Unicode tables (unicode_printable.cpp).
bool isPrintable(char32_t c);

// The text between double quotes. A double quote and a backslash get a
// backslash before them; a byte that is not part of a valid UTF-8 sequence is
// \xNN; a printable character stays as it is; bell, backspace, form feed, line
// feed, carriage return and the two tabs are \a \b \f \n \r \t \v; any other
// character below U+0020, and U+007F, is \xNN; any other character is \uNNNN,
// or \UNNNNNNNN above U+FFFF. Hexadecimal digits are lower case.
std::string quote(std::string_view s);

}  // namespace text
