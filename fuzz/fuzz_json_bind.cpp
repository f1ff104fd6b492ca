// Body bytes in: a bound record or a failure. Fed whole and then in two
// pieces, the binder must reach the same outcome and the same texts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "weft/json_bind.h"

namespace {

struct Outcome {
    bool done = false;
    std::string name, password;
};

Outcome bind(std::string_view body, size_t split) {
    Outcome out;
    const weft::json::TextField fields[] = {{"name", &out.name}, {"password", &out.password}};
    weft::json::Binder binder(fields);
    auto step = weft::json::Binder::Step::NeedMore;
    std::string_view pieces[2] = {body.substr(0, split), body.substr(split)};
    for (std::string_view piece : pieces) {
        if (step != weft::json::Binder::Step::NeedMore || piece.empty()) continue;
        size_t consumed = 0;
        step = binder.feed(piece, consumed);
        if (consumed > piece.size()) __builtin_trap();
    }
    if (step == weft::json::Binder::Step::NeedMore) step = binder.finish();
    out.done = step == weft::json::Binder::Step::Done;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    Outcome whole = bind(body, size);
    Outcome split = bind(body, size / 2);
    if (whole.done != split.done || whole.name != split.name || whole.password != split.password) __builtin_trap();
    return 0;
}
