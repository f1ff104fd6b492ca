/*
 * Writes numbers as hexadecimal text, at a fixed width or as short as the value allows.
 */
#include "text/hex.h"

#include <charconv>

namespace text {

void appendHexDigits(std::string& out, uint64_t v, int digits, const char* table) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += table[(v >> shift) & 0xF];
}

void appendHex(std::string& out, uint64_t v) {
    // Two digits per byte: 16 hold any 64-bit value.
    char digits[2 * sizeof v];
    const auto end = std::to_chars(digits, digits + sizeof digits, v, 16).ptr;
    out.append(digits, end);
}

}  // namespace text
