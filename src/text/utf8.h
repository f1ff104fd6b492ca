// Strict UTF-8 decoding, one character at a time, for the texts our logs and
// messages quote or measure.
#pragma once

#include <cstddef>
#include <string_view>

namespace text {

// One decoded character, or one byte that is not part of a valid sequence.
struct Decoded {
    char32_t code = 0;   // the character; the byte itself when !valid
    size_t length = 1;   // bytes taken from the text: 1 to 4, always 1 when !valid
    bool valid = false;  // false for a stray or cut sequence, an overlong form, a surrogate or a value above U+10FFFF
};

// Decodes the character at the front of `s`, which must not be empty.
Decoded decodeUtf8(std::string_view s);

// The number of characters in `s`, each byte that is not part of a valid
// sequence counting as one: the width of the text in columns of a log line.
size_t characterCount(std::string_view s);

}  // namespace text
