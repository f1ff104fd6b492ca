// The JSON writer's view of UTF-8 validity, answered by the shared decoder of
// text/utf8.h so that the writer and the binder repair the same bytes.
#pragma once

#include <cstddef>
#include <string_view>

#include "text/utf8.h"

namespace weft::json::utf8 {

// The length of the valid multi-byte sequence that begins at s[pos], or 0 when
// none begins there (an ASCII byte, an invalid byte, or a sequence the text
// ends inside).
inline size_t validAt(std::string_view s, size_t pos) {
    const text::Decoded d = text::decodeUtf8(s.substr(pos));
    return d.valid && d.length > 1 ? d.length : 0;
}

}  // namespace weft::json::utf8
