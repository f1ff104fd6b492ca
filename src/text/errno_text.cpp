#include "text/errno_text.h"

#include <cstring>

#include "text/ascii.h"

namespace text {

std::string errnoText(int number) {
    // Numbers glibc knows by name but that have no real description.
    if (number <= 0 || number == 41 || number == 58 || number >= 133) return "errno " + std::to_string(number);
    if (number == 116) return "stale NFS file handle";
    char buf[256];
    const char* s = strerror_r(number, buf, sizeof buf);
    std::string out = s ? s : "";
    if (out.empty() || out.rfind("Unknown error", 0) == 0) return "errno " + std::to_string(number);
    if (out.size() >= 2 && isAsciiUpper(out[1])) return out;
    out[0] = asciiLower(out[0]);
    return out;
}

}  // namespace text
