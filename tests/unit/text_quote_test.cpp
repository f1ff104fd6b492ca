// The quoted form of texts in log lines and messages: which characters stay,
// which are escaped and how, and bytes that are not valid UTF-8.
#include "text/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(TextQuote, EscapesByCharacterClass) {
    const struct {
        const char* name;
        // Held as std::string so that a NUL can stand inside: with the s suffix "a\0b" keeps all
        // three bytes, where a C string would end after the first.
        std::string in;
        std::string want;
    } cases[] = {
        {"empty", "", R"("")"},
        {"plain path", "/login", R"("/login")"},
        {"space stays", "/get Tasks", R"("/get Tasks")"},
        {"query stays encoded", "/getTasks?a=%20b", R"("/getTasks?a=%20b")"},
        {"quote and backslash", R"(/a"b\c)", R"("/a\"b\\c")"},
        {"line feed", "/a\nb", R"("/a\nb")"},
        {"letter escapes", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        {"other controls", "\x01\x1b\x1f"s, R"("\x01\x1b\x1f")"},
        {"NUL", "a\0b"s, R"("a\x00b")"},
        {"DEL", "\x7f", R"("\x7f")"},
        {"invalid byte", "/\xff", R"("/\xff")"},
        {"letter with accent", "/caf\xc3\xa9", "\"/caf\xc3\xa9\""},
        {"combining mark", "e\xcc\x81", "\"e\xcc\x81\""},
        {"symbol above U+FFFF", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
        {"encoded replacement character is a symbol", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
        {"zero width space", "a\xe2\x80\x8b", R"("a\u200b")"},
        {"no-break space", "\xc2\xa0", R"("\u00a0")"},
        {"C1 control", "\xc2\x85", R"("\u0085")"},
        {"private use", "\xee\x80\x80", R"("\ue000")"},
        {"tag character above U+FFFF", "\xf3\xa0\x80\x81", R"("\U000e0001")"},
        {"last code point", "\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
        {"cut sequence keeps the next byte", "\xe2\x82Z", R"("\xe2\x82Z")"},
        {"stray continuation", "\x80\xbf", R"("\x80\xbf")"},
        {"overlong slash", "\xc0\xaf", R"("\xc0\xaf")"},
        {"overlong three bytes", "\xe0\x80\xaf", R"("\xe0\x80\xaf")"},
        {"surrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
        {"lead byte never valid", "\xf5\x80\x80\x80", R"("\xf5\x80\x80\x80")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text::quote(c.in), c.want);
    }
}

// Asks about single code points. The ASCII space is the only blank that counts as printable:
// U+00A0 and U+3000 do not. Surrogates and the value past U+10FFFF simply give false.
TEST(TextPrintable, GeneralCategoriesAndTheSpace) {
    const struct {
        char32_t c;
        bool want;
    } cases[] = {
        {0x0000, false},   {0x001F, false},   {0x0020, true},  {0x007E, true},  {0x007F, false}, {0x009F, false},
        {0x00A0, false},   {0x00A1, true},    {0x00AD, false}, {0x00E9, true},  {0x0378, false}, {0x0660, true},
        {0x2028, false},   {0x2029, false},   {0x200B, false}, {0x3000, false}, {0x4E2D, true},  {0xD800, false},
        {0xE000, false},   {0xFEFF, false},   {0xFFFD, true},  {0xFFFF, false}, {0x1F600, true}, {0xE0100, true},
        {0x10FFFF, false}, {0x110000, false},
    };
    for (const auto& c : cases) {
        // The cast makes the stream print a number, shown in hexadecimal, so that a failure names
        // its code point.
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<uint32_t>(c.c));
        EXPECT_EQ(text::isPrintable(c.c), c.want);
    }
}

}  // namespace
