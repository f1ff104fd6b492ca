/*
 * Looks header fields up by a linear scan and resets a request in place for reuse.
 */
#include "weft/request.h"

#include "text/ascii.h"

namespace weft {

bool sameFieldName(std::string_view a, std::string_view b) { return text::equalsIgnoringAsciiCase(a, b); }

// The pointer aims into `headers`, so it holds only until that vector changes.
const std::string* Request::header(std::string_view name) const {
    for (const HeaderField& f : headers)
        if (sameFieldName(f.name, name)) return &f.value;
    return nullptr;
}

// A field not reset here would carry over into the next request.
void Request::clear() {
    method.clear();
    target.clear();
    path.clear();
    rawQuery.clear();
    hasQuery = false;
    major = minor = 1;
    host.clear();
    transferEncoding.clear();
    headers.clear();
    framing = BodyFraming::None;
    contentLength = 0;
    keepAlive = true;
    expectContinue = expectFailed = closeAfter = false;
}

}  // namespace weft
