// The Date header value of every answer.
#pragma once

#include <string_view>

namespace weft {

// The current time as an IMF-fixdate ("Mon, 21 Dec 2026 11:42:10 GMT"),
// formatted at most once per second per thread.
std::string_view httpDate();

}  // namespace weft
