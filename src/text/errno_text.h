// The text of a system error number as our messages write it.
#pragma once

#include <string>

namespace text {

// The system's description of the number with its first letter lower-cased
// (unless the second letter is a capital: "stale NFS file handle"), or
// "errno N" for a number the system has no description of.
std::string errnoText(int number);

}  // namespace text
