// The texts of the failure recovery's report: the request dump, its masking
// and the report's whole bytes. Pure functions; the middleware takes the
// times, the stack listing and the mode, and writes the result.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "weft/request.h"

namespace weft {

// The request as the client might have sent it, without its body: the request
// line with the target as sent, a Host line (unless the host is empty or the
// target is in absolute form), a Transfer-Encoding line when there are
// codings, every other field but Trailer sorted by name (the values of one
// name in the order received), then an empty line.
std::string requestDump(const Request& request);

// The dump with the value of every Authorization, Proxy-Authorization and
// Cookie line replaced by "*", so that no credential reaches the log.
std::string maskDump(std::string_view dump);

// The report's bytes, ready for one write: a red-colour prefix, the stamp,
// "[Recovery] <time> panic recovered:", in debug mode the masked dump, the
// error's text, the listing and the colour reset, then a line feed. Both times
// are local times the caller took.
std::string recoveryReport(bool debugMode, const std::tm& stamp, const std::tm& messageTime,
                           std::string_view maskedDump, std::string_view errorText, std::string_view listing);

}  // namespace weft
