/*
 * Turns arbitrary bytes into a quoted, one-line form in one pass from left to right. ASCII bytes
 * are settled on the spot; from 0x80 up, the UTF-8 decoder finds either a character or a single
 * bad byte, and the character's value picks the escape. Each turn moves past at least one byte, so
 * the loop ends.
 */
#include "text/quote.h"

#include "text/hex.h"
#include "text/utf8.h"

namespace text {
namespace {

// A backslash, the letter, and `digits` lower-case hexadecimal digits of v.
void appendEscape(std::string& out, char letter, char32_t v, int digits) {
    out += '\\';
    out += letter;
    appendHexDigits(out, v, digits);
}

// The one-letter escape of a control character, or 0 when it has none.
char controlLetter(unsigned char c) {
    switch (c) {
        case '\a': return 'a';
        case '\b': return 'b';
        case '\f': return 'f';
        case '\n': return 'n';
        case '\r': return 'r';
        case '\t': return 't';
        case '\v': return 'v';
        default: return 0;
    }
}

}  // namespace

std::string quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            if (b == '"' || b == '\\') {
                out += '\\';
                out += static_cast<char>(b);
            } else if (b >= 0x20 && b < 0x7F) {
                out += static_cast<char>(b);
            } else if (char letter = controlLetter(b)) {
                out += '\\';
                out += letter;
            } else {
                // The byte 0x1B becomes \x1b; two digits are enough below 0x80.
                appendEscape(out, 'x', b, 2);
            }
            ++i;
            continue;
        }
        const Decoded d = decodeUtf8(s.substr(i));
        if (!d.valid) {
            // An invalid result has length 1, so one byte is escaped and decoding resumes at the
            // next.
            appendEscape(out, 'x', b, 2);
        } else if (isPrintable(d.code)) {
            out.append(s.substr(i, d.length));
        } else if (d.code > 0xFFFF) {
            appendEscape(out, 'U', d.code, 8);
        } else {
            appendEscape(out, 'u', d.code, 4);
        }
        i += d.length;
    }
    out += '"';
    return out;
}

}  // namespace text
