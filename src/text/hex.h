// Hexadecimal digits, as the readers and writers of our texts use them.
#pragma once

#include <cstdint>
#include <string>

namespace text {

// The value of a hexadecimal digit of either case, or -1 for any other byte.
constexpr int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hexadecimal digits by value, in lower and in upper case.
inline constexpr char kLowerHex[] = "0123456789abcdef";
inline constexpr char kUpperHex[] = "0123456789ABCDEF";

// Appends the lowest `digits` hexadecimal digits of `v`, leading zeros
// included, from `table` (kLowerHex or kUpperHex).
void appendHexDigits(std::string& out, uint64_t v, int digits, const char* table = kLowerHex);

// Appends `v` in lower-case hexadecimal digits without leading zeros ("0" for 0).
void appendHex(std::string& out, uint64_t v);

}  // namespace text
