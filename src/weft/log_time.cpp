#include "weft/log_time.h"

#include <algorithm>
#include <cstdio>

namespace weft {

std::tm localNow() {
    thread_local std::time_t last = -1;
    thread_local std::tm local{};
    std::time_t now = std::time(nullptr);
    if (now != last) {
        localtime_r(&now, &local);
        last = now;
    }
    return local;
}

void appendLogTime(std::string& out, const std::tm& t, std::string_view between) {
    char text[96];
    const int n =
        std::snprintf(text, sizeof text, "%04d/%02d/%02d%.*s%02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                      static_cast<int>(between.size()), between.data(), t.tm_hour, t.tm_min, t.tm_sec);
    if (n > 0) out.append(text, std::min(static_cast<size_t>(n), sizeof text - 1));
}

}  // namespace weft
