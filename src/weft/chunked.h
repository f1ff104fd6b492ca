// The incremental decoder of a request body in chunked transfer coding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace weft {

// Feed it the body's bytes as they arrive, in as many pieces as they come; it
// appends the decoded content to `out`. Chunk extensions and trailer fields
// are read and dropped. Memory held between calls is bounded by one line
// (kMaxLine), whatever chunk size a client declares.
class ChunkedDecoder {
public:
    // The longest size line or trailer line accepted, line end excluded.
    static constexpr size_t kMaxLine = 4096;

    // What one call of feed() did.
    struct Step {
        size_t consumed;  // bytes of `in` taken; all of them unless done or failed
        bool done;        // the last chunk and the trailer have ended; bytes after them are not ours
        bool failed;      // the coding is malformed; the body cannot be read further
    };

    // Decodes as much of `in` as it can. Once done or failed, every later call
    // takes nothing and answers the same.
    Step feed(std::string_view in, std::string& out);

private:
    enum class State { SizeLine, Data, DataCR, DataLF, Trailer, Done, Failed };

    Step fail(size_t consumed);

    State state_ = State::SizeLine;
    std::string line_;        // the current size or trailer line, when it spans calls
    uint64_t remaining_ = 0;  // bytes of the current chunk's data still to come
};

}  // namespace weft
