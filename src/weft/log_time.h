// Local times as the request log and the failure report write them.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace weft {

// The local time now, worked out at most once per second per thread:
// converting to local time takes a process-wide lock in the C library.
// Kept out of line (its own source file): a request can move to another
// thread while its chain runs, and each call must use the cache of the
// thread it runs on at the time.
std::tm localNow();

// Appends "YYYY/MM/DD", `between`, then "HH:MM:SS" of `t`.
void appendLogTime(std::string& out, const std::tm& t, std::string_view between);

}  // namespace weft
