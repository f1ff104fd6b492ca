// White space at the ends of a text.
#pragma once

#include <string_view>

namespace text {

// `s` without the white space at either end: the ASCII blanks (tab, line feed,
// vertical tab, form feed, carriage return, space) and the other characters of
// Unicode's White_Space property (U+0085, U+00A0, U+1680, U+2000 to U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000) when validly encoded.
std::string_view trimSpace(std::string_view s);

}  // namespace text
