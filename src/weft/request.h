// The request as the HTTP server reads it off the wire. Shared by the parser,
// the engine, the request log and the failure recovery.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace weft {

// One header field line. `name` is in canonical form (first letter and every
// letter after a hyphen upper case, the rest lower case) unless it holds bytes
// that are not token bytes, in which case it is kept as received.
struct HeaderField {
    std::string name;
    std::string value;  // leading and trailing blanks/tabs removed
};

// How the body of a request is delimited.
enum class BodyFraming { None, Length, Chunked };

// A request head as the reader found it, with what the server needs to
// read its body and to decide whether the connection carries another request.
struct Request {
    std::string method;                         // as received, letter case kept
    std::string target;                         // the request target exactly as sent
    std::string path;                           // decoded path (percent-escapes resolved)
    std::string rawQuery;                       // after the first '?', as received
    bool hasQuery = false;                      // the target held a '?'
    int major = 1, minor = 1;                   // protocol version
    std::string host;                           // the Host field, or the authority of an absolute-form target
    std::vector<std::string> transferEncoding;  // codings, in order (HTTP/1.1 only)
    std::vector<HeaderField> headers;           // every field but Host and Transfer-Encoding, in received order
    std::string peer;                           // remote address: "1.2.3.4:5678" or "[::1]:5678"

    BodyFraming framing = BodyFraming::None;
    unsigned long long contentLength = 0;  // when framing == Length
    bool keepAlive = true;                 // the connection may carry another request after this one
    bool expectContinue = false;           // "Expect: 100-continue" on an HTTP/1.1 request with a body
    bool expectFailed = false;             // an "Expect" field without the 100-continue token: answered 417
    bool closeAfter = false;               // the connection must close after the answer (HTTP/2 preface, CL+TE)

    // The value of the first field with this name (compared without regard to
    // letter case), or nullptr.
    const std::string* header(std::string_view name) const;

    // Empties every field but `peer`; the strings and vectors keep their
    // capacity for the next request of a pooled context.
    void clear();
};

// Whether two header field names are the same, without regard to letter case.
bool sameFieldName(std::string_view a, std::string_view b);

}  // namespace weft
