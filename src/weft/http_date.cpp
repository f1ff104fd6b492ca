/*
 * Hands out a view into a thread-local buffer, which a later call on the same thread rewrites once
 * the clock's second has changed.
 */
#include "weft/http_date.h"

#include <ctime>

namespace weft {

std::string_view httpDate() {
    thread_local std::time_t last = 0;
    thread_local char text[40];
    thread_local size_t length = 0;
    std::time_t now = std::time(nullptr);
    if (now != last || length == 0) {
        std::tm utc{};
        gmtime_r(&now, &utc);
        length = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
        last = now;
    }
    return {text, length};
}

}  // namespace weft
