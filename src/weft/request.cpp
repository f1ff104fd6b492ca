#include "weft/request.h"

namespace weft {
namespace {

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

}  // namespace

const std::string* Request::header(std::string_view name) const {
    for (const HeaderField& f : headers)
        if (equalsNoCase(f.name, name)) return &f.value;
    return nullptr;
}

}  // namespace weft
