// Writing answers as JSON. A value is first written in compact form (no white
// space outside texts) by a Writer, then laid out by indent(): four spaces per
// level, one space after each colon, no line feed after the last closing mark.
// Both work in memory and cannot fail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace weft::json {

// Builds one JSON value in compact form. The writer places the commas between
// members and elements itself; the caller only says what comes next.
class Writer {
public:
    // Opens an object; its members follow as key() + value pairs.
    void beginObject();
    // Closes the innermost open object.
    void endObject();
    // Opens a list; its elements follow.
    void beginArray();
    // Closes the innermost open list.
    void endArray();
    // Writes a member's key and its colon; the member's value comes next.
    void key(std::string_view k);
    // Writes a text value, escaped as appendEscaped() does.
    void string(std::string_view s);
    // Writes an integer in decimal, the whole 64-bit range included.
    void integer(int64_t v);
    // Writes the literal null.
    void null();
    // The value written so far.
    const std::string& compact() const { return out_; }
    // Makes room for a text of about this many bytes.
    void reserve(size_t bytes) { out_.reserve(bytes); }
    // Hands the compact text over, leaving the writer empty.
    std::string take() && { return std::move(out_); }

private:
    // A comma when the next member or element follows another one.
    void separate();

    std::string out_;
    bool afterValue_ = false;  // the last thing written was a whole value
};

// Appends `text` as a JSON text, with its quotation marks: " \ and the control
// characters escaped (\n \r \t, the rest as \u00xx), < > & U+2028 U+2029 as
// \u escapes, and each byte that does not begin a valid UTF-8 sequence as
// \ufffd. Every other byte is copied unchanged.
void appendEscaped(std::string& out, std::string_view text);

// Lays out a compact JSON value with four spaces per level and one space after
// each colon; empty objects and lists stay "{}" and "[]"; texts are untouched;
// no line feed at the end.
std::string indent(std::string_view compact);

}  // namespace weft::json
