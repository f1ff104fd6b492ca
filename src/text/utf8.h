// Strict UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing above
// U+10FFFF), read a byte at a time or a character at a time. Every reader of
// ours that repairs or measures text decides validity here, so they all agree
// on which bytes are part of a valid sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace text {

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Reads UTF-8 one byte at a time, for texts that arrive in pieces. It holds at
// most the three first bytes of one sequence. A byte that begins no valid
// sequence, and each byte of a sequence that breaks off, is invalid on its own;
// the byte that breaks a sequence is not taken, so that it can begin the next.
class Utf8Decoder {
public:
    // What one byte did.
    enum class Step : uint8_t {
        Character,  // the byte ends a valid character: code(), length() bytes long
        Pending,    // the byte opens or continues a sequence that is valid so far
        Invalid,    // the byte alone is invalid (a stray continuation, C0, C1, F5 to FF); it is taken
        Broken,     // the byte cannot continue the sequence held: the length() bytes held are
                    // each invalid, and the byte is not taken; feed it again
    };

    // Takes the next byte of the text.
    Step feed(unsigned char byte) {
        if (need_ == 0) {
            length_ = 1;
            code_ = byte;
            if (byte < 0x80) return Step::Character;
            need_ = sequenceLength(byte);
            if (need_ == 0) return Step::Invalid;
            lead_ = byte;
            have_ = 1;
            code_ = byte & (0x7Fu >> need_);  // the bits the lead byte carries
            return Step::Pending;
        }
        if (!continues(byte)) {
            length_ = have_;
            have_ = need_ = 0;
            return Step::Broken;
        }
        code_ = code_ << 6 | (byte & 0x3Fu);
        if (++have_ < need_) return Step::Pending;
        length_ = need_;
        have_ = need_ = 0;
        return Step::Character;
    }

    // The character the last byte ended (after Character).
    char32_t code() const { return code_; }

    // Bytes the last step spoke of: the character's (Character), the held
    // invalid ones (Broken), or 1.
    size_t length() const { return length_; }

    // Bytes of an unfinished sequence held: each of them is invalid if the
    // text ends here.
    size_t held() const { return have_; }

private:
    // The length (2 to 4) of the sequence a lead byte opens, or 0 for a byte
    // that opens none.
    static uint8_t sequenceLength(unsigned char lead) {
        if (lead >= 0xC2 && lead <= 0xDF) return 2;
        if (lead >= 0xE0 && lead <= 0xEF) return 3;
        if (lead >= 0xF0 && lead <= 0xF4) return 4;
        return 0;
    }

    // Whether `byte` may come next in the sequence held. The second byte
    // carries the limits that keep out overlong forms (after E0, F0),
    // surrogates (after ED) and values above U+10FFFF (after F4).
    bool continues(unsigned char byte) const {
        if (have_ == 1) {
            switch (lead_) {
                case 0xE0: return byte >= 0xA0 && byte <= 0xBF;
                case 0xED: return byte >= 0x80 && byte <= 0x9F;
                case 0xF0: return byte >= 0x90 && byte <= 0xBF;
                case 0xF4: return byte >= 0x80 && byte <= 0x8F;
                default: break;
            }
        }
        return byte >= 0x80 && byte <= 0xBF;
    }

    char32_t code_ = 0;
    size_t length_ = 1;
    unsigned char lead_ = 0;
    uint8_t have_ = 0;  // bytes of the sequence taken so far
    uint8_t need_ = 0;  // the sequence's length; 0 between characters
};

// One decoded character, or one byte that is not part of a valid sequence.
struct Decoded {
    char32_t code = 0;   // the character; the byte itself when !valid
    size_t length = 1;   // bytes taken from the text: 1 to 4, always 1 when !valid
    bool valid = false;  // false for a stray or cut sequence, an overlong form, a surrogate or a value above U+10FFFF
};

// Decodes the character at the front of `s`, which must not be empty.
Decoded decodeUtf8(std::string_view s);

// The number of characters in `s`, each byte that is not part of a valid
// sequence counting as one: the width of the text in columns of a log line.
size_t characterCount(std::string_view s);

// Appends the UTF-8 form of a character (at most U+10FFFF, not a surrogate).
void appendUtf8(std::string& out, char32_t code);

}  // namespace text
