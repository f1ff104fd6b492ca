// Writing answers as JSON. A Writer lays a value out as it is written: by
// default indented (four spaces per level, one space after each colon, empty
// objects and lists as "{}" and "[]", no line feed after the last closing
// mark), or in compact form with no white space outside texts. The indented
// text is the compact one laid out with that indentation, made in one pass, so
// a long answer is never held twice. Everything works in memory and cannot fail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace weft::json {

// How a Writer lays its value out: indented as answers are, or compact.
enum class Layout { Indented, Compact };

// Builds one JSON value. The writer places the commas, line feeds and
// indentation between members and elements itself; the caller only says what
// comes next.
class Writer {
public:
    explicit Writer(Layout layout = Layout::Indented) : indented_(layout == Layout::Indented) {}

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
    // The text written so far.
    const std::string& text() const { return out_; }
    // Hands the text over, leaving the writer empty.
    std::string take() && { return std::move(out_); }

private:
    enum class After : uint8_t { Nothing, Open, Key, Value };

    // What goes before a value or a key: a comma after another member or
    // element, and in the indented layout a line feed and the indentation.
    void separate();
    void open(char mark);
    void close(char mark);
    void newLine();

    std::string out_;
    size_t depth_ = 0;  // objects and lists open
    After after_ = After::Nothing;
    bool indented_;
    bool roomRefused_ = false;  // the system would not map room for a long text
};

// Appends `text` as a JSON text, with its quotation marks: " \ and the control
// characters escaped (\n \r \t, the rest as \u00xx), < > & U+2028 U+2029 as
// \u escapes, and each byte that does not begin a valid UTF-8 sequence as
// \ufffd. Every other byte is copied unchanged.
void appendEscaped(std::string& out, std::string_view text);

// The indented text of a value written one level deep (as a member of an
// object) as the same value at the top: four spaces fewer after each line feed.
// Texts hold no raw line feed (it is escaped), so only the layout changes.
void outdent(std::string& text);

}  // namespace weft::json
