/*
 * Reads a JSON body one byte at a time through a state machine and gathers the texts that belong
 * to known fields. feed calls step until the piece is used up or the binding ends, and what the
 * reader must remember lives in members, so a piece may end in the middle of a key, escape, number
 * or UTF-8 sequence. Keys of the outermost object select memberField_, and sink_ then decides
 * whether decoded bytes are kept or dropped. Finished texts wait in bound_ until the outermost
 * value closes, when done moves them into the record. finish is for the end of the body and fails
 * if that point was not reached.
 */
#include "weft/json_bind.h"

#include <algorithm>
#include <cstdio>

#include "text/ascii.h"
#include "text/hex.h"

namespace weft::json {

namespace {

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(unsigned char c) { return text::isAsciiDigit(static_cast<char>(c)); }

bool beginsValue(unsigned char c) {
    return c == '{' || c == '[' || c == '"' || c == '-' || isDigit(c) || c == 't' || c == 'f' || c == 'n';
}

// The next character of `s` from position i under simple case folding, as far
// as it bears on ASCII keys: ASCII letters fold to lower case, and the only two
// other characters whose folding is ASCII, U+017F LATIN SMALL LETTER LONG S and
// U+212A KELVIN SIGN, fold to 's' and 'k'. Any other byte stands for itself
// (values from 0x80 up, so it never equals an ASCII letter).
unsigned foldNext(std::string_view s, size_t& i) {
    // The caller must pass i below s.size(). Because i moves by the bytes taken, one folded
    // character may cost one, two or three of them.
    if (s.substr(i, 2) == "\xC5\xBF") {
        i += 2;
        return 's';
    }
    if (s.substr(i, 3) == "\xE2\x84\xAA") {
        i += 3;
        return 'k';
    }
    return static_cast<unsigned char>(text::asciiLower(s[i++]));
}

// The two positions advance separately, since a one-byte 'k' may face the three-byte Kelvin sign.
// Both strings must run out together, or a mere prefix would count as equal.
bool foldEqual(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size())
        if (foldNext(a, i) != foldNext(b, j)) return false;
    return i == a.size() && j == b.size();
}

bool isHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

Binder::Binder(std::span<const TextField> fields) : fields_(fields), bound_(fields.size()) {
    // A key that folds to a field's key takes at most three bytes for each of
    // its characters (the Kelvin sign); anything longer cannot match.
    for (const TextField& f : fields) keyLimit_ = std::max(keyLimit_, 3 * f.key.size());
}

// The false it returns travels up through the callers to feed and stops its loop. feed then
// refuses further bytes, so the first error is the one kept.
bool Binder::fail(std::string why) {
    error_ = std::move(why);
    state_ = State::Failed;
    return false;
}

bool Binder::failAt(const char* what, unsigned char byte, size_t pos) {
    char text[160];
    std::snprintf(text, sizeof text, "json: %s: byte 0x%02x at offset %zu", what, byte, pos);
    return fail(text);
}

Binder::Step Binder::feed(std::string_view piece, size_t& consumed) {
    consumed = 0;
    if (state_ == State::Done) return Step::Done;
    if (state_ == State::Failed) return Step::Failed;
    const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
    size_t i = 0;
    // A step may return true without moving i, when a byte ends one state and is read again in the
    // next. The loop still advances because the state has changed.
    while (i < piece.size() && step(p, piece.size(), i)) {
    }
    consumed = i;
    // Added after the loop, because step computes positions as offset_ + i while the piece is
    // being read.
    offset_ += i;
    if (state_ == State::Done) return Step::Done;
    if (state_ == State::Failed) return Step::Failed;
    return Step::NeedMore;
}

Binder::Step Binder::finish() {
    if (state_ == State::Done) return Step::Done;
    if (state_ == State::Failed) return Step::Failed;
    // Every value that can bind ends on a byte of its own ('}' or the last
    // letter of null), so a body that ends before that byte never binds.
    if (state_ == State::Value && depth() == 0) fail("json: the body holds no value");
    else fail("json: the body ends inside the value");
    return Step::Failed;
}

// The one place that writes to the record. A field whose bound_ entry is empty keeps its text,
// which covers absent members, null members and a body that is just null. Returning false ends the
// reading loop.
bool Binder::done() {
    for (size_t f = 0; f < fields_.size(); ++f)
        if (bound_[f]) *fields_[f].value = std::move(*bound_[f]);
    state_ = State::Done;
    return false;
}

// All keys are tried exactly before any is tried folded, so an exact match wins whatever the field
// order. "TOKEN" finds a field keyed "token" in the second pass.
int Binder::matchField(std::string_view key) const {
    for (size_t f = 0; f < fields_.size(); ++f)
        if (fields_[f].key == key) return static_cast<int>(f);
    for (size_t f = 0; f < fields_.size(); ++f)
        if (foldEqual(key, fields_[f].key)) return static_cast<int>(f);
    return -1;
}

void Binder::emit(std::string_view bytes) {
    if (!sink_) return;
    // Checked before appending, so key_ never grows past keyLimit_ however long the incoming key
    // is. Clearing sink_ drops the rest of that key, and the flag tells endString not to look up
    // the part that was kept.
    if (sink_ == &key_ && key_.size() + bytes.size() > keyLimit_) {
        keyTooLong_ = true;
        sink_ = nullptr;
        return;
    }
    sink_->append(bytes);
}

void Binder::emitReplacement() { emit(text::kReplacementCharacter); }

void Binder::emitCharacter(char32_t code) {
    std::string bytes;
    text::appendUtf8(bytes, code);
    emit(bytes);
}

bool Binder::open(bool object) {
    // Tested before the push, so the 10000th open container is accepted and the next one fails.
    if (depth() >= kMaxDepth) return fail("json: more than 10000 objects and lists open at once");
    open_.push_back(object ? 1 : 0);
    state_ = object ? State::KeyOrClose : State::ElementOrClose;
    return true;
}

// Callers have already checked that the closing mark fits the innermost container. The pop must
// come first: valueEnded takes depth 0 to mean that the outermost value is complete.
bool Binder::close() {
    open_.pop_back();
    return valueEnded();
}

bool Binder::valueEnded() {
    if (depth() == 0) return done();
    state_ = State::AfterValue;
    return true;
}

void Binder::beginKey() {
    stringIsKey_ = true;
    // Only the keys of the outermost object can name a field.
    if (depth() == 1) {
        key_.clear();
        keyTooLong_ = false;
        sink_ = &key_;
    } else {
        sink_ = nullptr;
    }
    state_ = State::String;
}

// Handles the first byte of a value, which step has already moved past. Two checks come before the
// general grammar: the outermost value must be an object or null, and a matched member must be a
// text or null. Containers below the outermost object therefore occur just in unmatched members.
bool Binder::beginValue(unsigned char c, size_t pos) {
    if (depth() == 0 && c != '{' && c != 'n') {
        if (beginsValue(c)) return fail("json: only an object or null binds into a record");
        return failAt("no JSON value begins here", c, pos);
    }
    if (depth() == 1 && memberField_ >= 0 && c != '"' && c != 'n') {
        if (beginsValue(c))
            return fail("json: member \"" + std::string(fields_[static_cast<size_t>(memberField_)].key) +
                        "\" holds neither a text nor null");
        return failAt("no JSON value begins here", c, pos);
    }
    switch (c) {
        case '{': return open(true);
        case '[': return open(false);
        case '"':
            stringIsKey_ = false;
            // A null sink still has the text checked and decoded but stores nothing, so an
            // unmatched text of any length takes no memory here.
            sink_ = depth() == 1 && memberField_ >= 0 ? &text_ : nullptr;
            text_.clear();
            state_ = State::String;
            return true;
        // The first letter is already taken, so literal_ points at the letters still to come. A
        // null for a matched member does not touch bound_: in {"a":"x","a":null} the text x still
        // binds.
        case 't': literal_ = "rue"; break;
        case 'f': literal_ = "alse"; break;
        case 'n': literal_ = "ull"; break;
        case '-':
            number_ = NumberPart::Minus;
            state_ = State::Number;
            return true;
        default:
            if (!isDigit(c)) return failAt("no JSON value begins here", c, pos);
            // A leading zero has its own part because no digit may follow it. In "01" the number
            // ends after 0, and the 1 then fails in AfterValue.
            number_ = c == '0' ? NumberPart::Zero : NumberPart::Integer;
            state_ = State::Number;
            return true;
    }
    state_ = State::Literal;
    return true;
}

bool Binder::endString() {
    if (stringIsKey_) {
        // Keys of nested objects leave memberField_ alone. It was -1 when the nested value began,
        // since a matched member cannot hold a container.
        if (depth() == 1) memberField_ = keyTooLong_ ? -1 : matchField(key_);
        sink_ = nullptr;
        state_ = State::Colon;
        return true;
    }
    if (sink_ == &text_) {
        // A later member for the same field replaces an earlier one.
        bound_[static_cast<size_t>(memberField_)] = std::move(text_);
        text_.clear();
    }
    sink_ = nullptr;
    return valueEnded();
}

void Binder::codeUnit(char32_t unit) {
    if (highSurrogate_ != 0) {
        if (isLowSurrogate(unit)) {
            emitCharacter(0x10000 + ((highSurrogate_ - 0xD800) << 10) + (unit - 0xDC00));
            highSurrogate_ = 0;
            return;
        }
        // The waiting half turned out to be alone. The new unit is still handled below and may
        // itself be a high surrogate that starts waiting.
        emitReplacement();
        highSurrogate_ = 0;
    }
    if (isHighSurrogate(unit)) {
        highSurrogate_ = unit;  // its low half may follow as the next escape
        return;
    }
    if (isLowSurrogate(unit)) {
        emitReplacement();
        return;
    }
    emitCharacter(unit);
}

// Cases that break out of the outer switch on white space reach the shared skip at the end; the
// others return. A case that returns true without moving i has changed the state, so that the same
// byte is read again there.
bool Binder::step(const unsigned char* p, size_t n, size_t& i) {
    const unsigned char c = p[i];
    const size_t pos = offset_ + i;
    switch (state_) {
        case State::Value:
            if (isSpace(c)) break;
            ++i;
            return beginValue(c, pos);

        case State::KeyOrClose:
            if (isSpace(c)) break;
            if (c == '}') {
                ++i;
                return close();
            }
            if (c != '"') return failAt("a key or '}' must follow '{'", c, pos);
            ++i;
            beginKey();
            return true;

        case State::Key:
            if (isSpace(c)) break;
            if (c != '"') return failAt("a key must follow ',' in an object", c, pos);
            ++i;
            beginKey();
            return true;

        case State::Colon:
            if (isSpace(c)) break;
            if (c != ':') return failAt("':' must follow a key", c, pos);
            ++i;
            state_ = State::Value;
            return true;

        case State::ElementOrClose:
            if (isSpace(c)) break;
            if (c == ']') {
                ++i;
                return close();
            }
            state_ = State::Value;  // the byte is read again as the first element
            return true;

        case State::AfterValue:
            if (isSpace(c)) break;
            if (c == ',') {
                ++i;
                // After a comma neither state accepts a closing mark, so [1,] and {"a":1,} both
                // fail, while the empty [] and {} pass through the OrClose states.
                state_ = open_.back() ? State::Key : State::Value;
                return true;
            }
            if (c == (open_.back() ? '}' : ']')) {
                ++i;
                return close();
            }
            return failAt("',' or the closing mark must follow a value", c, pos);

        case State::String: {
            // While the decoder holds part of a sequence, even a quotation mark must go to it
            // first, so that the unfinished bytes are replaced before the mark ends the text.
            if (utf8_.held() == 0) {
                if (highSurrogate_ != 0 && c != '\\') {
                    emitReplacement();  // no low half follows
                    highSurrogate_ = 0;
                }
                if (c == '"') {
                    ++i;
                    return endString();
                }
                if (c == '\\') {
                    ++i;
                    state_ = State::Escape;
                    return true;
                }
                if (c < 0x20) return failAt("raw control character inside a text", c, pos);
                if (c < 0x80) {
                    // Copy the run of plain ASCII at once: long texts cost one pass.
                    size_t end = i + 1;
                    while (end < n && p[end] >= 0x20 && p[end] < 0x80 && p[end] != '"' && p[end] != '\\') ++end;
                    emit(std::string_view(reinterpret_cast<const char*>(p + i), end - i));
                    i = end;
                    return true;
                }
            }
            // A byte of a raw multi-byte sequence, or one that begins none.
            switch (utf8_.feed(c)) {
                case text::Utf8Decoder::Step::Character:
                    ++i;
                    emitCharacter(utf8_.code());
                    break;
                case text::Utf8Decoder::Step::Pending: ++i; break;
                case text::Utf8Decoder::Step::Invalid:
                    ++i;
                    emitReplacement();
                    break;
                case text::Utf8Decoder::Step::Broken:
                    // None of the held bytes began a valid sequence (after the
                    // lead, all are continuation bytes). The byte that broke it
                    // is read again on its own.
                    for (size_t k = 0; k < utf8_.length(); ++k) emitReplacement();
                    break;
            }
            return true;
        }

        case State::Escape: {
            ++i;
            // A waiting high surrogate is left alone here, since codeUnit decides once the four
            // digits are in. Any other escape proves it to be alone, hence the replacement after
            // this branch.
            if (c == 'u') {
                unit_ = 0;
                unitDigits_ = 0;
                state_ = State::Unicode;
                return true;
            }
            if (highSurrogate_ != 0) {
                emitReplacement();
                highSurrogate_ = 0;
            }
            char decoded;
            switch (c) {
                case '"':
                case '\\':
                case '/': decoded = static_cast<char>(c); break;
                case 'b': decoded = '\b'; break;
                case 'f': decoded = '\f'; break;
                case 'n': decoded = '\n'; break;
                case 'r': decoded = '\r'; break;
                case 't': decoded = '\t'; break;
                default: return failAt("unknown escape", c, pos);
            }
            emit(std::string_view(&decoded, 1));
            state_ = State::String;
            return true;
        }

        case State::Unicode: {
            const int v = text::hexValue(static_cast<char>(c));
            if (v < 0) return failAt("\\u must be followed by four hexadecimal digits", c, pos);
            ++i;
            unit_ = unit_ * 16 + static_cast<char32_t>(v);
            // The digit count and partial value are members, so an escape split between two pieces
            // resumes where it stopped. Four digits give at most 0xFFFF, one UTF-16 unit.
            if (++unitDigits_ == 4) {
                codeUnit(unit_);
                state_ = State::String;
            }
            return true;
        }

        // Checks the grammar without keeping the digits, as no field takes a number. It may end in
        // Zero, Integer, Fraction or ExponentDigits; the other parts demand more. For "-0.5e+3,"
        // the parts run Minus, Zero, Dot, Fraction, Exponent, ExponentSign, ExponentDigits, and
        // the comma ends it unread. A number is always inside a container, so valueEnded leads to
        // AfterValue here.
        case State::Number: {
            const bool digit = isDigit(c);
            const bool exponent = c == 'e' || c == 'E';
            NumberPart next = number_;
            switch (number_) {
                case NumberPart::Minus:
                    if (!digit) return failAt("a digit must follow '-'", c, pos);
                    next = c == '0' ? NumberPart::Zero : NumberPart::Integer;
                    break;
                case NumberPart::Zero:
                    if (c == '.') next = NumberPart::Dot;
                    else if (exponent) next = NumberPart::Exponent;
                    else return valueEnded();  // the byte after the number is read again
                    break;
                case NumberPart::Integer:
                    if (digit) next = NumberPart::Integer;
                    else if (c == '.') next = NumberPart::Dot;
                    else if (exponent) next = NumberPart::Exponent;
                    else return valueEnded();
                    break;
                case NumberPart::Dot:
                    if (!digit) return failAt("a digit must follow '.'", c, pos);
                    next = NumberPart::Fraction;
                    break;
                case NumberPart::Fraction:
                    if (digit) next = NumberPart::Fraction;
                    else if (exponent) next = NumberPart::Exponent;
                    else return valueEnded();
                    break;
                case NumberPart::Exponent:
                    if (c == '+' || c == '-') next = NumberPart::ExponentSign;
                    else if (digit) next = NumberPart::ExponentDigits;
                    else return failAt("a digit or sign must follow the exponent mark", c, pos);
                    break;
                case NumberPart::ExponentSign:
                    if (!digit) return failAt("a digit must follow the exponent's sign", c, pos);
                    next = NumberPart::ExponentDigits;
                    break;
                case NumberPart::ExponentDigits:
                    if (!digit) return valueEnded();
                    next = NumberPart::ExponentDigits;
                    break;
            }
            number_ = next;
            ++i;
            return true;
        }

        case State::Literal:
            if (c != static_cast<unsigned char>(*literal_)) return failAt("misspelt literal", c, pos);
            ++i;
            // Reaching the terminator means the last letter has matched, so the value ends on its
            // own byte. A top-level null therefore completes the binding at once, without waiting
            // for finish.
            if (*++literal_ == '\0') return valueEnded();
            return true;

        case State::Done:
        case State::Failed: return false;
    }
    ++i;  // white space between tokens
    return true;
}

}  // namespace weft::json
