// Strict UTF-8: every character round-trips, no other byte sequence decodes,
// and the byte-at-a-time reader says which bytes are invalid when a sequence
// breaks off, taking the byte that broke it afresh.
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Step = text::Utf8Decoder::Step;

std::string encode(char32_t code) {
    std::string out;
    text::appendUtf8(out, code);
    return out;
}

bool isSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

TEST(TextUtf8, EveryCharacterRoundTrips) {
    for (char32_t code = 0; code <= 0x10FFFF; ++code) {
        if (isSurrogate(code)) continue;
        const std::string bytes = encode(code);
        const size_t want = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
        ASSERT_EQ(bytes.size(), want) << std::hex << static_cast<uint32_t>(code);
        const text::Decoded d = text::decodeUtf8(bytes + "x");
        ASSERT_TRUE(d.valid) << std::hex << static_cast<uint32_t>(code);
        ASSERT_EQ(d.code, code);
        ASSERT_EQ(d.length, want);
    }
}

// Whatever decodes is the shortest form of a character that is no surrogate;
// tried on every sequence of up to three bytes and on four-byte sequences
// around the edges of the continuation range.
TEST(TextUtf8, NothingElseDecodes) {
    const auto check = [](const std::string& s) {
        const text::Decoded d = text::decodeUtf8(s);
        if (!d.valid) {
            ASSERT_EQ(d.length, 1u);
            ASSERT_EQ(d.code, static_cast<unsigned char>(s[0]));
            return;
        }
        ASSERT_FALSE(isSurrogate(d.code));
        ASSERT_LE(d.code, 0x10FFFFu);
        ASSERT_EQ(encode(d.code), s.substr(0, d.length)) << testing::PrintToString(s);
    };
    for (int a = 0; a < 256; ++a) {
        check(std::string(1, static_cast<char>(a)));
        for (int b = 0; b < 256; ++b) {
            const std::string two{static_cast<char>(a), static_cast<char>(b)};
            check(two);
            if (a < 0xE0) continue;
            for (int c = 0; c < 256; ++c) check(two + static_cast<char>(c));
        }
    }
    const int edges[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
    for (int a = 0xF0; a < 0x100; ++a)
        for (int b = 0; b < 256; ++b)
            for (int c : edges)
                for (int d : edges)
                    check({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)});
}

// Feeds the bytes as the JSON binder does: a broken sequence hands its byte
// back. Each step is written as C (character), P (pending), I (invalid) or Bn
// (broken, n bytes held); a byte handed back is fed again.
std::string steps(const std::string& bytes) {
    text::Utf8Decoder decoder;
    std::string out;
    for (size_t i = 0; i < bytes.size();) {
        if (!out.empty()) out += ' ';
        const Step step = decoder.feed(static_cast<unsigned char>(bytes[i]));
        switch (step) {
            case Step::Character: out += 'C' + std::to_string(decoder.length()); break;
            case Step::Pending: out += 'P'; break;
            case Step::Invalid: out += 'I'; break;
            case Step::Broken: out += 'B' + std::to_string(decoder.length()); break;
        }
        if (step != Step::Broken) ++i;
    }
    if (decoder.held() != 0) out += " end" + std::to_string(decoder.held());
    return out;
}

TEST(TextUtf8, ByteAtATimeRepair) {
    const struct {
        const char* name;
        std::string bytes;
        std::string want;
    } cases[] = {
        {"ASCII", "a", "C1"},
        {"two bytes", "\xC3\xA9", "P C2"},
        {"four bytes", "\xF0\x9F\x98\x80", "P P P C4"},
        {"cut by ASCII", "\xE2\x82Z", "P P B2 C1"},
        {"cut by a new lead byte", "\xE2\x82\xE2\x82\xAC", "P P B2 P P C3"},
        {"stray continuation", "\x80", "I"},
        {"C0 and C1 open nothing", "\xC0\xC1", "I I"},
        {"F5 opens nothing", "\xF5\x80", "I I"},
        {"overlong after E0", "\xE0\x80\x80", "P B1 I I"},
        {"overlong after F0", "\xF0\x8F\xBF\xBF", "P B1 I I I"},
        {"surrogate after ED", "\xED\xA0\x80", "P B1 I I"},
        {"above U+10FFFF after F4", "\xF4\x90\x80\x80", "P B1 I I I"},
        {"last character", "\xF4\x8F\xBF\xBF", "P P P C4"},
        {"text ends inside a sequence", "\xF0\x9F\x98", "P P P end3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(steps(c.bytes), c.want);
    }
}

TEST(TextUtf8, CharacterCountCountsEachInvalidByte) {
    EXPECT_EQ(text::characterCount(""), 0u);
    EXPECT_EQ(text::characterCount("caf\xC3\xA9"), 4u);
    EXPECT_EQ(text::characterCount("\xF0\x9F\x98\x80!"), 2u);
    EXPECT_EQ(text::characterCount("\xE2\x82Z"), 3u);
    EXPECT_EQ(text::characterCount("\xF0\x9F\x98"), 3u);
}

}  // namespace
