// Binding a request body into the text fields of a record. The body is read as
// one JSON value (RFC 8259) as it arrives, piece by piece, with no size limit;
// reading stops right after that value and nothing behind it is looked at.
//
// What binds: the literal null (nothing changes) and an object. An object's
// members are matched to fields by key: first a field whose key equals the
// member's key byte for byte, else the first field whose key equals it under
// simple case folding. A matched member must hold a text (the last one wins) or
// null (the field keeps its value); members that match no field are only checked
// for being well formed. Any other value, a malformed body, or one that ends
// early fails. Fields are written only once the whole value has bound, so a
// failed binding leaves them as they were.
//
// Texts are decoded: escapes resolved (lone surrogate escapes become U+FFFD),
// each byte that does not begin a valid UTF-8 sequence becomes U+FFFD, and a
// raw control character is malformed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/utf8.h"

namespace weft::json {

// A text field of a record to bind into: its JSON key (lower-case ASCII) and
// where the text goes.
struct TextField {
    std::string_view key;
    std::string* value;
};

// Objects and lists that may be open at once, the outermost counted.
inline constexpr size_t kMaxDepth = 10000;

// Incremental binder: feed it the body's pieces in order, then finish() when
// the body has ended and no Done or Failed has come yet. It holds only the key
// or text being read, the texts bound so far and one byte per open level; it
// never recurses, so deep nesting costs no machine stack.
class Binder {
public:
    // The fields, in field order; the fields and the texts they point to must
    // outlive the binder.
    explicit Binder(std::span<const TextField> fields);

    // Where the binding stands after a call: see feed() and finish().
    enum class Step { NeedMore, Done, Failed };

    // Reads the next piece of the body. Done: the value ended and the fields are
    // written; `consumed` tells how many bytes of this piece it took. Failed:
    // error() tells why. NeedMore: the whole piece was taken. Once Done or
    // Failed, later calls change nothing and give the same step.
    Step feed(std::string_view piece, size_t& consumed);

    // The body has ended. Done when the value was complete (the fields are then
    // written), else Failed: an empty body, or one that ends inside the value.
    Step finish();

    // Why the binding failed; empty otherwise. Recorded, never shown.
    const std::string& error() const { return error_; }

private:
    // Where the reader stands between two bytes. The moves between them:
    //   Value -'{'-> KeyOrClose, -'['-> ElementOrClose, -'"'-> String,
    //         digit or '-' -> Number, t/f/n -> Literal
    //   KeyOrClose, Key -'"'-> String (a key) -> Colon -':'-> Value
    //   ElementOrClose: ']' closes, else the byte is read again in Value
    //   String <-> Escape (-'u'-> Unicode -> String); String -'"'-> Colon for a key
    //   a value that ends (closing mark, quotation mark, last letter, the byte
    //   after a number) -> AfterValue, or Done when no container is left open
    //   AfterValue -','-> Key (object) or Value (list); a closing mark closes
    //   any state -> Failed on a byte that does not fit it
    enum class State : uint8_t {
        Value,           // a value must begin (white space skipped)
        KeyOrClose,      // just after '{': a key or '}'
        Key,             // after a comma in an object: a key
        Colon,           // after a key
        ElementOrClose,  // just after '[': a value or ']'
        AfterValue,      // a comma or the closing mark of the open container
        String,          // inside a text
        Escape,          // after a reverse solidus inside a text
        Unicode,         // inside the four hex digits of a \u escape
        Number,          // inside a number
        Literal,         // inside true, false or null
        Done,
        Failed,
    };
    // Where a number stands in its grammar: -? (0 | [1-9][0-9]*) (.[0-9]+)? ([eE][+-]?[0-9]+)?
    enum class NumberPart : uint8_t { Minus, Zero, Integer, Dot, Fraction, Exponent, ExponentSign, ExponentDigits };

    // Both set the failure and return false, to end the reading loop.
    bool fail(std::string why);
    bool failAt(const char* what, unsigned char byte, size_t pos);
    // The byte at p[i] in the current state; moves i past what it took.
    // Returns false once the binder is Done or Failed.
    bool step(const unsigned char* p, size_t n, size_t& i);
    // The first byte `c` of a value, at body offset `pos`.
    bool beginValue(unsigned char c, size_t pos);
    // A key's opening quotation mark has been read.
    void beginKey();
    // Opens an object or a list, within kMaxDepth.
    bool open(bool object);
    // Closes the innermost object or list.
    bool close();
    // A scalar value or a container has ended at the current depth.
    bool valueEnded();
    // A text's closing quotation mark: a key now names its member's field, a
    // value is bound to it.
    bool endString();
    // One UTF-16 code unit of a \u escape, pairing surrogates.
    void codeUnit(char32_t unit);
    // Decoded bytes of the current text, to wherever they are kept.
    void emit(std::string_view bytes);
    // U+FFFD for an invalid byte or a lone surrogate.
    void emitReplacement();
    // One character of the current text, in UTF-8.
    void emitCharacter(char32_t code);
    // The field a key names (exactly, else under case folding), or -1.
    int matchField(std::string_view key) const;
    // Objects and lists open.
    size_t depth() const { return open_.size(); }
    // Writes the bound texts into the fields; the binding has succeeded.
    bool done();

    std::span<const TextField> fields_;
    std::vector<std::optional<std::string>> bound_;  // what each field will take
    std::string error_;
    State state_ = State::Value;
    std::vector<uint8_t> open_;  // 1 for an object, 0 for a list, innermost last
    size_t offset_ = 0;          // bytes of the body before the current piece

    // The text being read.
    bool stringIsKey_ = false;
    std::string* sink_ = nullptr;  // where its decoded bytes go; null when they are not needed
    std::string key_;              // the key of a member of the outermost object
    size_t keyLimit_ = 0;          // longer keys can match no field and are not kept
    bool keyTooLong_ = false;
    std::string text_;            // the text of a member that matched a field
    int memberField_ = -1;        // the field the current member of the outermost object matched
    char32_t highSurrogate_ = 0;  // a high surrogate escape waiting for its low half
    char32_t unit_ = 0;           // the \u escape being read
    uint8_t unitDigits_ = 0;
    text::Utf8Decoder utf8_;  // the raw multi-byte sequence being read

    NumberPart number_ = NumberPart::Minus;
    const char* literal_ = nullptr;  // the rest of the literal being read
};

}  // namespace weft::json
