// UTF-8 checks shared by the JSON binder and the JSON writer: which byte
// sequences count as valid (RFC 3629: no overlong forms, no surrogates, nothing
// above U+10FFFF). Both sides replace each byte that does not begin a valid
// sequence by U+FFFD, one replacement per byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace weft::json::utf8 {

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length (2..4) of the sequence a lead byte opens, or 0 for a byte that can
// begin no valid multi-byte sequence (ASCII, continuation bytes, C0, C1, F5..FF).
inline size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Whether `byte` may stand at position `index` (1..3) of a sequence opened by
// `lead`. The second byte carries the extra limits that keep out overlong forms
// (E0, F0), surrogates (ED) and code points above U+10FFFF (F4).
inline bool continues(unsigned char lead, size_t index, unsigned char byte) {
    if (index == 1) {
        switch (lead) {
            case 0xE0:
                return byte >= 0xA0 && byte <= 0xBF;
            case 0xED:
                return byte >= 0x80 && byte <= 0x9F;
            case 0xF0:
                return byte >= 0x90 && byte <= 0xBF;
            case 0xF4:
                return byte >= 0x80 && byte <= 0x8F;
            default:
                break;
        }
    }
    return byte >= 0x80 && byte <= 0xBF;
}

// The length of the valid multi-byte sequence that begins at text[pos], or 0
// when none begins there (also when the text ends before the sequence does).
inline size_t validAt(std::string_view text, size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    const size_t length = sequenceLength(lead);
    if (length == 0 || text.size() - pos < length) return 0;
    for (size_t k = 1; k < length; ++k)
        if (!continues(lead, k, static_cast<unsigned char>(text[pos + k]))) return 0;
    return length;
}

// Appends the UTF-8 form of a code point (at most U+10FFFF, not a surrogate).
inline void appendCodePoint(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace weft::json::utf8
