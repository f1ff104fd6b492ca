// Letter case in protocol texts: only A-Z fold, so bytes that sit 0x20 apart
// elsewhere in the table (punctuation, Latin-1 letters) never match.
#include "text/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each case is compared in both orders, since equality must not depend on which text comes first.
// The false cases pair bytes that differ just by 0x20, such as "@" (0x40) and "`" (0x60), which a
// comparison that merely masks that bit would call equal.
TEST(TextAscii, EqualityIgnoresTheCaseOfAToZOnly) {
    const struct {
        const char* name;
        std::string a, b;
        bool equal;
    } cases[] = {
        {"both empty", "", "", true},
        {"same bytes", "keep-alive", "keep-alive", true},
        {"mixed case", "Keep-ALIVE", "kEEP-alive", true},
        {"first and last letters", "AZ", "az", true},
        {"lengths differ", "close", "closed", false},
        {"other letter", "close", "clone", false},
        {"at sign is not a back quote", "@", "`", false},
        {"brackets are not braces", "[\\]^", "{|}~", false},
        {"Latin-1 letters do not fold", "\xC0", "\xE0", false},
        {"UTF-8 letters do not fold", "\xC3\x89", "\xC3\xA9", false},
        {"a byte from 0x80 matches itself", "x\xFF", "X\xFF", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text::equalsIgnoringAsciiCase(c.a, c.b), c.equal);
        EXPECT_EQ(text::equalsIgnoringAsciiCase(c.b, c.a), c.equal);
    }
}

TEST(TextAscii, PrefixIgnoresCase) {
    EXPECT_TRUE(text::startsWithIgnoringAsciiCase("HTTP://host/", "http://"));
    EXPECT_TRUE(text::startsWithIgnoringAsciiCase("http://", "http://"));
    // The text is one character shorter than the prefix, so it cannot match although all its
    // characters agree.
    EXPECT_FALSE(text::startsWithIgnoringAsciiCase("http:/", "http://"));
    // Here the text is long enough, but an "s" stands where the prefix has its colon.
    EXPECT_FALSE(text::startsWithIgnoringAsciiCase("https://", "http://"));
}

}  // namespace
