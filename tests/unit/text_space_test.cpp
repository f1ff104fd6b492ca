// Trimming white space at the ends of a text, including the non-ASCII blanks
// and without cutting into a character.
#include "text/space.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TextTrimSpace, Ends) {
    const struct {
        const char* name;
        std::string in;
        std::string want;
    } cases[] = {
        {"nothing", "", ""},
        {"only blanks", " \t\r\n\v\f", ""},
        {"both ends", "  10.0.0.1\t", "10.0.0.1"},
        {"inside stays", " a b ", "a b"},
        {"no-break and ideographic spaces", "\u00a0a\u3000", "a"},
        {"zero width space is no white space", "\u200ba", "\u200ba"},
        {"a character ending in A0 is not a space", "\xc3\xa0", "\xc3\xa0"},
        {"stray A0 byte is not a space", "a\xa0", "a\xa0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text::trimSpace(c.in), c.want);
    }
}

}  // namespace
