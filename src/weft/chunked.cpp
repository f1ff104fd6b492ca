// Chunked transfer coding, one state per place a byte can fall:
//
//   SizeLine --size > 0--> Data --all data--> DataCR --"\r"--> DataLF --"\n"--> SizeLine
//   SizeLine --size 0--> Trailer --non-empty line--> Trailer
//                        Trailer --empty line--> Done
//   any state --malformed byte or over-long line--> Failed
//
// Only a line that spans two calls is copied; chunk data goes straight from
// the input to the output, so a declared size never decides an allocation.
#include "weft/chunked.h"

#include <algorithm>
#include <cstring>

#include "text/ascii.h"
#include "text/hex.h"

namespace weft {
namespace {

// Reads a size line (its line end removed): up to 16 hex digits, then
// optionally blanks and a ";" that starts extensions, which are ignored but
// must hold no control byte other than tab.
bool parseSizeLine(std::string_view line, uint64_t& size) {
    size_t i = 0;
    uint64_t value = 0;
    for (; i < line.size() && text::hexValue(line[i]) >= 0; ++i) {
        if (i == 16) return false;  // a 17th digit would overflow 64 bits
        value = value << 4 | static_cast<uint64_t>(text::hexValue(line[i]));
    }
    if (i == 0) return false;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i < line.size()) {
        if (line[i] != ';') return false;
        for (; i < line.size(); ++i)
            if (text::isAsciiControl(line[i]) && line[i] != '\t') return false;
    }
    size = value;
    return true;
}

}  // namespace

ChunkedDecoder::Step ChunkedDecoder::fail(size_t consumed) {
    state_ = State::Failed;
    line_.clear();
    return {consumed, false, true};
}

ChunkedDecoder::Step ChunkedDecoder::feed(std::string_view in, std::string& out) {
    size_t pos = 0;
    while (pos < in.size()) {
        switch (state_) {
            case State::Done: return {pos, true, false};
            case State::Failed: return {pos, false, true};

            case State::SizeLine:
            case State::Trailer: {
                const char* lf = static_cast<const char*>(std::memchr(in.data() + pos, '\n', in.size() - pos));
                size_t end = lf ? static_cast<size_t>(lf - in.data()) : in.size();
                // The bound allows kMaxLine bytes plus the CR of a CRLF.
                if (line_.size() + (end - pos) > kMaxLine + 1) return fail(pos);
                std::string_view line;
                if (!lf) {
                    line_.append(in.substr(pos));
                    return {in.size(), false, false};
                }
                if (line_.empty()) {
                    line = in.substr(pos, end - pos);
                } else {
                    line_.append(in.substr(pos, end - pos));
                    line = line_;
                }
                pos = end + 1;
                if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                if (line.size() > kMaxLine) return fail(pos);
                if (state_ == State::Trailer) {
                    line_.clear();
                    if (line.empty()) {
                        state_ = State::Done;
                        return {pos, true, false};
                    }
                    continue;  // a trailer field: dropped
                }
                uint64_t size = 0;
                if (!parseSizeLine(line, size)) return fail(pos);
                line_.clear();
                remaining_ = size;
                state_ = size == 0 ? State::Trailer : State::Data;
                break;
            }

            case State::Data: {
                size_t n = static_cast<size_t>(std::min<uint64_t>(remaining_, in.size() - pos));
                out.append(in.data() + pos, n);
                pos += n;
                remaining_ -= n;
                if (remaining_ == 0) state_ = State::DataCR;
                break;
            }

            case State::DataCR:
                if (in[pos++] != '\r') return fail(pos);
                state_ = State::DataLF;
                break;

            case State::DataLF:
                if (in[pos++] != '\n') return fail(pos);
                state_ = State::SizeLine;
                break;
        }
    }
    return {pos, state_ == State::Done, state_ == State::Failed};
}

}  // namespace weft
