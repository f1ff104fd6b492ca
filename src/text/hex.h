// Hexadecimal digits, as the readers and writers of our texts use them.
#pragma once

namespace text {

// The value of a hexadecimal digit of either case, or -1 for any other byte.
constexpr int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Lower-case hexadecimal digits by value.
inline constexpr char kLowerHex[] = "0123456789abcdef";

}  // namespace text
