#include "weft/json_render.h"

#include <algorithm>
#include <charconv>
#include <new>

#include "text/hex.h"
#include "text/utf8.h"

namespace weft::json {

void Writer::newLine() {
    out_ += '\n';
    out_.append(depth_ * 4, ' ');
}

void Writer::separate() {
    // Past 64 KiB the text goes on growing in room of 64 MiB made at once. The
    // allocator maps room that big straight from the system, whose pages take
    // memory only once written and go back whole when freed; growing step by
    // step instead would hold the old and the new copy of a long answer at
    // once, and leave blocks behind in the heap. Where the system refuses that
    // much address space, the text grows step by step after all.
    constexpr size_t kLong = size_t{64} << 10;
    constexpr size_t kRoom = size_t{64} << 20;
    if (out_.size() > kLong && out_.capacity() < kRoom && !roomRefused_) {
        try {
            out_.reserve(kRoom);
        } catch (const std::bad_alloc&) {
            roomRefused_ = true;
        }
    }
    switch (after_) {
        case After::Nothing:
        case After::Key: break;
        case After::Open:
            if (indented_) newLine();
            break;
        case After::Value:
            out_ += ',';
            if (indented_) newLine();
            break;
    }
}

void Writer::open(char mark) {
    separate();
    out_ += mark;
    ++depth_;
    after_ = After::Open;
}

void Writer::close(char mark) {
    if (depth_ > 0) --depth_;
    // An empty object or list closes at once: "{}" and "[]".
    if (after_ != After::Open && indented_) newLine();
    out_ += mark;
    after_ = After::Value;
}

void Writer::beginObject() { open('{'); }

void Writer::endObject() { close('}'); }

void Writer::beginArray() { open('['); }

void Writer::endArray() { close(']'); }

void Writer::key(std::string_view k) {
    separate();
    appendEscaped(out_, k);
    out_ += indented_ ? ": " : ":";
    after_ = After::Key;
}

void Writer::string(std::string_view s) {
    separate();
    appendEscaped(out_, s);
    after_ = After::Value;
}

void Writer::integer(int64_t v) {
    separate();
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
    (void)ec;  // 20 characters hold every int64_t
    out_.append(digits, end);
    after_ = After::Value;
}

void Writer::null() {
    separate();
    out_ += "null";
    after_ = After::Value;
}

namespace {

// Bytes below 0x80 that are copied as they are.
bool plainAscii(unsigned char c) {
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

void appendUnicodeEscape(std::string& out, unsigned code) {
    out += "\\u";
    text::appendHexDigits(out, code, 4);
}

}  // namespace

void appendEscaped(std::string& out, std::string_view text) {
    // Room for the text and for what follows it: a long text reserved to its
    // exact size would be copied whole again for the few bytes after it.
    const size_t need = out.size() + text.size() + 2;
    if (out.capacity() < need) out.reserve(need + need / 2);
    out += '"';
    size_t i = 0;
    while (i < text.size()) {
        // Copy the longest run that needs nothing done in one append.
        size_t run = i;
        while (run < text.size() && plainAscii(static_cast<unsigned char>(text[run]))) ++run;
        out.append(text, i, run - i);
        i = run;
        if (i == text.size()) break;

        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:  // the other control characters, and < > &
                    appendUnicodeEscape(out, c);
                    break;
            }
            ++i;
            continue;
        }
        const text::Decoded d = text::decodeUtf8(text.substr(i));
        if (!d.valid) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        // U+2028 and U+2029 end a line in JavaScript source, so they are escaped.
        if (d.code == 0x2028 || d.code == 0x2029) appendUnicodeEscape(out, static_cast<unsigned>(d.code));
        else out.append(text, i, d.length);
        i += d.length;
    }
    out += '"';
}

void outdent(std::string& text) {
    size_t to = 0;
    for (size_t from = 0; from < text.size();) {
        const char c = text[from++];
        text[to++] = c;
        // Every line feed inside a value one level deep is followed by at least four spaces.
        if (c == '\n') from = std::min(from + 4, text.size());
    }
    text.resize(to);
}

}  // namespace weft::json
