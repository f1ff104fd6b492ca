// The pure pieces of the request log: the client address of a request, the
// latency's text, the colours and the whole record. The middleware that
// measures and writes is in middleware.cpp.
#pragma once

#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>

#include "weft/ip.h"
#include "weft/request.h"

namespace weft {

// A latency as a record shows it: "0s", "875ns", "1.5µs" (µ is U+00B5),
// "2ms", "1.234567ms", "59.9s", "1m0s", "1h0m0s"; trailing zeros after the
// point dropped, and the point with them.
std::string latencyText(int64_t ns);

// A latency of more than 60 s cut to whole seconds; anything shorter exact.
int64_t cutLatency(int64_t ns);

// The client address of a request from `peer` ("host:port", "[v6]:port").
// Empty when the peer does not split or its host is no IP address. A peer
// outside the trusted ranges is its own client, in standard text form. From
// a trusted peer, X-Forwarded-For and then X-Real-IP (first occurrence, any
// letter case) are walked from the last item to the first: the first item
// outside the trusted ranges, or else the header's first item, is the client,
// as written; an item that is no address disqualifies its header.
std::string clientAddress(std::string_view peer, const Request& req, const TrustedRanges& trusted);

// The escape sequence that colours the status block of a record (each block
// ends with the reset sequence, ESC "[0m").
const char* statusColour(int status);
// The escape sequence that colours the method block; the reset sequence for
// a method with no colour of its own.
const char* methodColour(std::string_view method);

// One whole record, "[WEFT] " first, the line end and one "Error #NN: text\n"
// line per private error last. `stamp` is the local time at which the chain
// returned. Columns count characters, not bytes, and a longer value is
// written whole. With `colour` off, the record holds no escape character.
std::string formatRecord(const std::tm& stamp, int status, int64_t latencyNs, std::string_view client,
                         std::string_view method, std::string_view pathWithQuery,
                         std::span<const std::string> privateErrors, bool colour);

// Whether records are coloured: not when TERM is "dumb", otherwise exactly
// when standard output is a terminal.
bool decideColour();

}  // namespace weft
