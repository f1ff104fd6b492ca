/*
 * Decodes and encodes UTF-8 a character at a time. Decoding runs a fresh Utf8Decoder over the
 * front of the text and reduces its steps to one character or one invalid byte; counting strides
 * through a text by the lengths this gives. Encoding stands apart and does not check its input.
 */
#include "text/utf8.h"

namespace text {

Decoded decodeUtf8(std::string_view s) {
    const auto lead = static_cast<unsigned char>(s[0]);
    Utf8Decoder decoder;
    for (char c : s) {
        switch (decoder.feed(static_cast<unsigned char>(c))) {
            case Utf8Decoder::Step::Character: return {decoder.code(), decoder.length(), true};
            case Utf8Decoder::Step::Pending: continue;
            case Utf8Decoder::Step::Invalid:
            // One byte is given up even when more were held: E2 82 41 yields E2, then 82, then "A"
            // on successive calls.
            case Utf8Decoder::Step::Broken: return {lead, 1, false};
        }
    }
    return {lead, 1, false};  // the text ends inside the sequence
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

void appendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        // U+00E9 becomes C3 A9: the top bits go in the lead byte, the low six in the next.
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace text
