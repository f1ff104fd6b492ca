#include "text/space.h"

#include "text/utf8.h"

namespace text {
namespace {

bool isSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The length of the white space character that ends `s`, or 0. A UTF-8
// sequence is at most four bytes long, so only the last four are tried.
size_t trailingSpace(std::string_view s) {
    for (size_t n = 1; n <= 4 && n <= s.size(); ++n) {
        std::string_view tail = s.substr(s.size() - n);
        Decoded d = decodeUtf8(tail);
        if (d.valid && d.length == n) return isSpace(d.code) ? n : 0;
    }
    return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
    while (!s.empty()) {
        Decoded d = decodeUtf8(s);
        if (!d.valid || !isSpace(d.code)) break;
        s.remove_prefix(d.length);
    }
    while (size_t n = trailingSpace(s)) s.remove_suffix(n);
    return s;
}

}  // namespace text
