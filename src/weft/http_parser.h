// The HTTP/1.1 request-head reader and the answers the server gives by itself
// to a request it cannot read. Pure functions over bytes: no I/O, no state
// kept between calls.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "weft/request.h"

namespace weft {

// Why a request head could not be read, and so which fixed answer it gets.
enum class Canned {
    None,                // nothing to answer
    HeaderTooLarge,      // 431: the head did not end within kMaxHeadBytes
    UnsupportedTE,       // 501: a Transfer-Encoding other than one "chunked"
    MissingHost,         // 400 "missing required Host header"
    MalformedHost,       // 400 "malformed Host header"
    InvalidHeaderName,   // 400 "invalid header name": a field name holding a blank or tab
    InvalidHeaderValue,  // 400 "invalid header value": a control byte other than tab
    UnsupportedVersion,  // 505 "unsupported protocol version"
    BadRequest,          // 400 with no detail: any other malformed head
};

// What one call of the reader found.
struct HeadResult {
    enum Status { Complete, Incomplete, Failed } status;
    size_t consumed;  // Complete: bytes of the head, its final empty line included; otherwise 0
    Canned canned;    // Failed: the answer to give; otherwise None
};

// The request line, the header fields and the empty line after them must lie
// within this many bytes from the start of a request.
constexpr size_t kMaxHeadBytes = 1048576 + 4096;

// Reads one request head from the start of `buf` into `out` (every field but
// `peer` is overwritten). Complete: `out` holds the request. Incomplete: more
// bytes are needed; never returned once `buf` holds kMaxHeadBytes bytes.
// Failed: `canned` names the answer, and `out` holds nothing to rely on.
// `searched`: how many bytes at the start of `buf` an earlier call found no
// end of the head in (the same request, fewer bytes); the search for the end
// goes on from there, so a head that arrives in pieces is searched once.
HeadResult parseRequestHead(std::string_view buf, Request& out, size_t searched = 0);

// The full bytes of a canned answer (status line, Content-Type, Connection:
// close, empty line, body); "" for Canned::None.
std::string cannedAnswer(Canned c);

}  // namespace weft
