#include "text/utf8.h"

namespace text {

Decoded decodeUtf8(std::string_view s) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(0);
    Decoded bad{b0, 1, false};
    if (b0 < 0x80) return {b0, 1, true};

    // The lead byte gives the length, the bits it carries, and the smallest
    // and largest value the sequence may encode; a value outside them is
    // overlong, or beyond U+10FFFF.
    struct Form {
        size_t length;
        unsigned char bits;
        char32_t min, max;
    } form;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        form = {2, 0x1F, 0x80, 0x7FF};
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        form = {3, 0x0F, 0x800, 0xFFFF};
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        form = {4, 0x07, 0x10000, 0x10FFFF};
    } else {
        return bad;  // a continuation byte, or a lead byte no valid sequence starts with
    }
    const size_t length = form.length;
    char32_t code = b0 & form.bits;
    if (s.size() < length) return bad;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return bad;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    if (code < form.min || code > form.max || (code >= 0xD800 && code <= 0xDFFF)) return bad;
    return {code, length, true};
}

size_t characterCount(std::string_view s) {
    size_t count = 0;
    for (size_t i = 0; i < s.size(); ++count) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
        } else {
            i += decodeUtf8(s.substr(i)).length;
        }
    }
    return count;
}

}  // namespace text
