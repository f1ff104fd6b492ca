// The two default middlewares every chain starts with.
#pragma once

#include "weft/context.h"
#include "weft/ip.h"

namespace weft {

// Writes one record per request to standard output once the rest of the
// chain has returned. Colours are decided here, once.
Handler requestLog(TrustedRanges trusted);

// Runs the rest of the chain under a guard: an exception that escapes is
// reported on standard error and answered 500 with no body.
Handler recovery();

}  // namespace weft
