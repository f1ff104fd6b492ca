// Bytes in: a parsed request head, a canned answer or "need more"; then, for a
// chunked body, the decoder over what follows. Nothing may crash or hang.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "weft/chunked.h"
#include "weft/http_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    weft::Request request;
    weft::HeadResult head = weft::parseRequestHead(bytes, request);
    if (head.status == weft::HeadResult::Failed) {
        std::string answer = weft::cannedAnswer(head.canned);
        if (answer.rfind("HTTP/1.1 ", 0) != 0) __builtin_trap();
        return 0;
    }
    if (head.status != weft::HeadResult::Complete) return 0;
    if (head.consumed > size) __builtin_trap();
    if (request.framing == weft::BodyFraming::Chunked) {
        weft::ChunkedDecoder decoder;
        std::string body;
        std::string_view rest = bytes.substr(head.consumed);
        while (!rest.empty()) {
            auto step = decoder.feed(rest, body);
            if (step.consumed > rest.size()) __builtin_trap();
            if (step.failed || step.done || step.consumed == 0) break;
            rest.remove_prefix(step.consumed);
        }
    }
    return 0;
}
