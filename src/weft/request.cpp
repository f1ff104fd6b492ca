/*
 * Field lookup and reset for a request object that is used again for later requests.
 */
#include "weft/request.h"

namespace weft {
bool sameFieldName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        // Folds only ASCII letters ('A' 65 becomes 'a' 97), independent of the locale; other bytes
        // must match exactly.
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

const std::string* Request::header(std::string_view name) const {
    // The returned pointer refers into `headers` and is invalid once that vector is cleared or
    // changed.
    for (const HeaderField& f : headers)
        if (sameFieldName(f.name, name)) return &f.value;
    return nullptr;
}

void Request::clear() {
    // A member added to Request needs a reset here, or its value carries over into the next
    // request.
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
