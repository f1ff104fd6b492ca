/*
 * Numbers without a usable description become "errno N"; the others get the strerror_r text with
 * its first letter adjusted.
 */
#include "text/errno_text.h"

#include <cstring>

namespace text {

std::string errnoText(int number) {
    // Numbers glibc knows by name but that have no real description.
    if (number <= 0 || number == 41 || number == 58 || number >= 133) return "errno " + std::to_string(number);
    if (number == 116) return "stale NFS file handle";
    char buf[256];
    // The GNU strerror_r returns the text, which need not be in buf, so only s is read.
    const char* s = strerror_r(number, buf, sizeof buf);
    std::string out = s ? s : "";
    if (out.empty() || out.rfind("Unknown error", 0) == 0) return "errno " + std::to_string(number);
    if (out.size() >= 2 && out[1] >= 'A' && out[1] <= 'Z') return out;
    if (out[0] >= 'A' && out[0] <= 'Z') out[0] = static_cast<char>(out[0] - 'A' + 'a');
    return out;
}

}  // namespace text
